// Alertor as a program, through the real libcapi20 and linesim on 127.0.0.1.
#include "LineSimProcess.h"
#include "Scenario.h"

#include <QTcpServer>
#include <QtTest>

#include <csignal>

namespace {

// Alertor without a display: its boxes are lines on standard error.
void PrepareAlertor(QProcess& Alertor, const QString& Home) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), Home);
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    Alertor.setProcessEnvironment(env);
    Alertor.setProgram(TLineSimProcess::Program(QStringLiteral("alertor")));
}

QByteArray Hex16(uint16_t v) {
    return QByteArray(1, char(v & 0xFF)) + char(v >> 8);
}

QList<QByteArray> Names(const QList<TLineSimProcess::TReceived>& Messages) {
    QList<QByteArray> r;
    for (const auto& m : Messages)
        r << m.Name;
    return r;
}

} // namespace

class TestAlertorIntegration : public QObject {
    Q_OBJECT

private slots:
    void alertsEveryCallAndAnswersEveryDisconnect();
    void stopsCleanlyOnSignal_data();
    void stopsCleanlyOnSignal();
    void refusedRegistrationShowsOneBoxAndExitsZero();
    void lostConnectionStillStopsWithExitZero();
};

void TestAlertorIntegration::alertsEveryCallAndAnswersEveryDisconnect() {
    TLineSimProcess line;
    QVERIFY(line.Start({QStringLiteral("--scenario"), QStringLiteral(VIGILON_SAMPLE_DAY),
                        QStringLiteral("--speed"), QStringLiteral("0"), QStringLiteral("--start"),
                        QStringLiteral("listen")}));
    QProcess alertor;
    PrepareAlertor(alertor, line.Home());
    alertor.start();
    QVERIFY(alertor.waitForStarted(5000));
    QVERIFY(line.WaitFinished(20000));

    // The indications went out in scenario order, numbered 1, 2, ... for
    // this application: each answer repeats ApplID, number and PLCI.
    QFile file(QStringLiteral(VIGILON_SAMPLE_DAY));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QString error;
    const auto scenario = linesim::TScenario::Parse(file.readAll(), file.fileName(), error);
    QVERIFY2(scenario, qPrintable(error));
    QTRY_VERIFY(!line.Received().isEmpty());
    const int appl = line.Received().first().ApplID;
    QList<QByteArray> expected;
    uint16_t number = 0;
    for (const auto& e : scenario->Events()) {
        if (e.Kind == linesim::TLineEvent::TKind::ConnectInd)
            expected << QByteArray::fromHex("0d00") + Hex16(uint16_t(appl)) +
                            QByteArray::fromHex("0180") + Hex16(++number) + Hex16(e.Plci) +
                            QByteArray::fromHex("000000");
        else if (e.Kind == linesim::TLineEvent::TKind::DisconnectInd)
            expected << QByteArray::fromHex("0c00") + Hex16(uint16_t(appl)) +
                            QByteArray::fromHex("0483") + Hex16(++number) + Hex16(e.Plci) +
                            QByteArray::fromHex("0000");
    }
    QVERIFY(expected.size() >= 10);
    auto answers = [&] {
        QList<QByteArray> r;
        for (const auto& m : line.Received())
            if (m.Name == "ALERT_REQ" || m.Name == "DISCONNECT_RESP")
                r << m.Message;
        return r;
    };
    QTRY_COMPARE_WITH_TIMEOUT(answers().size(), expected.size(), 10000);
    QCOMPARE(answers(), expected);

    alertor.terminate(); // SIGTERM
    QVERIFY(alertor.waitForFinished(10000));
    QCOMPARE(alertor.exitStatus(), QProcess::NormalExit);
    QCOMPARE(alertor.exitCode(), 0);
    // linesim records what it has read; the last messages may still be on their way.
    QTRY_COMPARE(Names(line.Received()).last(2), (QList<QByteArray>{"LISTEN_REQ", "RELEASE"}));
    const auto received = line.Received();
    QCOMPARE(Names(received).first(2), (QList<QByteArray>{"REGISTER", "LISTEN_REQ"}));
    QCOMPARE(received[received.size() - 2].Message.mid(16, 4), QByteArray(4, '\0'));
    QVERIFY(!line.StandardError().contains("without DISCONNECT_RESP"));
}

void TestAlertorIntegration::stopsCleanlyOnSignal_data() {
    QTest::addColumn<int>("Signal");
    QTest::newRow("SIGTERM") << SIGTERM;
    QTest::newRow("SIGINT") << SIGINT;
    QTest::newRow("SIGHUP") << SIGHUP;
}

void TestAlertorIntegration::stopsCleanlyOnSignal() {
    QFETCH(int, Signal);
    TLineSimProcess line;
    QVERIFY(line.Start({}));
    QProcess alertor;
    PrepareAlertor(alertor, line.Home());
    alertor.start();
    QVERIFY(alertor.waitForStarted(5000));
    QTRY_COMPARE(Names(line.Received()), (QList<QByteArray>{"REGISTER", "LISTEN_REQ"}));
    QCOMPARE(line.Received()[1].Message.mid(16, 4), QByteArray::fromHex("01000000"));
    ::kill(pid_t(alertor.processId()), Signal);
    QVERIFY(alertor.waitForFinished(10000));
    QCOMPARE(alertor.exitStatus(), QProcess::NormalExit);
    QCOMPARE(alertor.exitCode(), 0);
    QTRY_COMPARE(Names(line.Received()),
                 (QList<QByteArray>{"REGISTER", "LISTEN_REQ", "LISTEN_REQ", "RELEASE"}));
    QCOMPARE(line.Received()[2].Message.mid(16, 4), QByteArray(4, '\0'));
}

void TestAlertorIntegration::refusedRegistrationShowsOneBoxAndExitsZero() {
    // A port on which nothing listens.
    quint16 port = 0;
    {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        port = probe.serverPort();
    }
    TLineSimProcess home; // used only for its private HOME
    QVERIFY(home.WriteCapiRc(port));
    QProcess alertor;
    PrepareAlertor(alertor, home.Home());
    alertor.start();
    QVERIFY(alertor.waitForFinished(15000));
    QCOMPARE(alertor.exitStatus(), QProcess::NormalExit);
    QCOMPARE(alertor.exitCode(), 0);
    const QByteArray err = alertor.readAllStandardError();
    QCOMPARE(err.count("Fehler"), 1);
    QVERIFY2(err.split('\n').contains("Capi Error!: Fehler beim Registrieren"), err.constData());
}

void TestAlertorIntegration::lostConnectionStillStopsWithExitZero() {
    TLineSimProcess line;
    QVERIFY(line.Start({}));
    QProcess alertor;
    PrepareAlertor(alertor, line.Home());
    alertor.start();
    QVERIFY(alertor.waitForStarted(5000));
    QTRY_COMPARE(Names(line.Received()).size(), 2);
    line.Stop(); // the line goes away under Alertor
    QTest::qWait(300);
    QCOMPARE(alertor.state(), QProcess::Running);
    alertor.terminate();
    QVERIFY(alertor.waitForFinished(10000));
    // The stopping LISTEN_REQ and the release fail on the dead connection,
    // silently: no SIGPIPE, exit code 0.
    QCOMPARE(alertor.exitStatus(), QProcess::NormalExit);
    QCOMPARE(alertor.exitCode(), 0);
}

QTEST_GUILESS_MAIN(TestAlertorIntegration)
#include "tst_AlertorIntegration.moc"
