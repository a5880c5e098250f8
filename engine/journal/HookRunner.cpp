#include "HookRunner.h"

#include "CommandWords.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QThread>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <unistd.h>

namespace {

// Whether no process of the group is left (a group of 0 was never made).
bool GroupGone(qint64 Group) {
    return Group <= 0 || (::kill(-pid_t(Group), 0) != 0 && errno == ESRCH);
}

// Sends Signal to the whole group, or to the process alone while its group
// is not made yet.
void SignalGroup(qint64 Group, QProcess* Process, int Signal) {
    if (Group > 0 && ::kill(-pid_t(Group), Signal) == 0)
        return;
    if (Process && Process->state() != QProcess::NotRunning && Process->processId() > 0)
        ::kill(pid_t(Process->processId()), Signal);
}

qint64 MonotonicMilliseconds() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

} // namespace

THookRunner::THookRunner(QObject* AOwner) : QObject(AOwner), FClock(&MonotonicMilliseconds) {
    FGroupPoll.setInterval(200);
    connect(&FGroupPoll, &QTimer::timeout, this, &THookRunner::PollGroups);
}

THookRunner::~THookRunner() {
    EndAll();
}

QProcessEnvironment THookRunner::Environment(const QString& Event, const TJournalRow& Row) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const QStringList fields = journal::Fields(Row);
    const bool ended = Event != QLatin1String("incoming");
    // The fields an incoming call does not know yet stay empty.
    auto field = [&](journal::TColumn Column, bool KnownAtStart) {
        return KnownAtStart || ended ? fields.at(Column) : QString();
    };
    using namespace journal;
    env.insert(QStringLiteral("VIGILON_EVENT"), Event);
    env.insert(QStringLiteral("VIGILON_START"), field(ColStart, true));
    env.insert(QStringLiteral("VIGILON_END"), field(ColEnd, false));
    env.insert(QStringLiteral("VIGILON_DIRECTION"), field(ColDirection, true));
    env.insert(QStringLiteral("VIGILON_LINE"), field(ColLine, true));
    env.insert(QStringLiteral("VIGILON_OWN_NUMBER"), field(ColOwnNumber, true));
    env.insert(QStringLiteral("VIGILON_OWN_NAME"), field(ColOwnName, true));
    env.insert(QStringLiteral("VIGILON_REMOTE_NUMBER"), field(ColRemoteNumber, true));
    env.insert(QStringLiteral("VIGILON_REMOTE_NAME"), field(ColRemoteName, true));
    env.insert(QStringLiteral("VIGILON_RESULT"), field(ColResult, false));
    env.insert(QStringLiteral("VIGILON_SECONDS"), field(ColSeconds, false));
    env.insert(QStringLiteral("VIGILON_UNITS"), field(ColUnits, false));
    env.insert(QStringLiteral("VIGILON_AMOUNT"), field(ColAmount, false));
    env.insert(QStringLiteral("VIGILON_CURRENCY"), field(ColCurrency, false));
    env.insert(QStringLiteral("VIGILON_CAUSE"), field(ColCause, false));
    env.insert(QStringLiteral("VIGILON_CAUSE_TEXT"), field(ColCauseText, false));
    env.insert(QStringLiteral("VIGILON_SOURCE"), field(ColSource, true));
    return env;
}

QList<qint64> THookRunner::ProcessGroups() const {
    QList<qint64> groups;
    for (const auto& run : FRunning)
        if (run->Group > 0)
            groups.append(run->Group);
    return groups;
}

void THookRunner::Run(const QString& Command, const QString& Event, const TJournalRow& Row) {
    if (Command.trimmed().isEmpty())
        return;
    if (FQueue.size() >= MaxWaiting)
        DropExpired();
    if (FQueue.size() >= MaxWaiting) {
        emit OutputLine(QStringLiteral("Hook: not run, %1 commands wait already: %2")
                            .arg(MaxWaiting)
                            .arg(Command));
        return;
    }
    const bool incoming = Event == QLatin1String("incoming");
    FQueue.append({Command, Environment(Event, Row), incoming, FClock()});
    StartNext();
}

bool THookRunner::Expired(const TJob& Job) const {
    return Job.Incoming && FClock() - Job.Queued >= FWaitLimit;
}

