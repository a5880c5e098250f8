#pragma once

// What the MQTT tests share: a real mosquitto on a free loopback port, with a
// folder of its own (its configuration, its password file, the persistence
// that keeps a subscriber's session over a restart), and mosquitto_sub as a
// subscriber whose lines the tests wait on.

#include "FreePort.h"

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QList>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <unistd.h>

namespace mqtttest {

// Below the ephemeral ports: a broker started again on its port finds it free.
inline quint16 FreePort() {
    return testports::FreePortBelowEphemeral();
}

inline void WriteFile(const QString& Path, const QByteArray& Bytes) {
    QFile file(Path);
    if (!file.open(QIODevice::WriteOnly) || file.write(Bytes) != Bytes.size())
        qFatal("cannot write %s", qPrintable(Path));
}

class TBroker {
public:
    QTemporaryDir Dir;
    QProcess Process;
    quint16 Port = 0;
    // Users as "user:password"; none: anonymous access.
    QList<QByteArray> Users;
    // Keeps sessions and their queued messages over a restart.
    bool Persistence = false;
    // More lines for the listener (its TLS files).
    QByteArray ListenerOptions;

    TBroker() { Port = FreePort(); }
    ~TBroker() { Stop(); }
    TBroker(const TBroker&) = delete;
    TBroker& operator=(const TBroker&) = delete;

    QString File(const QString& Name) const { return Dir.filePath(Name); }

    // Starts mosquitto on Port; true once it takes connections. A port that
    // another program took since it was chosen is chosen anew, unless the
    // broker ran before or FixedPort (the test gave the port out already).
    bool Start(bool FixedPort = false) {
        for (int attempt = 0; attempt < 5; ++attempt) {
            if (StartOnPort())
                return true;
            if (FixedPort || FStarted || !FLog.contains("Address already in use"))
                return false;
            Port = FreePort();
        }
        return false;
    }

    // Ends it as an operator would (its sessions saved with Persistence).
    void Stop() {
        if (Process.state() == QProcess::NotRunning)
            return;
        Process.terminate();
        if (!Process.waitForFinished(5000)) {
            Process.kill();
            Process.waitForFinished(5000);
        }
    }

    // What mosquitto wrote so far.
    QByteArray Log() {
        FLog += Process.readAll();
        return FLog;
    }

    // A CA of the test's own (Name.crt, Name.key), and, with a Server name,
    // a certificate it signed for 127.0.0.1 (Server.crt, Server.key).
    bool MakeCertificates(const QString& Name, const QString& Server = QString()) {
        const auto run = [this](const QStringList& Arguments) {
            QProcess openssl;
            openssl.setWorkingDirectory(Dir.path());
            openssl.setProcessChannelMode(QProcess::MergedChannels);
            openssl.start(QStringLiteral("openssl"), Arguments);
            return openssl.waitForFinished(30000) && openssl.exitCode() == 0;
        };
        if (!run({u"req"_qs, u"-x509"_qs, u"-newkey"_qs, u"rsa:2048"_qs, u"-nodes"_qs,
                  u"-keyout"_qs, Name + u".key"_qs, u"-out"_qs, Name + u".crt"_qs, u"-days"_qs,
                  u"2"_qs, u"-subj"_qs, u"/CN="_qs + Name}))
            return false;
        if (Server.isEmpty())
            return true;
        return run({u"req"_qs, u"-newkey"_qs, u"rsa:2048"_qs, u"-nodes"_qs, u"-keyout"_qs,
                    Server + u".key"_qs, u"-out"_qs, Server + u".csr"_qs, u"-subj"_qs,
                    u"/CN=127.0.0.1"_qs, u"-addext"_qs, u"subjectAltName=IP:127.0.0.1"_qs}) &&
               run({u"x509"_qs, u"-req"_qs, u"-in"_qs, Server + u".csr"_qs, u"-CA"_qs,
                    Name + u".crt"_qs, u"-CAkey"_qs, Name + u".key"_qs, u"-CAcreateserial"_qs,
                    u"-out"_qs, Server + u".crt"_qs, u"-days"_qs, u"2"_qs, u"-copy_extensions"_qs,
                    u"copy"_qs});
    }

private:
    bool FStarted = false;
    QByteArray FLog;

