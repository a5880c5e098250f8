#pragma once

// Runs the user's commands for call events: started without a shell (the
// command line is split into arguments as QProcess::splitCommand does, so
// ";", "$", "|" and backquotes are plain characters), with the call's fields
// in the environment. Nothing here waits: at most MaxRunning commands run at
// once and the others wait their turn in order; a command still running
// after the time limit is killed; every line it writes (standard output and
// error) is handed on as it comes. A command that cannot be started is
// reported once.
//
// How it lives: on the GUI thread; each command is a QProcess owned by the
// runner, gone when it has finished. At the end of the run the runner kills
// what still runs.

#include "JournalRow.h"

#include <QList>
#include <QObject>
#include <QProcessEnvironment>
#include <QSet>
#include <QString>

class QProcess;

class THookRunner : public QObject {
    Q_OBJECT
public:
    static constexpr int MaxRunning = 4;
    static constexpr int DefaultTimeLimit = 30000;

    explicit THookRunner(QObject* AOwner = nullptr);
    ~THookRunner() override;

    void SetTimeLimit(int Milliseconds) { FTimeLimit = Milliseconds; }
    int TimeLimit() const { return FTimeLimit; }

    // The environment variables of an event ("incoming" or "end") for a row.
    static QProcessEnvironment Environment(const QString& Event, const TJournalRow& Row);

    // Runs Command (nothing when it is empty) with the variables of Event and Row.
    void Run(const QString& Command, const QString& Event, const TJournalRow& Row);

    int Running() const { return int(FRunning.size()); }
    int Waiting() const { return int(FQueue.size()); }

signals:
    // One line a command wrote, marked as the hook's.
    void OutputLine(const QString& Line);
    // A command that could not be started, once per command.
    void ErrorReported(const QString& Message);
    // A command has ended (finished, failed or killed).
    void CommandEnded();

private:
    struct TJob {
        QString Command;
        QProcessEnvironment Environment;
    };
    void StartNext();
    void Start(const TJob& Job);
    void ReadLines(QProcess* Process, bool Final);
    void Ended(QProcess* Process);

    int FTimeLimit = DefaultTimeLimit;
    QList<TJob> FQueue;
    QList<QProcess*> FRunning;
    QSet<QString> FReported;
};