void THookRunner::DropExpired() {
    for (qsizetype i = 0; i < FQueue.size();) {
        if (!Expired(FQueue.at(i))) {
            ++i;
            continue;
        }
        const QString command = FQueue.takeAt(i).Command;
        emit OutputLine(QStringLiteral("Hook: not run, the call is more than %1 s ago: %2")
                            .arg(FWaitLimit / 1000.0)
                            .arg(command));
    }
}

void THookRunner::StartNext() {
    while (FRunning.size() < MaxRunning && !FQueue.isEmpty()) {
        const TJob job = FQueue.takeFirst();
        if (Expired(job)) {
            emit OutputLine(QStringLiteral("Hook: not run, the call is more than %1 s ago: %2")
                                .arg(FWaitLimit / 1000.0)
                                .arg(job.Command));
            continue;
        }
        Start(job);
    }
}

void THookRunner::Start(const TJob& Job) {
    QString wordsError;
    QStringList words = platform::SplitCommandWords(Job.Command, &wordsError);
    if (words.isEmpty()) {
        if (!wordsError.isEmpty() && !FReported.contains(Job.Command)) {
            FReported.insert(Job.Command);
            emit ErrorReported(
                tr("The command \"%1\" cannot be started: %2").arg(Job.Command, wordsError));
        }
        return;
    }
    auto owned = std::make_unique<TRun>();
    TRun* run = owned.get();
    run->Program = words.takeFirst();
    auto* process = run->Process = new QProcess(this);
    process->setProcessChannelMode(QProcess::MergedChannels);
    process->setProcessEnvironment(Job.Environment);
    process->setProgram(run->Program);
    process->setArguments(words);
    // A session, and so a process group, of its own: whatever the command
    // starts can be ended with it, and none of it reads Vigilon's terminal.
    process->setChildProcessModifier([] { ::setsid(); });
    run->Limit = new QTimer(this);
    run->Limit->setSingleShot(true);
    run->Limit->setTimerType(Qt::PreciseTimer);
    connect(run->Limit, &QTimer::timeout, this, [this, run] { LimitReached(run); });
    connect(process, &QProcess::started, this,
            [run, process] { run->Group = process->processId(); });
    connect(process, &QProcess::readyReadStandardOutput, this,
            [this, run] { ReadOutput(run, false); });
    connect(process, &QProcess::finished, this, [this, run] { ProcessEnded(run); });
    connect(process, &QProcess::errorOccurred, this,
            [this, run, process, Job](QProcess::ProcessError e) {
                if (e != QProcess::FailedToStart)
                    return;
                if (!FReported.contains(Job.Command)) {
                    FReported.insert(Job.Command);
                    emit ErrorReported(tr("The command \"%1\" cannot be started: %2")
                                           .arg(Job.Command, process->errorString()));
                }
                Finish(run);
            });
    FRunning.push_back(std::move(owned));
    run->Limit->start(FTimeLimit);
    // Last: a command that cannot be started is finished inside start().
    process->start(QIODevice::ReadOnly);
}

void THookRunner::LimitReached(TRun* Run) {
    if (!Run->Terminated) {
        emit OutputLine(QStringLiteral("Hook: ended after %1 s: %2")
                            .arg(FTimeLimit / 1000.0)
                            .arg(Run->Program));
        Run->Terminated = true;
        SignalGroup(Run->Group, Run->Process, SIGTERM);
        Run->Limit->start(KillGrace);
        return;
    }
    SignalGroup(Run->Group, Run->Process, SIGKILL);
    // What is left of the group now goes at once; its first process, while
    // there, is still waited for.
    if (!Run->Process)
        Finish(Run);
}

void THookRunner::ReadOutput(TRun* Run, bool Final) {
    // Everything there is read at once, in pieces of a bounded size: what
    // is not shown is not kept either.
    for (;;) {
        const QByteArray bytes = Run->Process->read(64 * 1024);
        if (bytes.isEmpty())
            break;
        TakeOutput(Run, bytes);
    }
    if (Final && !Run->Skipping && !Run->Partial.isEmpty())
        ShowLine(Run, Run->Partial);
    if (Final) {
        Run->Partial.clear();
        Run->Skipping = false;
    }
}

