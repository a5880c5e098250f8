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

// Runs linesim on 127.0.0.1 with a free port for a test and prepares a
// private HOME whose .capi20rc points libcapi20's remote driver at it.
class TLineSimProcess {
public:
    ~TLineSimProcess() { Stop(); }

    static QString Program(const QString& Name) {
        return QCoreApplication::applicationDirPath() + QLatin1Char('/') + Name;
    }

    // Starts linesim with the given options (plus --listen and --record);
    // returns false if it did not report its port.
    bool Start(const QStringList& Options) {
        if (!FHome.isValid())
            return false;
        FProcess.setProgram(Program(QStringLiteral("linesim")));
        FProcess.setArguments(QStringList{QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"),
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

    QString Home() const { return FHome.path(); }
    QString RecordPath() const { return FHome.filePath(QStringLiteral("linesim-record.txt")); }
    quint16 Port() const { return FPort; }
    QByteArray StandardError() { return FProcess.readAllStandardError(); }
    QProcess& Process() { return FProcess; }

private:
    QTemporaryDir FHome;
    QProcess FProcess;
    quint16 FPort = 0;
};
