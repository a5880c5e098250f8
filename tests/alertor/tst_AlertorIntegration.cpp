// Alertor as a program, through the real libcapi20 and linesim on 127.0.0.1.
#include "ControllerSockets.h"
#include "LineSimProcess.h"
#include "Scenario.h"

#include <QDir>
#include <QTcpServer>
#include <QtTest>

#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Starts Alertor without a display: its boxes are lines on standard error.
bool StartAlertor(TChildProcess& Alertor, const QString& Home) {
    // The child starts from the test's own environment, so variables such as the library search
    // path stay in force. Only HOME and the display settings are changed, and HOME has to be the
    // directory of the TLineSimProcess whose controller Alertor is to find.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), Home);
    // Both display variables go, so that neither X11 nor Wayland is within reach of the child, and
    // the offscreen platform lets Qt start without them.
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return Alertor.Start(TLineSimProcess::Program(QStringLiteral("alertor")), {},
                         env.toStringList());
}

// Low byte first, as CAPI messages carry their words: 0x0102 becomes the bytes 02 01.
QByteArray Hex16(uint16_t v) {
    return QByteArray(1, char(v & 0xFF)) + char(v >> 8);
}

// Keeps order and duplicates, so the tests can compare the whole course of a connection and notice
// a message too many as well as one missing.
QList<QByteArray> Names(const QList<TLineSimProcess::TReceived>& Messages) {
    QList<QByteArray> r;
    for (const auto& m : Messages)
        r << m.Name;
    return r;
}

// Alertor's lines when it loses the controller and when it has it again.
const QByteArray LostLine = "alertor: lost the connection to the ISDN controller; reconnecting";
const QByteArray RestoredLine = "alertor: connected to the ISDN controller; listening for calls";

// Reads Alertor's standard error into Err until it holds Count lines equal
// to Line.
bool WaitForLines(TChildProcess& Alertor, QByteArray& Err, const QByteArray& Line, int Count,
                  int Milliseconds) {
    // Err belongs to the caller and grows over several calls, so Count is the total since Err was
    // empty, not the number of new lines. A test that waits for one line and later for another
    // must pass the same Err, or lines read earlier are lost to it.
    QDeadlineTimer deadline(Milliseconds);
    for (;;) {
        Err += Alertor.TakeError();
        // Whole lines are compared: a line that has arrived only in part does not count until a
        // later read completes it. The check comes before the deadline test, so output that
        // arrives during the last wait is still looked at.
        if (Err.split('\n').count(Line) >= Count)
            return true;
        if (deadline.hasExpired())
            return false;
        // Waits in short slices, so the deadline is looked at again even when Alertor writes
        // nothing.
        Alertor.WaitReadable(50);
    }
}

// The answers Alertor owes for the indications of Events, sent on a
// connection registered as ApplID: linesim numbers each connection's
// indications from 1.
QList<QByteArray> ExpectedAnswers(const std::vector<linesim::TLineEvent>& Events, uint16_t ApplID) {
    QList<QByteArray> expected;
    // One counter serves both kinds of indication, because both kinds share the numbering of the
    // connection. A single call gives CONNECT_IND number 1, answered by an ALERT_REQ with 1, then
    // DISCONNECT_IND number 2, answered by a DISCONNECT_RESP with 2. Events of other kinds neither
    // advance it nor expect an answer.
    uint16_t number = 0;
    for (const auto& e : Events) {
        // ALERT_REQ, command 01 80, is 13 bytes long (0d 00): length, ApplID, command and number
        // take 8, the PLCI 4 and an empty additional info 1. Hex16 writes the low half of the
        // PLCI, so the three closing zeros are its high half and the empty structure.
        if (e.Kind == linesim::TLineEvent::TKind::ConnectInd)
            expected << QByteArray::fromHex("0d00") + Hex16(ApplID) + QByteArray::fromHex("0180") +
                            Hex16(++number) + Hex16(e.Plci) + QByteArray::fromHex("000000");
        else if (e.Kind == linesim::TLineEvent::TKind::DisconnectInd)
            expected << QByteArray::fromHex("0c00") + Hex16(ApplID) + QByteArray::fromHex("0483") +
                            Hex16(++number) + Hex16(e.Plci) + QByteArray::fromHex("0000");
    }
    return expected;
}

