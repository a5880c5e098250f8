#include "HookRunner.h"

#include <QProcess>
#include <QTimer>

THookRunner::THookRunner(QObject* AOwner) : QObject(AOwner) {}

THookRunner::~THookRunner() {
    FQueue.clear();
    for (QProcess* process : FRunning) {
        process->disconnect(this);
        process->kill();
        process->waitForFinished(1000);
    }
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

void THookRunner::Run(const QString& Command, const QString& Event, const TJournalRow& Row) {
    if (Command.trimmed().isEmpty())
        return;
    FQueue.append({Command, Environment(Event, Row)});
    StartNext();
}

void THookRunner::StartNext() {
    while (FRunning.size() < MaxRunning && !FQueue.isEmpty())
        Start(FQueue.takeFirst());
}

void THookRunner::Start(const TJob& Job) {
    QStringList arguments = QProcess::splitCommand(Job.Command);
    if (arguments.isEmpty())
        return;
    const QString program = arguments.takeFirst();
    auto* process = new QProcess(this);
    process->setProcessChannelMode(QProcess::MergedChannels);
    process->setProcessEnvironment(Job.Environment);
    process->setProgram(program);
    process->setArguments(arguments);
    auto* limit = new QTimer(process);
    limit->setSingleShot(true);
    limit->setTimerType(Qt::PreciseTimer);
    connect(limit, &QTimer::timeout, process, [this, process] {
        emit OutputLine(QStringLiteral("Hook: ended after %1 s: %2")
                            .arg(FTimeLimit / 1000.0)
                            .arg(process->program()));
        process->kill();
    });
    connect(process, &QProcess::readyReadStandardOutput, this,
            [this, process] { ReadLines(process, false); });
    connect(process, &QProcess::finished, this, [this, process] { Ended(process); });
    connect(process, &QProcess::errorOccurred, this,
            [this, process, Job](QProcess::ProcessError e) {
                if (e != QProcess::FailedToStart)
                    return;
                if (!FReported.contains(Job.Command)) {
                    FReported.insert(Job.Command);
                    emit ErrorReported(tr("The command \"%1\" cannot be started: %2")
                                           .arg(Job.Command, process->errorString()));
                }
                Ended(process);
            });
    FRunning.append(process);
    limit->start(FTimeLimit);
    process->start(QIODevice::ReadOnly);
}

void THookRunner::ReadLines(QProcess* Process, bool Final) {
    while (Process->canReadLine() || (Final && Process->bytesAvailable() > 0)) {
        QByteArray line = Process->canReadLine() ? Process->readLine() : Process->readAll();
        while (line.endsWith('\n') || line.endsWith('\r'))
            line.chop(1);
        emit OutputLine(QStringLiteral("Hook: ") + QString::fromLocal8Bit(line));
    }
}

void THookRunner::Ended(QProcess* Process) {
    if (!FRunning.removeOne(Process))
        return;
    ReadLines(Process, true);
    Process->disconnect(this);
    Process->deleteLater();
    emit CommandEnded();
    StartNext();
}
