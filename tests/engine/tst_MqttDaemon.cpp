// vigilond with [MQTT]: a router's call monitor (a small server here) gives
// the calls, a real mosquitto takes them. The status goes "offline" when
// vigilond ends, by SIGTERM as by SIGKILL (the broker's last will), and a
// broker that is not there at first is reported once on standard error, and
// once that it is back.

#include "MqttBroker.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <memory>

#include <csignal>
#include <sys/types.h>

using namespace mqtttest;

namespace {

// A router's call monitor that says what the test tells it.
class TCallMonitor {
public:
    QTcpServer Server;
    QTcpSocket* Client = nullptr;

    bool Listen() { return Server.listen(QHostAddress::LocalHost, 0); }
    bool Accept() {
        if (!Client && Server.waitForNewConnection(10000))
            Client = Server.nextPendingConnection();
        return Client != nullptr;
    }
    void Say(const QByteArray& Line) {
        Client->write(Line);
        Client->flush();
    }
};

} // namespace

class TestMqttDaemon : public QObject {
    Q_OBJECT

    QTemporaryDir FDir;
    QProcess FDaemon;
    QByteArray FStderr;

    bool StartDaemon(quint16 CallMonitorPort, quint16 BrokerPort) {
        WriteFile(FDir.filePath(u"Vigilon.ini"_qs),
                  "[Source]\r\nKind=2\r\nCallMonitorHost=127.0.0.1\r\nCallMonitorPort=" +
                      QByteArray::number(CallMonitorPort) +
                      "\r\n[MQTT]\r\nHost=127.0.0.1\r\nPort=" + QByteArray::number(BrokerPort) +
                      "\r\nClientId=vigilond-test\r\nDiscovery=0\r\n");
        FStderr.clear();
        FDaemon.start(QStringLiteral(VIGILOND_EXE),
                      {QStringLiteral("--config"), FDir.filePath(u"Vigilon.ini"_qs)});
        return FDaemon.waitForStarted(5000);
    }

    // Waits until standard error holds Text.
    bool WaitForStderr(const QByteArray& Text, int TimeoutMs = 15000) {
        QElapsedTimer timer;
        timer.start();
        while (!FStderr.contains(Text)) {
            if (timer.elapsed() > TimeoutMs || FDaemon.state() != QProcess::Running)
                return false;
            FDaemon.waitForReadyRead(50);
            FStderr += FDaemon.readAllStandardError();
        }
        return true;
    }

private slots:
    void cleanup() {
        if (FDaemon.state() != QProcess::NotRunning) {
            FDaemon.kill();
            FDaemon.waitForFinished(5000);
        }
    }

    void EndOfRun_data();
    void EndOfRun();
    void BrokerAwayReportedOnce();
    void ChangedSettingsTakeAnotherBroker();
};

void TestMqttDaemon::EndOfRun_data() {
    QTest::addColumn<bool>("kill");
    QTest::newRow("SIGTERM: offline before the end") << false;
    QTest::newRow("SIGKILL: the last will") << true;
}

void TestMqttDaemon::EndOfRun() {
    QFETCH(bool, kill);
    TBroker broker;
    QVERIFY(broker.Start());
    TCallMonitor monitor;
    QVERIFY(monitor.Listen());
    QVERIFY(StartDaemon(monitor.Server.serverPort(), broker.Port));
    QVERIFY(monitor.Accept());
    TSubscriber subscriber;
    QVERIFY(subscriber.Start(broker.Port, QString(), u"vigilon/#"_qs));
    QVERIFY(subscriber.WaitForPayload("vigilon/status", "online", 15000));

    // A call through the whole engine.
    monitor.Say("17.12.26 09:30:05;RING;3;0301234567;5551;SIP0;\n"
                "17.12.26 09:30:09;DISCONNECT;3;0;\n");
    QVERIFY(subscriber.WaitFor("vigilon/event", 2));
    const QList<TReceived> events = subscriber.On("vigilon/event");
    const QJsonObject ring = QJsonDocument::fromJson(events.at(0).Payload).object();
    const QJsonObject missed = QJsonDocument::fromJson(events.at(1).Payload).object();
    QCOMPARE(ring.value(u"event"_qs).toString(), u"ring"_qs);
    QCOMPARE(ring.value(u"remote_number"_qs).toString(), u"0301234567"_qs);
    QCOMPARE(missed.value(u"event"_qs).toString(), u"missed"_qs);
    QCOMPARE(missed.value(u"result"_qs).toString(), u"missed"_qs);
    QCOMPARE(missed.value(u"own_number"_qs).toString(), u"5551"_qs);

    QElapsedTimer timer;
    timer.start();
    if (kill)
        FDaemon.kill();
    else
        FDaemon.terminate();
    QVERIFY(FDaemon.waitForFinished(5000));
    if (!kill) {
        QVERIFY2(timer.elapsed() < 2000, qPrintable(QString::number(timer.elapsed())));
        QCOMPARE(FDaemon.exitStatus(), QProcess::NormalExit);
        QCOMPARE(FDaemon.exitCode(), 0);
    }
    QVERIFY(subscriber.WaitForPayload("vigilon/status", "offline"));
    // Retained: who comes later learns it too.
    TSubscriber later;
    QVERIFY(later.Start(broker.Port, QString(), u"vigilon/status"_qs));
    QVERIFY(later.WaitFor("vigilon/status", 1));
    QCOMPARE(later.On("vigilon/status").first().Payload, QByteArray("offline"));
    QVERIFY(later.On("vigilon/status").first().Retained);
}