    bool StartOnPort() {
        QByteArray config =
            "listener " + QByteArray::number(Port) + " 127.0.0.1\n" + ListenerOptions;
        // Started by root, mosquitto would become the user "mosquitto", who
        // may not read the test's folder.
        if (geteuid() == 0)
            config += "user root\n";
        if (Users.isEmpty()) {
            config += "allow_anonymous true\n";
        } else {
            QByteArray lines;
            for (const QByteArray& user : Users)
                lines += user + '\n';
            WriteFile(File(QStringLiteral("passwd")), lines);
            QProcess hash;
            hash.start(QStringLiteral("mosquitto_passwd"),
                       {QStringLiteral("-U"), File(QStringLiteral("passwd"))});
            if (!hash.waitForFinished(10000) || hash.exitCode() != 0)
                return false;
            config += "allow_anonymous false\npassword_file " +
                      File(QStringLiteral("passwd")).toUtf8() + '\n';
        }
        // A subscriber away or slow to read keeps every message.
        config += "max_queued_messages 0\n";
        if (Persistence)
            config += "persistence true\npersistence_location " + Dir.path().toUtf8() + "/\n";
        WriteFile(File(QStringLiteral("mosquitto.conf")), config);
        FLog.clear();
        Process.setProcessChannelMode(QProcess::MergedChannels);
        Process.start(QStringLiteral(MOSQUITTO_EXE),
                      {QStringLiteral("-c"), File(QStringLiteral("mosquitto.conf"))});
        if (!Process.waitForStarted(5000))
            return false;
        // It says so once its listener is open.
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 10000 && Process.state() == QProcess::Running) {
            if (Log().contains(" running\n")) {
                FStarted = true;
                return true;
            }
            Process.waitForReadyRead(50);
        }
        Log();
        return false;
    }
};

// One message as the subscriber printed it.
struct TReceived {
    bool Retained = false;
    QByteArray Topic;
    QByteArray Payload;
};

// mosquitto_sub on every topic, QoS 1; with Session a client id whose session
// the broker keeps (clean session off).
class TSubscriber {
public:
    QProcess Process;
    QList<TReceived> Received;
    // More options (a user and a password).
    QStringList Options;

    ~TSubscriber() {
        if (Process.state() != QProcess::NotRunning) {
            Process.kill();
            Process.waitForFinished(5000);
        }
    }

    bool Start(quint16 Port, const QString& Session = QString(),
               const QString& Topic = QStringLiteral("#")) {
        QStringList arguments = {QStringLiteral("-h"), QStringLiteral("127.0.0.1"),
                                 QStringLiteral("-p"), QString::number(Port),
                                 QStringLiteral("-q"), QStringLiteral("1"),
                                 QStringLiteral("-t"), Topic,
                                 QStringLiteral("-F"), QStringLiteral("%r %t %p")};
        if (!Session.isEmpty())
            arguments << QStringLiteral("-c") << QStringLiteral("-i") << Session;
        Process.start(QStringLiteral("mosquitto_sub"), arguments + Options);
        return Process.waitForStarted(5000);
    }

    void Take() {
        FPending += Process.readAllStandardOutput();
        qsizetype end = 0;
        while ((end = FPending.indexOf('\n')) >= 0) {
            const QByteArray line = FPending.left(end);
            FPending.remove(0, end + 1);
            const qsizetype first = line.indexOf(' ');
            const qsizetype second = line.indexOf(' ', first + 1);
            if (first < 0 || second < 0)
                continue;
            Received.append({line.left(first) == "1", line.mid(first + 1, second - first - 1),
                             line.mid(second + 1)});
        }
    }

    // The messages on Topic received so far.
    QList<TReceived> On(const QByteArray& Topic) {
        Take();
        QList<TReceived> on;
        for (const TReceived& r : Received)
            if (r.Topic == Topic)
                on.append(r);
        return on;
    }

    qsizetype Count(const QByteArray& Topic) {
        Take();
        return std::count_if(Received.cbegin(), Received.cend(),
                             [&](const TReceived& r) { return r.Topic == Topic; });
    }

    // Waits until Count messages on Topic came.
    bool WaitFor(const QByteArray& Topic, qsizetype Count, int TimeoutMs = 10000) {
        QElapsedTimer timer;
        timer.start();
        while (this->Count(Topic) < Count) {
            if (timer.elapsed() > TimeoutMs || Process.state() != QProcess::Running)
                return false;
            Process.waitForReadyRead(50);
        }
        return true;
    }

    // Waits until a message on Topic with Payload came.
    bool WaitForPayload(const QByteArray& Topic, const QByteArray& Payload, int TimeoutMs = 10000) {
        QElapsedTimer timer;
        timer.start();
        for (;;) {
            for (const TReceived& r : On(Topic))
                if (r.Payload == Payload)
                    return true;
            if (timer.elapsed() > TimeoutMs || Process.state() != QProcess::Running)
                return false;
            Process.waitForReadyRead(50);
        }
    }

private:
    QByteArray FPending;
};

// Publishes one message with mosquitto_pub.
inline bool Publish(quint16 Port, const QString& Topic, const QString& Payload) {
    QProcess pub;
    pub.start(QStringLiteral("mosquitto_pub"),
              {QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
               QString::number(Port), QStringLiteral("-q"), QStringLiteral("1"),
               QStringLiteral("-t"), Topic, QStringLiteral("-m"), Payload});
    return pub.waitForFinished(10000) && pub.exitCode() == 0;
}

} // namespace mqtttest
