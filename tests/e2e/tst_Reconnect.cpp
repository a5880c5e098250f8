// The real vigilon losing and regaining its controller, against linesim on
// 127.0.0.1 through libcapi20, run as tst_Faults runs it (a folder of its
// own, a private HOME with a .capi20rc, Qt's offscreen platform):
//
// - the line drops every connection (also refusing new ones for a while),
//   or linesim is killed and started again on the same port, while a call
//   is connected: the call before, the call cut by the loss and the call
//   after it reach the main log, the caller list, the charge total and the
//   name tables as they should, with the loss and the return logged;
// - vigilon started while no controller listens, the controller coming 3 s
//   later: the first call is logged;
// - without a controller, vigilon sleeps (CPU over 8 s, printed) and
//   SIGTERM still ends it at once with its files written (time printed),
//   also while its attempt to connect hangs.

#include "ControllerSockets.h"
#include "E2ESupport.h"
#include "LineSimProcess.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QtTest>

using namespace e2e;

namespace {

const QByteArray LostEntry = "Link to the ISDN controller lost";
const QByteArray RestoredEntry = "Link to the ISDN controller restored";

// The settings the reconnect cases start from: a charge total, automatic
// logs and names, one known number and one known MSN.
QByteArray Settings(const TVigilonRun& run) {
    return "[Charge]\r\nChargedUnits=7\r\n[Logging]\r\nAutoSaveMainLog=1\r\nMainLogFile=" +
           run.App(QStringLiteral("main.log")).toUtf8() +
           "\r\nAutoSaveCallerList=1\r\nCallerListFile=" +
           run.App(QStringLiteral("callers.txt")).toUtf8() +
           "\r\n[Misc]\r\nAutoAddUnknownNumbers=1\r\n"
           "[Number-mapping]\r\n0304445566=Alice\r\n[MSN-mapping]\r\n5553=Office\r\n";
}

// The log entries of an answered incoming call from Number for MSN, both
// unknown, cleared by the network.
QStringList AnsweredCallEntries(const QString& number, const QString& msn) {
    return {QStringLiteral("[1] Incoming call for ") + msn,
            QStringLiteral("[1]   From ") + number,
            QStringLiteral("[1] Connected"),
            QStringLiteral("[1] Disconnected"),
            QStringLiteral("[1]   Duration: *"),
            QStringLiteral("[1]   Cause: Normal call clearing")};
}

// An unknown caller for an unknown MSN, answered, AOC-E 3 units at the end.
const QByteArray CallBefore = "10:00:00 call in from=0301112233 to=5551 ring=1 talk=2 aoce=3\n";
const QStringList CallBeforeEntries =
    AnsweredCallEntries(QStringLiteral("0301112233"), QStringLiteral("5551"));
// A call to Alice from Office, still connected when the link goes. Where
// the line plays its end later, that end reaches a vigilon that has closed
// the call already.
const QByteArray CallAtTheLoss = "10:00:05 call out from=5553 to=0304445566 ring=1 talk=600\n";
const QStringList CallAtTheLossEntries = {QStringLiteral("[1] Calling Alice"),
                                          QStringLiteral("[1]   Using Office"),
                                          QStringLiteral("[1] Connected")};
// After the loss: another unknown caller for another unknown MSN, AOC-E 4.
const QByteArray CallAfter = "10:00:11 call in from=0407778899 to=5552 ring=1 talk=3 aoce=4\n";
const QStringList CallAfterEntries =
    AnsweredCallEntries(QStringLiteral("0407778899"), QStringLiteral("5552"));

const QString EarlierRun = QStringLiteral("[1] Earlier run");

// Seconds from one time of day to another, across midnight.
int SecondsFrom(const QTime& from, const QTime& to) {
    const int span = from.secsTo(to);
    return span < -12 * 3600 ? span + 24 * 3600 : span > 12 * 3600 ? span - 24 * 3600 : span;
}

// The first entry of a log whose text is Text; an empty entry when none is.
TStampedEntry FindEntry(const QString& log, const QByteArray& text) {
    for (const TStampedEntry& entry : stampedEntriesOf(log))
        if (entry.Text == QString::fromUtf8(text))
            return entry;
    return {};
}

bool LogHolds(const QString& log, const QByteArray& text) {
    return !FindEntry(log, text).Text.isEmpty();
}

// The states of the connections process Pid holds to 127.0.0.1:Port.
QList<QByteArray> HeldConnections(qint64 pid, quint16 port) {
    const QSet<QByteArray> held = SocketInodes(pid);
    QList<QByteArray> states;
    for (const TTcpEntry& c : TcpConnectionsTo(pid, port))
        if (held.contains(c.Inode))
            states << c.State;
    return states;
}

} // namespace