// The answers linesim received, per registration (in the order of the
// REGISTER lines), with the ApplID of each.
struct TSession {
    // Taken from the REGISTER entry that opens the session; ExpectedAnswers needs it, since each
    // answer repeats it.
    uint16_t ApplID = 0;
    // Every message of the session, beginning with REGISTER itself.
    QList<QByteArray> Names;
    // The raw bytes of the ALERT_REQ and DISCONNECT_RESP messages alone, in the order received.
    QList<QByteArray> Answers;
};
QList<TSession> Sessions(const QList<TLineSimProcess::TReceived>& Messages) {
    QList<TSession> r;
    for (const auto& m : Messages) {
        if (m.Name == "REGISTER")
            r.append({uint16_t(m.ApplID), {}, {}});
        // Messages before the first REGISTER belong to no session and are passed over; last()
        // below must not be called on an empty list.
        if (r.isEmpty())
            continue;
        r.last().Names << m.Name;
        if (m.Name == "ALERT_REQ" || m.Name == "DISCONNECT_RESP")
            r.last().Answers << m.Message;
    }
    return r;
}

} // namespace

// Each test starts its own linesim and its own Alertor, so no state passes from one test to the
// next. The common pattern is to wait for a state in linesim's record or in Alertor's error
// output, act on it, then check the messages, the lines and the exit.
class TestAlertorIntegration : public QObject {
    Q_OBJECT

private slots:
    void alertsEveryCallAndAnswersEveryDisconnect();
    // Qt Test calls the slot ending in _data first and then runs the slot of the same name once
    // per row, so the two names must stay in step.
    void stopsCleanlyOnSignal_data();
    void stopsCleanlyOnSignal();
    void refusedRegistrationShowsOneBoxThenKeepsTrying();
    void lostConnectionStillStopsWithExitZero();
    void listensAgainAfterTheLineDrops();
    void listensAgainOnALineStartedAgain();
    void stopsWithinTwoSecondsDuringAnOutage_data();
    void stopsWithinTwoSecondsDuringAnOutage();
    void nearZeroCpuWhileDisconnected();
};

void TestAlertorIntegration::alertsEveryCallAndAnswersEveryDisconnect() {
    TLineSimProcess line;
    QVERIFY(line.Start({QStringLiteral("--scenario"), QStringLiteral(VIGILON_SAMPLE_DAY),
                        QStringLiteral("--speed"), QStringLiteral("0"), QStringLiteral("--start"),
                        QStringLiteral("listen")}));
    TChildProcess alertor;
    QVERIFY(StartAlertor(alertor, line.Home()));
    // This waits for the scenario, not for the end of linesim: the messages Alertor sends when it
    // stops are still recorded afterwards.
    QVERIFY(line.WaitFinished(20000));

    // The indications went out in scenario order, numbered 1, 2, ... for
    // this application: each answer repeats ApplID, number and PLCI.
    QFile file(QStringLiteral(VIGILON_SAMPLE_DAY));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QString error;
    const auto scenario = linesim::TScenario::Parse(file.readAll(), file.fileName(), error);
    QVERIFY2(scenario, qPrintable(error));
    // first() needs an entry, so the test waits until one is recorded. The ApplID comes from the
    // record because the controller assigns it.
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
    // Keeps the comparison below from passing on next to nothing: with an empty list on both sides
    // it would hold without one call answered.
    QVERIFY(expected.size() >= 10);
    auto answers = [&] {
        QList<QByteArray> r;
        for (const auto& m : line.Received())
            if (m.Name == "ALERT_REQ" || m.Name == "DISCONNECT_RESP")
                r << m.Message;
        return r;
    };
    // Waits for the number of answers first, as they arrive one by one; the bytes and their order
    // are then compared once, with a readable difference on failure.
    QTRY_COMPARE_WITH_TIMEOUT(answers().size(), expected.size(), 10000);
    QCOMPARE(answers(), expected);

    alertor.Terminate(); // SIGTERM
    QVERIFY(alertor.WaitFinished(10000));
    QVERIFY(alertor.NormalExit());
    QCOMPARE(alertor.ExitCode(), 0);
    // linesim records what it has read; the last messages may still be on their way.
    QTRY_COMPARE(Names(line.Received()).last(2), (QList<QByteArray>{"LISTEN_REQ", "RELEASE"}));
    const auto received = line.Received();
    QCOMPARE(Names(received).first(2), (QList<QByteArray>{"REGISTER", "LISTEN_REQ"}));
    // In a LISTEN_REQ the CIP mask lies at offset 16, after 8 bytes of header, 4 of controller and
    // 4 of info mask. Four zero bytes mean that no calls are wanted any more, so Alertor stops
    // listening before it releases.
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
    TChildProcess alertor;
    QVERIFY(StartAlertor(alertor, line.Home()));
    // The signal may go out only once Alertor listens: the exact list of four messages below
    // counts on a finished opening.
    QTRY_COMPARE(Names(line.Received()), (QList<QByteArray>{"REGISTER", "LISTEN_REQ"}));
    // The CIP mask, low byte first, is 1: bit 0 asks for calls of any service.
    QCOMPARE(line.Received()[1].Message.mid(16, 4), QByteArray::fromHex("01000000"));
    alertor.Signal(Signal);
    QVERIFY(alertor.WaitFinished(10000));
    // Tells an exit of Alertor's own from a death by the signal, which is the default action for
    // all three signals.
    QVERIFY(alertor.NormalExit());
    QCOMPARE(alertor.ExitCode(), 0);
    QTRY_COMPARE(Names(line.Received()),
                 (QList<QByteArray>{"REGISTER", "LISTEN_REQ", "LISTEN_REQ", "RELEASE"}));
    QCOMPARE(line.Received()[2].Message.mid(16, 4), QByteArray(4, '\0'));
}

