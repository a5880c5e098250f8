// What a controller that misbehaves does to the alertor program (our own
// client of the remote CAPI transport): each fault ends in a lost link told
// on standard error, a retry, and the call of a sane controller (linesim,
// started on the same port) alerted; Alertor runs throughout and ends
// normally.
#include "FakeController.h"
#include "LineSimProcess.h"

#include <QtTest>

namespace {

const QByteArray LostLine = "alertor: lost the connection to the ISDN controller; reconnecting";
const QByteArray RestoredLine = "alertor: connected to the ISDN controller; listening for calls";
const QByteArray NoConnectionLine = "alertor: no connection to the ISDN controller; connecting";
const QByteArray RegisterBox = "Capi Error!: Fehler beim Registrieren";

// Reads Alertor's standard error into Err until one of its lines is Line.
bool WaitForLine(TChildProcess& Alertor, QByteArray& Err, const QByteArray& Line,
                 int Milliseconds) {
    QDeadlineTimer deadline(Milliseconds);
    for (;;) {
        Err += Alertor.TakeError();
        if (Err.split('\n').contains(Line))
            return true;
        if (deadline.hasExpired())
            return false;
        Alertor.WaitReadable(50);
    }
}

} // namespace

class TestAlertorHostileController : public QObject {
    Q_OBJECT

private slots:
    void endsInALostLinkAndARetry_data();
    void endsInALostLinkAndARetry();
};

void TestAlertorHostileController::endsInALostLinkAndARetry_data() {
    QTest::addColumn<int>("Behaviour");
    // What Alertor writes first: the loss of a link that was up, or the box
    // of a first registration that failed (then "no connection").
    QTest::addColumn<QList<QByteArray>>("FirstLines");
    QTest::addColumn<QByteArray>("Report"); // what the one report says, empty for none
    using B = TFakeController::TBehaviour;
    QTest::newRow("oversized frame 80 FF FF + 80 KB")
        << int(B::OversizedFrame) << QList<QByteArray>{LostLine}
        << QByteArray("sent a frame of 65535 bytes");
    QTest::newRow("random bytes") << int(B::RandomBytes) << QList<QByteArray>{LostLine}
                                  << QByteArray("sent a frame of type 0x5A");
    QTest::newRow("never answers the registration")
        << int(B::SilentRegister) << QList<QByteArray>{RegisterBox, NoConnectionLine}
        << QByteArray("did not answer the registration within");
    QTest::newRow("never confirms the LISTEN_REQ")
        << int(B::SilentOpening) << QList<QByteArray>{RegisterBox, NoConnectionLine}
        << QByteArray("did not confirm the first request within");
    QTest::newRow("closes in mid-frame")
        << int(B::ClosesMidFrame) << QList<QByteArray>{LostLine} << QByteArray();
}

void TestAlertorHostileController::endsInALostLinkAndARetry() {
    QFETCH(int, Behaviour);
    QFETCH(QList<QByteArray>, FirstLines);
    QFETCH(QByteArray, Report);
    TFakeController fake{TFakeController::TBehaviour(Behaviour)};
    const quint16 port = fake.Port();
    QVERIFY(port != 0);
    TLineSimProcess line;
    QVERIFY(line.WriteCapiRc(port));

    TChildProcess alertor;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), line.Home());
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // Half a second for every answer instead of ten.
    env.insert(QStringLiteral("VIGILON_CAPI_ANSWER_MS"), QStringLiteral("500"));
    QVERIFY(
        alertor.Start(TLineSimProcess::Program(QStringLiteral("alertor")), {}, env.toStringList()));
    QByteArray err;
    for (const QByteArray& first : FirstLines)
        QVERIFY2(WaitForLine(alertor, err, first, 10000), err.constData());
    QVERIFY(fake.Played());
    QVERIFY(alertor.Running());
    fake.Close();

    // A sane controller on the same port with one call: Alertor listens
    // again and alerts it.
    const QString path = line.Home() + QStringLiteral("/call.txt");
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("08:00:00 call in from=0301234567 to=5551001 ring=2 missed\n");
    }
    QVERIFY(line.Start({QStringLiteral("--scenario"), path, QStringLiteral("--speed"),
                        QStringLiteral("0"), QStringLiteral("--start"), QStringLiteral("listen")},
                       port));
    QVERIFY2(WaitForLine(alertor, err, RestoredLine, 20000), err.constData());
    auto alerts = [&line] {
        int n = 0;
        for (const auto& m : line.Received())
            n += m.Name == "ALERT_REQ";
        return n;
    };
    QTRY_COMPARE_WITH_TIMEOUT(alerts(), 1, 10000);
    QCOMPARE(fake.Connections(), 1);
    QVERIFY(alertor.Running());

    alertor.Terminate();
    QVERIFY(alertor.WaitFinished(10000));
    QVERIFY(alertor.NormalExit());
    QCOMPARE(alertor.ExitCode(), 0);
    err += alertor.TakeError();
    // The controller's fault is reported once; a closed connection is shown
    // by the link's lines alone.
    const QByteArray prefix =
        "alertor: the ISDN controller at 127.0.0.1:" + QByteArray::number(port) + ' ';
    QList<QByteArray> reports;
    for (const QByteArray& l : err.split('\n'))
        if (l.startsWith(prefix))
            reports << l;
    if (Report.isEmpty()) {
        QVERIFY2(reports.isEmpty(), err.constData());
    } else {
        QCOMPARE(reports.size(), 1);
        QVERIFY2(reports[0].contains(Report), err.constData());
    }
    QCOMPARE(err.split('\n').count(RestoredLine), 1);
}

QTEST_GUILESS_MAIN(TestAlertorHostileController)
#include "tst_AlertorHostileController.moc"