class TestReconnect : public QObject {
    Q_OBJECT

    // SIGTERM, the normal end; false when it did not end normally within
    // 20 s. Took gets how long it took.
    static bool EndsNormally(TVigilonRun& run, qint64& took) {
        took = run.Terminate();
        return took >= 0 && run.Vigilon.exitStatus() == QProcess::NormalExit &&
               run.Vigilon.exitCode() == 0;
    }

private slots:
    void callsAroundALostLink_data();
    void callsAroundALostLink();
    void startsBeforeTheController();
    void sleepsWithoutTheControllerAndEndsAtOnce();
    void endsAtOnceWhileTheConnectHangs();
};

void TestReconnect::callsAroundALostLink_data() {
    // How the link goes: a scenario command of the line, or "restart" for
    // linesim killed and started again on the same port.
    QTest::addColumn<QByteArray>("Loss");
    QTest::newRow("line drops every connection") << QByteArray("drop");
    QTest::newRow("line drops and refuses for 2 s") << QByteArray("drop refuse=2");
    QTest::newRow("linesim killed and started again") << QByteArray("restart");
}

void TestReconnect::callsAroundALostLink() {
    QFETCH(QByteArray, Loss);
    const bool restart = Loss == "restart";
    TVigilonRun run;
    QVERIFY(run.Dir.isValid());
    const QString mainLog = run.App(QStringLiteral("main.log"));
    const QString callers = run.App(QStringLiteral("callers.txt"));
    writeAll(run.App(QStringLiteral("Vigilon.ini")), Settings(run));
    writeAll(mainLog, "01/01/24 09:00:00 [1] Earlier run\r\n");

    // The line holds after the call at the loss until an application
    // switches the trace on again: with the drop, vigilon after its
    // reconnect; without it, never (linesim is killed there).
    const QByteArray loss = restart ? QByteArray() : "10:00:10 " + Loss + "\n";
    QVERIFY(run.StartLineSim(CallBefore + CallAtTheLoss + loss + "10:00:10 wait trace\n" +
                                 (restart ? QByteArray() : CallAfter),
                             QStringLiteral("0")));
    QVERIFY(run.StartVigilon(run.App(QString())));

    const qint64 pid = run.Vigilon.processId();
    QElapsedTimer sinceLoss;
    if (restart) {
        // Killed once the call at the loss is connected.
        QTRY_VERIFY_WITH_TIMEOUT(entriesOf(mainLog).size() ==
                                     1 + CallBeforeEntries.size() + CallAtTheLossEntries.size(),
                                 30000);
        QVERIFY(HeldConnections(pid, run.Port).contains("01"));
        run.KillLineSim();
    } else {
        QVERIFY2(waitForOutput(run.LineSim, "linesim: dropping", 30000, run.LineSimOut),
                 run.LineSimOut.constData());
    }
    sinceLoss.start();
    const QTime lossTime = QTime::currentTime();
    // Vigilon lets go of the connections the controller closed (release)
    // within milliseconds; the figure is printed below. The bound is wide so
    // that a slow machine does not fail the run: once, on a loaded machine,
    // a closed connection was held for over 15 s (cause not found), so this
    // checks that it is let go at all...
    QTRY_VERIFY_WITH_TIMEOUT(!HeldConnections(pid, run.Port).contains("08"), 45000);
    const qint64 released = sinceLoss.elapsed();
    // ...and the log file follows within its save delay.
    QTRY_VERIFY2_WITH_TIMEOUT(LogHolds(mainLog, LostEntry),
                              qPrintable(entriesOf(mainLog).join(QLatin1Char('\n'))), 10000);
    qInfo("after the loss: connections released within %lld ms, the loss in the main log file "
          "within %lld ms (save delay included)",
          released, sinceLoss.elapsed());
    if (restart)
        QVERIFY(run.StartLineSim(CallAfter, QStringLiteral("0"), run.Port));
    QVERIFY2(run.ScenarioFinished(), run.LineSimOut.constData());

    const QStringList expectedLog =
        QStringList{EarlierRun} + CallBeforeEntries + CallAtTheLossEntries +
        QStringList{QString::fromUtf8(LostEntry),
                    QStringLiteral("[1] End of call not seen: link lost"),
                    QString::fromUtf8(RestoredEntry)} +
        CallAfterEntries;
    QTRY_COMPARE_WITH_TIMEOUT(entriesOf(mainLog), expectedLog, 20000);
    qint64 took = 0;
    QVERIFY2(EndsNormally(run, took), run.Vigilon.readAllStandardError().constData());

    // Every entry of the calls, the loss and the return in order; the call
    // cut by the loss not shown as cleared.
    QCOMPARE(entriesOf(mainLog), expectedLog);
    // The loss and the return with the time they happened at (the test may
    // see the loss a little late on a busy machine).
    const TStampedEntry lost = FindEntry(mainLog, LostEntry);
    const TStampedEntry restored = FindEntry(mainLog, RestoredEntry);
    QVERIFY(lost.Time.isValid() && restored.Time.isValid());
    const int lostAfter = SecondsFrom(lossTime, lost.Time);
    QVERIFY2(
        lostAfter >= -5 && lostAfter <= 5,
        qPrintable(lost.Time.toString() + QStringLiteral(" for a loss at ") + lossTime.toString()));
    const int down = SecondsFrom(lost.Time, restored.Time);
    QVERIFY2(down >= 0 && down <= 30, qPrintable(QString::number(down)));
    bool crlf = false;
    crlfLines(mainLog, crlf);
    QVERIFY(crlf);

    QCOMPARE(entriesOf(callers), (QStringList{QStringLiteral("From: 0301112233 to: 5551"),
                                              QStringLiteral("From: 0407778899 to: 5552")}));
    // The total counts the end-of-call units of both completed calls; the
    // unknown numbers and MSNs were added in the order they came.
    const auto ini = readIni(run.App(QStringLiteral("Vigilon.ini")));
    QCOMPARE(value(section(ini, "Charge"), "ChargedUnits"), QByteArray("14"));
    QCOMPARE(section(ini, "Number-mapping"), (TSection{{"0304445566", "Alice"},
                                                       {"0301112233", "0301112233"},
                                                       {"0407778899", "0407778899"}}));
    QCOMPARE(section(ini, "MSN-mapping"),
             (TSection{{"5553", "Office"}, {"5551", "5551"}, {"5552", "5552"}}));
}