void TestAlertorIntegration::refusedRegistrationShowsOneBoxThenKeepsTrying() {
    // A port on which nothing listens.
    quint16 port = 0;
    {
        // Port 0 lets the system choose a free port. The probe closes at the end of the block,
        // after which connections to that port are refused.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        port = probe.serverPort();
    }
    TLineSimProcess line; // its private HOME points at the port
    QVERIFY(line.WriteCapiRc(port));
    TChildProcess alertor;
    QVERIFY(StartAlertor(alertor, line.Home()));
    QByteArray err;
    QVERIFY(WaitForLines(alertor, err, "Capi Error!: Fehler beim Registrieren", 1, 15000));
    // It goes on trying in the background; the controller appears.
    QVERIFY(alertor.Running());
    QVERIFY(line.Start({}, port));
    // linesim has recorded nothing of the refused attempts, since it was not running then; the
    // exact list therefore also shows that Alertor registers only once when an attempt succeeds.
    QTRY_COMPARE_WITH_TIMEOUT(Names(line.Received()), (QList<QByteArray>{"REGISTER", "LISTEN_REQ"}),
                              20000);
    QCOMPARE(line.Received()[1].Message.mid(16, 4), QByteArray::fromHex("01000000"));
    QVERIFY2(WaitForLines(alertor, err, RestoredLine, 1, 5000), err.constData());

    alertor.Terminate();
    QVERIFY(alertor.WaitFinished(10000));
    QVERIFY(alertor.NormalExit());
    QCOMPARE(alertor.ExitCode(), 0);
    err += alertor.TakeError();
    // One box, however many attempts it took; no line of a loss.
    QCOMPARE(err.count("Fehler"), 1);
    QVERIFY2(err.split('\n').contains("Capi Error!: Fehler beim Registrieren"), err.constData());
    // A loss is told only for a link that was up, and here none had been before linesim started.
    QCOMPARE(err.split('\n').count(LostLine), 0);
    QCOMPARE(err.split('\n').count(RestoredLine), 1);
}

void TestAlertorIntegration::lostConnectionStillStopsWithExitZero() {
    TLineSimProcess line;
    QVERIFY(line.Start({}));
    TChildProcess alertor;
    QVERIFY(StartAlertor(alertor, line.Home()));
    // REGISTER and LISTEN_REQ: the link is fully up before it is taken away.
    QTRY_COMPARE(Names(line.Received()).size(), 2);
    line.Stop(); // the line goes away under Alertor
    QTest::qWait(300);
    QVERIFY(alertor.Running());
    alertor.Terminate();
    QVERIFY(alertor.WaitFinished(10000));
    // The stopping LISTEN_REQ and the release fail on the dead connection,
    // silently: no SIGPIPE, exit code 0.
    QVERIFY(alertor.NormalExit());
    QCOMPARE(alertor.ExitCode(), 0);
}

