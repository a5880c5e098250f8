// A crash soon after a call loses nothing of it, however long the history:
// the real vigilon against linesim (as tst_EndToEnd runs it), with a main log
// of 1,000,000 lines, is killed (SIGKILL) 1.5 s after the end of a call; the
// main log, the caller list and the charge total in the settings hold that
// call, after every line they held before.
//
// linesim plays in real time: a first call shows that vigilon has loaded its
// lists and is following the line (its lines reach the main log file), then
// the second call ends the scenario, and the kill comes 1.5 s after that.

#include "E2ESupport.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QtTest>

using namespace e2e;

class TestDurableSaves : public QObject {
    Q_OBJECT

private slots:
    void sigkillSoonAfterACallKeepsIt_data();
    void sigkillSoonAfterACallKeepsIt();
};

namespace {

constexpr qint64 KillAfterMilliseconds = 1500;
const QByteArray HistoryLine = "01/01/24 09:00:00 [1]   Cause: Normal call clearing";

// Count lines of the main log as a long life leaves them, with the given line end.
void writeHistory(const QString& path, qsizetype count, const QByteArray& end) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(path));
    const QByteArray line = HistoryLine + end;
    QByteArray block;
    for (int i = 0; i < 1000; ++i)
        block += line;
    for (qsizetype i = 0; i < count; i += 1000)
        file.write(block.constData(), line.size() * std::min<qsizetype>(1000, count - i));
}

// The lines of the file at Path after its first Offset bytes; reads only those.
qsizetype linesAfter(const QString& path, qint64 offset) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() < offset || !file.seek(offset))
        return 0;
    return file.readAll().count('\n');
}

} // namespace

void TestDurableSaves::sigkillSoonAfterACallKeepsIt_data() {
    QTest::addColumn<qsizetype>("history");
    QTest::addColumn<QByteArray>("lineEnd");
    QTest::newRow("empty files") << qsizetype(0) << QByteArray("\r\n");
    QTest::newRow("1,000,000 lines") << qsizetype(1000000) << QByteArray("\r\n");
    // Read with other line ends, the log is written whole once, at the
    // first call; the second is appended.
    QTest::newRow("1,000,000 lines with LF ends") << qsizetype(1000000) << QByteArray("\n");
}

void TestDurableSaves::sigkillSoonAfterACallKeepsIt() {
    QFETCH(qsizetype, history);
    QFETCH(QByteArray, lineEnd);
    TVigilonRun run;
    QVERIFY(run.Dir.isValid());
    const QString mainLog = run.App(QStringLiteral("main.log"));
    const QString callers = run.App(QStringLiteral("callers.txt"));
    const QString ini = run.App(QStringLiteral("Vigilon.ini"));
    writeAll(ini, "[Charge]\r\nChargedUnits=7\r\nChargeFactor=12\r\nChargeType=DM\r\n"
                  "[Logging]\r\nAutoSaveCallerList=1\r\nCallerListFile=callers.txt\r\n"
                  "AutoSaveMainLog=1\r\nMainLogFile=main.log\r\n"
                  "[Number-mapping]\r\n0301234567=Alice\r\n0409876543=Bob\r\n");
    writeHistory(mainLog, history, lineEnd);
    writeHistory(callers, history / 4, lineEnd);

    // Playback starts when vigilon switches the trace on.
    QVERIFY(run.StartLineSim("10:00:00 call in from=0301234567 to=5551 ring=1 talk=1 aoce=1 "
                             "datetime=no\n"
                             "10:00:08 call in from=0409876543 to=5552 ring=1 talk=1 aocd=1 "
                             "aoce=4 datetime=no\n",
                             QStringLiteral("1")));
    QVERIFY(run.StartVigilon(run.App(QString())));
    const QStringList firstCall = {QStringLiteral("[1] Incoming call for 5551"),
                                   QStringLiteral("[1]   From Alice"),
                                   QStringLiteral("[1] Connected"),
                                   QStringLiteral("[1] Disconnected"),
                                   QStringLiteral("[1]   Duration: *"),
                                   QStringLiteral("[1]   Cause: Normal call clearing")};
    const QStringList secondCall = {QStringLiteral("[1] Incoming call for 5552"),
                                    QStringLiteral("[1]   From Bob"),
                                    QStringLiteral("[1] Connected"),
                                    QStringLiteral("[1] Disconnected"),
                                    QStringLiteral("[1]   Duration: *"),
                                    QStringLiteral("[1]   Charge: 0,12 DM"),
                                    QStringLiteral("[1]   Cause: Normal call clearing")};
    // Vigilon follows the line: the first call reaches its files.
    // (The history as saving leaves it: each line ended by CR LF.)
    const qint64 historyBytes = history * (HistoryLine.size() + 2);
    QTRY_VERIFY2_WITH_TIMEOUT(
        linesAfter(mainLog, historyBytes) == firstCall.size(),
        (run.LineSimOut + run.LineSim.readAll() + run.Vigilon.readAllStandardError()).constData(),
        15000);
    QVERIFY2(run.ScenarioFinished(), run.LineSimOut.constData());
    QElapsedTimer sinceCall;
    sinceCall.start();
    // The crash comes at a set time after the call: that time is what is tried.
    QTest::qWait(int(KillAfterMilliseconds));
    run.Vigilon.kill();
    QVERIFY(run.Vigilon.waitForFinished(10000));
    qInfo("killed %lld ms after the call", sinceCall.elapsed());
    QCOMPARE(run.Vigilon.exitStatus(), QProcess::CrashExit);

    bool crlf = false;
    const QList<QByteArray> lines = crlfLines(mainLog, crlf);
    QVERIFY(crlf);
    QCOMPARE(lines.size(), history + firstCall.size() + secondCall.size());
    const QStringList entries = entriesOf(mainLog);
    QCOMPARE(entries.mid(history), firstCall + secondCall);
    if (history > 0)
        QCOMPARE(lines.at(history - 1), HistoryLine);
    const QStringList listed = entriesOf(callers);
    QCOMPARE(listed.size(), history / 4 + 2);
    QCOMPARE(listed.mid(history / 4), (QStringList{QStringLiteral("From: Alice to: 5551"),
                                                   QStringLiteral("From: Bob to: 5552")}));
    QCOMPARE(value(section(readIni(ini), "Charge"), "ChargedUnits"), QByteArray("12"));
}

QTEST_GUILESS_MAIN(TestDurableSaves)
#include "tst_DurableSaves.moc"