void TestReconnect::startsBeforeTheController() {
    TVigilonRun run;
    QVERIFY(run.Dir.isValid());
    const QString mainLog = run.App(QStringLiteral("main.log"));
    writeAll(run.App(QStringLiteral("Vigilon.ini")), Settings(run));
    writeAll(mainLog, "01/01/24 09:00:00 [1] Earlier run\r\n");
    // A port where a controller served and is gone: nothing listens there.
    QVERIFY(run.StartLineSim(CallBefore, QStringLiteral("0")));
    run.KillLineSim();

    QVERIFY(run.StartVigilon(run.App(QString())));
    QElapsedTimer sinceStart;
    sinceStart.start();
    // The controller starts at T+3 s; vigilon keeps running meanwhile.
    QVERIFY2(!run.Vigilon.waitForFinished(int(qMax<qint64>(1, 3000 - sinceStart.elapsed()))),
             run.Vigilon.readAllStandardError().constData());
    QVERIFY(run.StartLineSim(CallBefore, QStringLiteral("0"), run.Port));
    QVERIFY2(run.ScenarioFinished(), run.LineSimOut.constData());
    qInfo("the call was played %lld ms after vigilon started", sinceStart.elapsed());

    // A start without a controller leaves the log as it always has: only
    // the tray tip says so.
    const QStringList expectedLog = QStringList{EarlierRun} + CallBeforeEntries;
    QTRY_COMPARE_WITH_TIMEOUT(entriesOf(mainLog), expectedLog, 20000);
    qint64 took = 0;
    QVERIFY2(EndsNormally(run, took), run.Vigilon.readAllStandardError().constData());
    QCOMPARE(entriesOf(mainLog), expectedLog);
    const auto ini = readIni(run.App(QStringLiteral("Vigilon.ini")));
    QCOMPARE(value(section(ini, "Charge"), "ChargedUnits"), QByteArray("10"));
    QCOMPARE(section(ini, "Number-mapping"),
             (TSection{{"0304445566", "Alice"}, {"0301112233", "0301112233"}}));
}