void TestAlertorIntegration::listensAgainAfterTheLineDrops() {
    // A call, the line drops; once Alertor listens again a second call; the
    // line drops again and refuses connections for 2 s; a third call.
    const QByteArray text = "08:00:00 call in from=0301234567 to=5551001 ring=2 talk=5\n"
                            "08:00:30 drop\n"
                            "08:00:30 wait listen\n"
                            "08:00:31 call in from=040987654 to=5551002 ring=2 talk=5\n"
                            "08:01:00 drop refuse=2\n"
                            "08:01:00 wait listen\n"
                            "08:01:01 call in withheld to=5551001 ring=2 missed\n";
    QString error;
    const auto scenario = linesim::TScenario::Parse(text, QStringLiteral("drops.txt"), error);
    QVERIFY2(scenario, qPrintable(error));
    // The indications of each part between two drops.
    QList<std::vector<linesim::TLineEvent>> parts(1);
    for (const auto& e : scenario->Events()) {
        if (e.Kind == linesim::TLineEvent::TKind::Drop)
            parts.append(std::vector<linesim::TLineEvent>());
        else
            parts.last().push_back(e);
    }
    QCOMPARE(parts.size(), 3);

    TLineSimProcess line;
    const QString path = line.Home() + QStringLiteral("/drops.txt");
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(text);
    }
    // Ten times as fast: each drop comes 3 s after the call before it.
    QVERIFY(
        line.Start({QStringLiteral("--scenario"), path, QStringLiteral("--speed"),
                    QStringLiteral("10"), QStringLiteral("--start"), QStringLiteral("listen")}));
    TChildProcess alertor;
    QVERIFY(StartAlertor(alertor, line.Home()));
    QVERIFY(line.WaitFinished(60000));
    QList<TSession> sessions;
    // The record is read afresh at each poll. The size is tested first, so sessions[2] is not
    // touched before it exists; its two answers are the alert and the disconnect response of the
    // third call.
    QTRY_VERIFY_WITH_TIMEOUT((sessions = Sessions(line.Received())).size() == 3 &&
                                 sessions[2].Answers.size() == 2,
                             10000);

    // Each registration listened first, and answered its part's calls with
    // its own ApplID and numbers, byte for byte.
    for (int i = 0; i < 3; ++i) {
        // mid() gives a shorter list when there are fewer than two names, so a session that is cut
        // short fails the comparison instead of reading past the end.
        QCOMPARE(sessions[i].Names.mid(0, 2), (QList<QByteArray>{"REGISTER", "LISTEN_REQ"}));
        // Numbers start again at 1 in each part: the call of the second part is answered with 1
        // and 2, not with 3 and 4.
        QCOMPARE(sessions[i].Answers, ExpectedAnswers(parts[i], sessions[i].ApplID));
    }
    QCOMPARE(sessions[1].Answers.size(), 2); // an alert and a disconnect response

    QByteArray err;
    // Two lines for three registrations: the first connection succeeded at once and is not
    // announced, only the returns are.
    QVERIFY2(WaitForLines(alertor, err, RestoredLine, 2, 5000), err.constData());
    alertor.Terminate();
    QVERIFY(alertor.WaitFinished(10000));
    QCOMPARE(alertor.ExitCode(), 0);
    err += alertor.TakeError();
    // One line per loss and one per return: none per attempt.
    const QList<QByteArray> lines = err.split('\n');
    QCOMPARE(lines.count(LostLine), 2);
    QCOMPARE(lines.count(RestoredLine), 2);
    QVERIFY(lines.indexOf(LostLine) < lines.indexOf(RestoredLine));
    QCOMPARE(err.count("Fehler"), 0);
}

void TestAlertorIntegration::listensAgainOnALineStartedAgain() {
    TLineSimProcess line;
    const QString first = line.Home() + QStringLiteral("/first.txt");
    const QString second = line.Home() + QStringLiteral("/second.txt");
    {
        // Both files are closed at the end of this block, which writes out their buffers before
        // linesim reads them.
        QFile a(first), b(second);
        QVERIFY(a.open(QIODevice::WriteOnly) && b.open(QIODevice::WriteOnly));
        a.write("08:00:00 call in from=0301234567 to=5551001 ring=2 missed\n");
        b.write("08:00:00 call in from=040987654 to=5551002 ring=1 talk=2\n");
    }
    QVERIFY(line.Start({QStringLiteral("--scenario"), first, QStringLiteral("--speed"),
                        QStringLiteral("0"), QStringLiteral("--start"), QStringLiteral("listen")}));
    // Kept before the kill, because Alertor goes on trying the port it was given at its start and
    // the second linesim has to appear there.
    const quint16 port = line.Port();
    TChildProcess alertor;
    QVERIFY(StartAlertor(alertor, line.Home()));
    // The first call is answered to its end before the kill, so nothing of it is left open for the
    // second line.
    QTRY_COMPARE_WITH_TIMEOUT(Names(line.Received()).count("DISCONNECT_RESP"), 1, 10000);

    // The controller crashes and comes back on the same port.
    line.Kill();
    QByteArray err;
    // The loss has to be seen before the line returns, so that the second scenario meets a new
    // registration.
    QVERIFY2(WaitForLines(alertor, err, LostLine, 1, 10000), err.constData());
    QVERIFY(line.Start({QStringLiteral("--scenario"), second, QStringLiteral("--speed"),
                        QStringLiteral("0"), QStringLiteral("--start"), QStringLiteral("listen")},
                       port));
    QVERIFY(line.WaitFinished(20000));
    QList<TSession> sessions;
    // One session, not two: the record now holds the messages of the second linesim alone.
    QTRY_VERIFY_WITH_TIMEOUT((sessions = Sessions(line.Received())).size() == 1 &&
                                 sessions[0].Answers.size() == 2,
                             10000);
    QCOMPARE(sessions[0].Names.mid(0, 2), (QList<QByteArray>{"REGISTER", "LISTEN_REQ"}));
    QFile file(second);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QString error;
    const auto scenario = linesim::TScenario::Parse(file.readAll(), second, error);
    QVERIFY2(scenario, qPrintable(error));
    QCOMPARE(sessions[0].Answers, ExpectedAnswers(scenario->Events(), sessions[0].ApplID));
    QVERIFY2(WaitForLines(alertor, err, RestoredLine, 1, 5000), err.constData());
    alertor.Terminate();
    QVERIFY(alertor.WaitFinished(10000));
    QCOMPARE(alertor.ExitCode(), 0);
}

