#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>
#include <utility>

// Runs linesim on 127.0.0.1 with a free port for a test and prepares a
// private HOME whose .capi20rc points libcapi20's remote driver at it.
class TLineSimProcess {
public:
    ~TLineSimProcess() { Stop(); }

    static QString Program(const QString& Name) {
        return QCoreApplication::applicationDirPath() + QLatin1Char('/') + Name;
    }

    // Starts linesim with the given options (plus --listen and --record) on
    // Port, 0 for a free one; returns false if it did not report its port.
    // Started again after Stop() or Kill() on the port it had, it plays the
    // part of a controller that restarts.
    bool Start(const QStringList& Options, quint16 Port = 0) {
        if (!FHome.isValid())
            return false;
        FLog.clear();
        FProcess.setProgram(Program(QStringLiteral("linesim")));
        FProcess.setArguments(QStringList{QStringLiteral("--listen"),
                                          QStringLiteral("127.0.0.1:%1").arg(Port),
                                          QStringLiteral("--record"), RecordPath()} +
                              Options);
        FProcess.setProcessChannelMode(QProcess::SeparateChannels);
        // A test that dies takes its linesim with it.
        FProcess.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        FProcess.start();
        if (!FProcess.waitForStarted(5000))
            return false;
        static const QRegularExpression ready(
            QStringLiteral("^linesim: listening on 127\\.0\\.0\\.1:(\\d+)$"));
        QDeadlineTimer deadline(10000);
        while (!deadline.hasExpired()) {
            if (!FProcess.canReadLine() && !FProcess.waitForReadyRead(100))
                continue;
            const QString line = QString::fromLocal8Bit(FProcess.readLine()).trimmed();
            const auto m = ready.match(line);
            if (m.hasMatch()) {
                FPort = m.captured(1).toUShort();
                return WriteCapiRc(FPort);
            }
        }
        return false;
    }

    // The .capi20rc in the private HOME points at Port.
    bool WriteCapiRc(quint16 Port) {
        QFile rc(FHome.filePath(QStringLiteral(".capi20rc")));
        if (!rc.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
        rc.write(QStringLiteral("REMOTE fritzbox 127.0.0.1 %1\n").arg(Port).toLatin1());
        return true;
    }

    // Waits for "linesim: scenario finished" on its standard output.
    bool WaitFinished(int Milliseconds) {
        QDeadlineTimer deadline(Milliseconds);
        while (!deadline.hasExpired()) {
            while (FProcess.canReadLine())
                if (FProcess.readLine().trimmed() == "linesim: scenario finished")
                    return true;
            QCoreApplication::processEvents();
            FProcess.waitForReadyRead(50);
        }
        return false;
    }

    // The messages linesim received: (ApplID, name, bytes).
    struct TReceived {
        int ApplID;
        QByteArray Name;
        QByteArray Message;
    };
    QList<TReceived> Received() const {
        QList<TReceived> r;
        QFile f(RecordPath());
        if (!f.open(QIODevice::ReadOnly))
            return r;
        for (const QByteArray& line : f.readAll().split('\n')) {
            const QList<QByteArray> w = line.split(' ');
            if (w.size() == 3)
                r.append({w[0].toInt(), w[1], QByteArray::fromHex(w[2])});
        }
        return r;
    }

    void Stop() {
        if (FProcess.state() == QProcess::NotRunning)
            return;
        FProcess.terminate();
        if (!FProcess.waitForFinished(5000)) {
            FProcess.kill();
            FProcess.waitForFinished(2000);
        }
    }

    // Ends linesim at once (SIGKILL): its connections close without any
    // message, as those of a controller that crashes.
    void Kill() {
        if (FProcess.state() == QProcess::NotRunning)
            return;
        FProcess.kill();
        FProcess.waitForFinished(5000);
    }

    // Waits until linesim's log on standard error holds Text.
    bool WaitLog(const QByteArray& Text, int Milliseconds) {
        QDeadlineTimer deadline(Milliseconds);
        for (;;) {
            FLog += FProcess.readAllStandardError();
            if (FLog.contains(Text))
                return true;
            if (deadline.hasExpired())
                return false;
            QCoreApplication::processEvents();
            FProcess.waitForReadyRead(50);
        }
    }
    // The log read so far by WaitLog.
    QByteArray Log() const { return FLog; }

    QString Home() const { return FHome.path(); }
    QString RecordPath() const { return FHome.filePath(QStringLiteral("linesim-record.txt")); }
    quint16 Port() const { return FPort; }
    QByteArray StandardError() { return std::exchange(FLog, {}) + FProcess.readAllStandardError(); }
    QProcess& Process() { return FProcess; }

private:
    QTemporaryDir FHome;
    QProcess FProcess;
    quint16 FPort = 0;
    QByteArray FLog;
};

// CPU time (user + system) a process has used so far, in seconds, from
// /proc/PID/stat; Pid 0 for this process. Negative when unreadable.
inline double ProcessCpuSeconds(qint64 Pid = 0) {
    QFile stat(Pid == 0 ? QStringLiteral("/proc/self/stat")
                        : QStringLiteral("/proc/%1/stat").arg(Pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    // The command name in parentheses may hold blanks: count from after it.
    const QByteArray line = stat.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    // Fields 14 and 15 of the line (utime, stime) are 12 and 13 after the name.
    if (fields.size() < 14)
        return -1;
    const double ticks = double(::sysconf(_SC_CLK_TCK));
    return double(fields[11].toLongLong() + fields[12].toLongLong()) / ticks;
}
