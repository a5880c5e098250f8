#pragma once

// Runs the user's commands for call events: started without a shell (the
// command line is split into words as a POSIX shell splits them, quotes and
// backslashes included, but nothing is expanded, so ";", "$", "|" and
// backquotes are plain characters), with the call's fields in the
// environment. Nothing here waits: at most MaxRunning commands run at once
// and at most MaxWaiting others wait their turn in order; a command that does
// not fit, or an incoming-call command still waiting WaitLimit after its
// call, is dropped with a line on the debug screen. Every command runs in a
// process group of its own, and whatever it started counts as the command: a
// command still running after the time limit is ended with its whole group
// (SIGTERM, then SIGKILL after KillGrace), and a command's slot is free only
// when nothing of its group is left. The lines it writes (standard output and
// error) are handed on as they come, each cut at MaxLineLength bytes and at
// most MaxOutputLines of them; what is left out is read, counted and said in
// one line at the command's end, so a flood of output costs no memory. A
// command that cannot be started is reported once.
//
// How it lives: on the GUI thread; each command is a QProcess owned by the
// runner, gone when it has finished. At the end of the run (the runner's
// destructor) every group still there is ended, waiting at most about a
// second: no process of a hook outlives the runner.

#include "JournalRow.h"

#include <QList>
#include <QObject>
#include <QProcessEnvironment>
#include <QSet>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>
#include <vector>

class QProcess;

class THookRunner : public QObject {
    Q_OBJECT
public:
    static constexpr int MaxRunning = 4;
    static constexpr int MaxWaiting = 64;
    static constexpr int DefaultTimeLimit = 30000;
    // How long an incoming-call command may wait for its turn (milliseconds):
    // later than that it would tell of a call long gone.
    static constexpr int DefaultWaitLimit = 60000;
    // Between SIGTERM and SIGKILL for a group over its time limit.
    static constexpr int KillGrace = 2000;
    static constexpr int MaxLineLength = 4096;
    static constexpr int MaxOutputLines = 1000;

    // Milliseconds of a monotonic clock; tests put their own in place.
    using TClock = std::function<qint64()>;

    explicit THookRunner(QObject* AOwner = nullptr);
    ~THookRunner() override;

    void SetTimeLimit(int Milliseconds) { FTimeLimit = Milliseconds; }
    int TimeLimit() const { return FTimeLimit; }
    void SetWaitLimit(int Milliseconds) { FWaitLimit = Milliseconds; }
    void SetClock(TClock Clock) { FClock = std::move(Clock); }

    // The environment variables of an event ("incoming" or "end") for a row.
    static QProcessEnvironment Environment(const QString& Event, const TJournalRow& Row);

    // Runs Command (nothing when it is empty) with the variables of Event and Row.
    void Run(const QString& Command, const QString& Event, const TJournalRow& Row);

    // Commands that hold a slot: running, or ended with something of their
    // group still there.
    int Running() const { return int(FRunning.size()); }
    int Waiting() const { return int(FQueue.size()); }
    // The process groups of the commands that hold a slot (a command's group
    // id is the process id of its first process).
    QList<qint64> ProcessGroups() const;

signals:
    // One line a command wrote, or one about a command, marked as the hook's.
    void OutputLine(const QString& Line);
    // A command that could not be started, once per command.
    void ErrorReported(const QString& Message);
    // A command has ended (finished, failed or ended) and nothing of its
    // group is left.
    void CommandEnded();

private:
    struct TJob {
        QString Command;
        QProcessEnvironment Environment;
        bool Incoming = false;
        qint64 Queued = 0; // FClock() when it was handed over
    };
    struct TRun {
        QString Program;
        QProcess* Process = nullptr; // nullptr once the first process has ended
        qint64 Group = 0;            // 0 while there is none
        QTimer* Limit = nullptr;
        bool Terminated = false; // the group was sent SIGTERM
        QByteArray Partial;      // the start of a line not ended yet
        bool Skipping = false;   // in a line already cut: the rest up to its end goes
        int LinesShown = 0;
        qint64 BytesLeftOut = 0;
    };

    bool Expired(const TJob& Job) const;
    void DropExpired();
    void StartNext();
    void Start(const TJob& Job);
    void LimitReached(TRun* Run);
    void ReadOutput(TRun* Run, bool Final);
    void TakeOutput(TRun* Run, QByteArrayView Bytes);
    void ShowLine(TRun* Run, QByteArrayView Line);
    void ProcessEnded(TRun* Run);
    void PollGroups();
    void Finish(TRun* Run);
    void EndAll();

    int FTimeLimit = DefaultTimeLimit;
    int FWaitLimit = DefaultWaitLimit;
    TClock FClock;
    QList<TJob> FQueue;
    std::vector<std::unique_ptr<TRun>> FRunning;
    // Looks, while a command's first process has ended but its group has not,
    // whether the group has gone.
    QTimer FGroupPoll;
    QSet<QString> FReported;
};