void TestAlertorIntegration::stopsWithinTwoSecondsDuringAnOutage_data() {
    QTest::addColumn<bool>("Hangs");
    QTest::newRow("controller gone") << false;
    QTest::newRow("registration hangs in connect") << true;
}

void TestAlertorIntegration::stopsWithinTwoSecondsDuringAnOutage() {
    QFETCH(bool, Hangs);
    TLineSimProcess line;
    // Used in the second row only; in that row linesim is not started and line merely provides the
    // HOME with the configuration.
    TBlackHole hole;
    TChildProcess alertor;
    QByteArray err;
    if (Hangs) {
        QVERIFY(hole.Port() != 0);
        QVERIFY(line.WriteCapiRc(hole.Port()));
        QVERIFY(StartAlertor(alertor, line.Home()));
        // SIGTERM must arrive while the attempt is hanging, so the test waits until the hole
        // reports one from this very process.
        QTRY_VERIFY_WITH_TIMEOUT(hole.Caught(alertor.Pid()), 10000);
    } else {
        QVERIFY(line.Start({}));
        QVERIFY(StartAlertor(alertor, line.Home()));
        QTRY_COMPARE(Names(line.Received()), (QList<QByteArray>{"REGISTER", "LISTEN_REQ"}));
        line.Kill();
        QVERIFY2(WaitForLines(alertor, err, LostLine, 1, 10000), err.constData());
    }
    QElapsedTimer clock;
    clock.start();
    alertor.Terminate();
    // Waits longer than the two seconds allowed, so that a slow exit is measured and its time
    // appears in the failure message.
    QVERIFY(alertor.WaitFinished(10000));
    qInfo("exited %lld ms after SIGTERM", clock.elapsed());
    QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(alertor.NormalExit());
    QCOMPARE(alertor.ExitCode(), 0);
}

void TestAlertorIntegration::nearZeroCpuWhileDisconnected() {
    TLineSimProcess line;
    QVERIFY(line.Start({}));
    TChildProcess alertor;
    QVERIFY(StartAlertor(alertor, line.Home()));
    QTRY_COMPARE(Names(line.Received()), (QList<QByteArray>{"REGISTER", "LISTEN_REQ"}));
    line.Kill();
    QByteArray err;
    QVERIFY2(WaitForLines(alertor, err, LostLine, 1, 10000), err.constData());
    // Eight seconds without a controller: the refused attempts after 1, 2
    // and 4 s, otherwise asleep.
    const double before = ProcessCpuSeconds(alertor.Pid());
    QTest::qWait(8000);
    const double used = ProcessCpuSeconds(alertor.Pid()) - before;
    qInfo("alertor used %.3f s CPU in 8 s without a controller", used);
    QVERIFY(before >= 0);
    // 0.4 s in 8 s is 5 percent of one processor, far below what a loop without pauses would use.
    QVERIFY2(used < 0.4, qPrintable(QString::number(used)));
    QVERIFY(alertor.Running());
    alertor.Terminate();
    QVERIFY(alertor.WaitFinished(10000));
    err += alertor.TakeError();
    // The attempts refused during the wait add no further line.
    QCOMPARE(err.split('\n').count(LostLine), 1);
}

// The test itself needs no display, as Alertor runs in a process of its own. The moc file is
// included below because the class with Q_OBJECT is declared in a source file, not in a header.
QTEST_GUILESS_MAIN(TestAlertorIntegration)
#include "tst_AlertorIntegration.moc"