void THookRunner::TakeOutput(TRun* Run, QByteArrayView Bytes) {
    qsizetype from = 0;
    while (from < Bytes.size()) {
        const qsizetype newline = Bytes.indexOf('\n', from);
        const qsizetype end = newline < 0 ? Bytes.size() : newline;
        const QByteArrayView piece = Bytes.sliced(from, end - from);
        if (Run->Skipping) {
            Run->BytesLeftOut += piece.size();
        } else {
            const qsizetype room = MaxLineLength - Run->Partial.size();
            if (piece.size() > room) {
                // A line too long: its first MaxLineLength bytes are shown.
                Run->Partial.append(piece.first(room));
                Run->BytesLeftOut += piece.size() - room;
                ShowLine(Run, Run->Partial);
                Run->Partial.clear();
                Run->Skipping = true;
            } else {
                Run->Partial.append(piece);
            }
        }
        if (newline < 0)
            break;
        if (!Run->Skipping)
            ShowLine(Run, Run->Partial);
        Run->Partial.clear();
        Run->Skipping = false;
        from = newline + 1;
    }
}

void THookRunner::ShowLine(TRun* Run, QByteArrayView Line) {
    while (Line.endsWith('\r'))
        Line.chop(1);
    if (Run->LinesShown >= MaxOutputLines) {
        Run->BytesLeftOut += Line.size() + 1;
        return;
    }
    ++Run->LinesShown;
    emit OutputLine(QStringLiteral("Hook: ") + QString::fromLocal8Bit(Line));
}

void THookRunner::ProcessEnded(TRun* Run) {
    ReadOutput(Run, true);
    Run->Process->disconnect(this);
    Run->Process->deleteLater();
    Run->Process = nullptr;
    // The first process has gone; what it started in the background may
    // still run, up to the time limit.
    // (after SIGKILL, members that are gone but not yet reaped by their new
    // parent are not waited for).
    if (GroupGone(Run->Group) || !Run->Limit->isActive())
        Finish(Run);
    else if (!FGroupPoll.isActive())
        FGroupPoll.start();
}

void THookRunner::PollGroups() {
    std::vector<TRun*> gone;
    bool lingering = false;
    for (const auto& run : FRunning) {
        if (run->Process)
            continue;
        if (GroupGone(run->Group))
            gone.push_back(run.get());
        else
            lingering = true;
    }
    if (!lingering)
        FGroupPoll.stop();
    for (TRun* run : gone)
        Finish(run);
}

void THookRunner::Finish(TRun* Run) {
    if (Run->BytesLeftOut > 0)
        emit OutputLine(QStringLiteral("Hook: %1 bytes of output not shown: %2")
                            .arg(Run->BytesLeftOut)
                            .arg(Run->Program));
    if (Run->Process) {
        Run->Process->disconnect(this);
        Run->Process->deleteLater();
    }
    Run->Limit->stop();
    Run->Limit->disconnect(this);
    Run->Limit->deleteLater();
    std::erase_if(FRunning, [Run](const auto& r) { return r.get() == Run; });
    emit CommandEnded();
    StartNext();
}

void THookRunner::EndAll() {
    // At the end of the run nothing waits for its turn, and no process of a
    // command may stay behind: every group is asked to end, then killed.
    FQueue.clear();
    FGroupPoll.stop();
    for (const auto& run : FRunning) {
        run->Limit->stop();
        if (run->Process)
            run->Process->disconnect(this);
        SignalGroup(run->Group, run->Process, SIGTERM);
    }
    const QDeadlineTimer grace(500);
    for (const auto& run : FRunning)
        if (run->Process && run->Process->state() != QProcess::NotRunning)
            run->Process->waitForFinished(int(std::max<qint64>(grace.remainingTime(), 1)));
    auto anyLeft = [this] {
        for (const auto& run : FRunning)
            if (!GroupGone(run->Group))
                return true;
        return false;
    };
    while (anyLeft() && !grace.hasExpired())
        QThread::msleep(10);
    for (const auto& run : FRunning) {
        SignalGroup(run->Group, run->Process, SIGKILL);
        if (run->Process && run->Process->state() != QProcess::NotRunning)
            run->Process->waitForFinished(1000);
    }
    FRunning.clear();
}