void TestReconnect::sleepsWithoutTheControllerAndEndsAtOnce() {
    TVigilonRun run;
    QVERIFY(run.Dir.isValid());
    const QString mainLog = run.App(QStringLiteral("main.log"));
    const QString settings = run.App(QStringLiteral("Vigilon.ini"));
    writeAll(settings, Settings(run));
    QVERIFY(run.StartLineSim(CallBefore, QStringLiteral("0")));
    QVERIFY(run.StartVigilon(run.App(QString())));
    QVERIFY2(run.ScenarioFinished(), run.LineSimOut.constData());
    QTRY_VERIFY_WITH_TIMEOUT(entriesOf(mainLog) == CallBeforeEntries &&
                                 readAll(settings).contains("ChargedUnits=10\r\n"),
                             10000);
    // The process measured is vigilon itself (the private /dev/shm prefix
    // execs it in place).
    const qint64 pid = run.Vigilon.processId();
    QCOMPARE(readAll(QStringLiteral("/proc/%1/comm").arg(pid)).trimmed(), QByteArray("vigilon"));

    run.KillLineSim();
    QTRY_VERIFY2_WITH_TIMEOUT(LogHolds(mainLog, LostEntry),
                              qPrintable(entriesOf(mainLog).join(QLatin1Char('\n'))), 10000);
    // Measured over 8 s without a controller: the refused attempts to
    // register again (after 1, 2 and 4 s), otherwise asleep. Vigilon must
    // not end meanwhile.
    const double before = ProcessCpuSeconds(pid);
    QVERIFY(before >= 0);
    QVERIFY(!run.Vigilon.waitForFinished(8000));
    const double used = ProcessCpuSeconds(pid) - before;
    qInfo("vigilon used %.3f s CPU in 8 s without a controller", used);
    QVERIFY2(used < 0.4, qPrintable(QString::number(used)));
    // Until the end of the run, the settings file holds what the calls
    // changed, not the whole record.
    QVERIFY(!readAll(settings).contains("Century="));

    qint64 took = 0;
    QVERIFY2(EndsNormally(run, took), run.Vigilon.readAllStandardError().constData());
    qInfo("vigilon ended %lld ms after SIGTERM during the outage", took);
    QVERIFY2(took <= ShutdownMilliseconds, qPrintable(QStringLiteral("%1 ms").arg(took)));
    QCOMPARE(entriesOf(mainLog), CallBeforeEntries + QStringList{QString::fromUtf8(LostEntry)});
    const auto ini = readIni(settings);
    QCOMPARE(value(section(ini, "Charge"), "ChargedUnits"), QByteArray("10"));
    QCOMPARE(value(section(ini, "DateTime"), "Century"), QByteArray("1900"));
    QCOMPARE(section(ini, "Number-mapping"),
             (TSection{{"0304445566", "Alice"}, {"0301112233", "0301112233"}}));
}

void TestReconnect::endsAtOnceWhileTheConnectHangs() {
    TBlackHole hole;
    QVERIFY(hole.Port() != 0);
    TVigilonRun run;
    QVERIFY(run.Dir.isValid());
    const QString mainLog = run.App(QStringLiteral("main.log"));
    const QString settings = run.App(QStringLiteral("Vigilon.ini"));
    writeAll(settings, Settings(run));
    writeAll(mainLog, "01/01/24 09:00:00 [1] Earlier run\r\n");
    run.WriteCapiRc(hole.Port());
    QVERIFY(run.StartVigilon(run.App(QString())));
    // Its registration is stuck in connect, as with a controller that does
    // not answer. SIGTERM follows as soon as the test sees that: vigilon may
    // still be waiting for that first attempt (at most half a second) before
    // it handles the signal, the worst case of a stop in mid-connect.
    QTRY_VERIFY_WITH_TIMEOUT(hole.Caught(run.Vigilon.processId()), 10000);

    qint64 took = 0;
    QVERIFY2(EndsNormally(run, took), run.Vigilon.readAllStandardError().constData());
    qInfo("vigilon ended %lld ms after SIGTERM while connecting", took);
    QVERIFY2(took <= ShutdownMilliseconds, qPrintable(QStringLiteral("%1 ms").arg(took)));
    QCOMPARE(entriesOf(mainLog), QStringList{EarlierRun});
    const auto ini = readIni(settings);
    QCOMPARE(value(section(ini, "Charge"), "ChargedUnits"), QByteArray("7"));
    QCOMPARE(value(section(ini, "DateTime"), "Century"), QByteArray("1900"));
}

QTEST_GUILESS_MAIN(TestReconnect)
#include "tst_Reconnect.moc"