void TestMqttDaemon::BrokerAwayReportedOnce() {
    TBroker broker; // not started yet
    TCallMonitor monitor;
    QVERIFY(monitor.Listen());
    QVERIFY(StartDaemon(monitor.Server.serverPort(), broker.Port));
    const QByteArray name = "127.0.0.1:" + QByteArray::number(broker.Port);
    QVERIFY2(
        WaitForStderr("The MQTT broker at " + name + " cannot be reached (Connection refused)"),
        FStderr.constData());
    QVERIFY(broker.Start(true));
    QVERIFY2(WaitForStderr("The MQTT broker at " + name + " is reachable again", 30000),
             FStderr.constData());
    TSubscriber subscriber;
    QVERIFY(subscriber.Start(broker.Port, QString(), u"vigilon/status"_qs));
    QVERIFY(subscriber.WaitForPayload("vigilon/status", "online"));
    FDaemon.terminate();
    QVERIFY(FDaemon.waitForFinished(5000));
    FStderr += FDaemon.readAllStandardError();
    QCOMPARE(FStderr.count("cannot be reached"), 1);
    QCOMPARE(FStderr.count("reachable again"), 1);
}

void TestMqttDaemon::ChangedSettingsTakeAnotherBroker() {
    TBroker first;
    TBroker second;
    // The second asks for a password, in a file named relative to the
    // settings file's folder.
    second.Users = {"vigilon:An0ther-s3cret"};
    WriteFile(FDir.filePath(u"mqtt-password"_qs), "An0ther-s3cret\n");
    QVERIFY(first.Start());
    QVERIFY(second.Start());
    TCallMonitor monitor;
    QVERIFY(monitor.Listen());
    QVERIFY(StartDaemon(monitor.Server.serverPort(), first.Port));
    TSubscriber atFirst;
    TSubscriber atSecond;
    QVERIFY(atFirst.Start(first.Port, QString(), u"vigilon/status"_qs));
    atSecond.Options = QStringList{u"-u"_qs, u"vigilon"_qs, u"-P"_qs, u"An0ther-s3cret"_qs};
    QVERIFY(atSecond.Start(second.Port, QString(), u"vigilon/status"_qs));
    QVERIFY(atFirst.WaitForPayload("vigilon/status", "online", 15000));

    // The settings name the second broker; SIGHUP reads them again.
    QByteArray settings;
    {
        QFile file(FDir.filePath(u"Vigilon.ini"_qs));
        QVERIFY(file.open(QIODevice::ReadOnly));
        settings = file.readAll();
    }
    settings.replace("Port=" + QByteArray::number(first.Port),
                     "Port=" + QByteArray::number(second.Port) +
                         "\r\nUser=vigilon\r\nPasswordFile=mqtt-password");
    WriteFile(FDir.filePath(u"Vigilon.ini"_qs), settings);
    QCOMPARE(::kill(pid_t(FDaemon.processId()), SIGHUP), 0);
    QVERIFY(atFirst.WaitForPayload("vigilon/status", "offline"));
    QVERIFY(atSecond.WaitForPayload("vigilon/status", "online"));
    QVERIFY(FDaemon.state() == QProcess::Running);
    FDaemon.terminate();
    QVERIFY(FDaemon.waitForFinished(5000));
    QCOMPARE(FDaemon.exitCode(), 0);
    FStderr += FDaemon.readAllStandardError();
    QVERIFY2(!FStderr.contains("s3cret"), FStderr.constData());
}

QTEST_GUILESS_MAIN(TestMqttDaemon)
#include "tst_MqttDaemon.moc"
