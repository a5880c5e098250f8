// Faults that must lose nothing and hang nothing, tried on the real vigilon
// against linesim through libcapi20 on 127.0.0.1, as tst_EndToEnd runs it:
// vigilon from a folder of its own (its Vigilon.ini beside it), a private
// HOME with a .capi20rc, Qt's offscreen platform.
//
// - a main log in a folder that does not exist, then SIGTERM: the program
//   ends at once, the caller list and the settings are written, the failure
//   is said on standard error;
// - SIGKILL after a call, then a restart: the total and the logs are those of
//   that call, and the next run goes on from them;
// - relative log file names, started from another folder: the files are
//   beside the settings;
// - a settings file that cannot be written under a flood of unknown callers:
//   every call logged and listed, no crash, SIGTERM still ends it at once;
// - the network's call and ours with the same call reference value, one of
//   them with a charge whose amount overflows: two calls, each logged with
//   its own connect, clearing and cause, and the next call on its line.

#include "E2ESupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

using namespace e2e;

class TestFaults : public QObject {
    Q_OBJECT

    // SIGTERM ends the run at once and normally, and the failure of a write
    // at its end is said on standard error.
    static void EndsAtOnceSaying(TVigilonRun& run, const QString& failure) {
        const qint64 took = run.Terminate();
        qInfo("vigilon ended %lld ms after SIGTERM", took);
        QVERIFY2(took >= 0, "still running 20 s after SIGTERM");
        QVERIFY2(took <= ShutdownMilliseconds, qPrintable(QStringLiteral("%1 ms").arg(took)));
        QCOMPARE(run.Vigilon.exitStatus(), QProcess::NormalExit);
        QCOMPARE(run.Vigilon.exitCode(), 0);
        const QByteArray errors = run.Vigilon.readAllStandardError();
        QVERIFY2(errors.contains("Morvane Vigilon: " + failure.toUtf8() + "\n"),
                 errors.constData());
    }

private slots:
    void badLogPathThenSigterm();
    void sigkillAfterACallThenRestart();
    void relativeLogPathsFromAnotherFolder();
    void unwritableSettingsUnderAFloodOfUnknownCallers();
    void oneCallReferenceOfBothSidesAndAnOverflowingCharge();
};

void TestFaults::badLogPathThenSigterm() {
    TVigilonRun run;
    QVERIFY(run.Dir.isValid());
    const QString badLog = run.App(QStringLiteral("no-such-folder/main.log"));
    const QString callers = run.App(QStringLiteral("callers.txt"));
    writeAll(run.App(QStringLiteral("Vigilon.ini")),
             "[Charge]\r\nChargedUnits=100\r\n[Logging]\r\nAutoSaveMainLog=1\r\nMainLogFile=" +
                 badLog.toUtf8() +
                 "\r\nAutoSaveCallerList=1\r\nCallerListFile=" + callers.toUtf8() + "\r\n");
    QVERIFY(run.StartLineSim("10:00:00 call in from=0301234567 to=5551 ring=1 talk=2 aoce=5 "
                             "datetime=no\n",
                             QStringLiteral("0")));
    QVERIFY(run.StartVigilon(run.App(QString())));
    QVERIFY2(run.ScenarioFinished(), run.LineSimOut.constData());
    // The call is over once the caller list file has it and the total is in
    // the settings. Meanwhile the failing log has been reported in a box.
    QTRY_VERIFY_WITH_TIMEOUT(
        fileLineCount(callers) == 1 &&
            readAll(run.App(QStringLiteral("Vigilon.ini"))).contains("ChargedUnits=105\r\n"),
        10000);
    QCOMPARE(run.Vigilon.state(), QProcess::Running);

    EndsAtOnceSaying(run, QStringLiteral("Unable to write to ") + badLog);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(entriesOf(callers), QStringList{QStringLiteral("From: 0301234567 to: 5551")});
    const auto ini = readIni(run.App(QStringLiteral("Vigilon.ini")));
    QCOMPARE(value(section(ini, "Charge"), "ChargedUnits"), QByteArray("105"));
    QCOMPARE(value(section(ini, "Logging"), "MainLogFile"), badLog.toUtf8());
}

void TestFaults::sigkillAfterACallThenRestart() {
    TVigilonRun run;
    QVERIFY(run.Dir.isValid());
    const QString mainLog = run.App(QStringLiteral("main.log"));
    const QString callers = run.App(QStringLiteral("callers.txt"));
    writeAll(run.App(QStringLiteral("Vigilon.ini")),
             "[Charge]\r\nChargedUnits=7\r\nChargeFactor=12\r\nChargeType=DM\r\n"
             "[Logging]\r\nAutoSaveCallerList=1\r\nCallerListFile=" +
                 callers.toUtf8() + "\r\nAutoSaveMainLog=1\r\nMainLogFile=" + mainLog.toUtf8() +
                 "\r\n[Misc]\r\nAutoAddUnknownNumbers=1\r\n"
                 "[Number-mapping]\r\n0301234567=Alice\r\n");
    writeAll(mainLog, "01/01/24 09:00:00 [1] Earlier run\r\n");
    QVERIFY(run.StartLineSim("10:00:00 call in from=0301234567 to=5551 ring=1 talk=2 aocd=1 "
                             "aoce=4 datetime=no\n",
                             QStringLiteral("0")));
    QVERIFY(run.StartVigilon(run.App(QString())));
    QVERIFY2(run.ScenarioFinished(), run.LineSimOut.constData());
    // At most a few seconds after the call, the files hold it.
    const QStringList firstRun = {QStringLiteral("[1] Incoming call for 5551"),
                                  QStringLiteral("[1]   From Alice"),
                                  QStringLiteral("[1] Connected"),
                                  QStringLiteral("[1] Disconnected"),
                                  QStringLiteral("[1]   Duration: *"),
                                  QStringLiteral("[1]   Charge: 0,12 DM"),
                                  QStringLiteral("[1]   Cause: Normal call clearing")};
    QTRY_VERIFY_WITH_TIMEOUT(
        entriesOf(mainLog).size() == 1 + firstRun.size() &&
            readAll(run.App(QStringLiteral("Vigilon.ini"))).contains("ChargedUnits=11\r\n"),
        5000);
    run.Vigilon.kill();
    QVERIFY(run.Vigilon.waitForFinished(10000));
    QCOMPARE(run.Vigilon.exitStatus(), QProcess::CrashExit);

    QCOMPARE(entriesOf(mainLog), QStringList{QStringLiteral("[1] Earlier run")} + firstRun);
    QCOMPARE(entriesOf(callers), QStringList{QStringLiteral("From: Alice to: 5551")});
    auto ini = readIni(run.App(QStringLiteral("Vigilon.ini")));
    QCOMPARE(value(section(ini, "Charge"), "ChargedUnits"), QByteArray("11"));
    QCOMPARE(section(ini, "MSN-mapping"), (TSection{{"5551", "5551"}}));

    // The next run goes on from there.
    QVERIFY(run.StartLineSim("10:00:00 call out from=5551 to=0897654321 ring=1 talk=1 aoce=2 "
                             "datetime=no\n",
                             QStringLiteral("0")));
    QVERIFY(run.StartVigilon(run.App(QString())));
    QVERIFY2(run.ScenarioFinished(), run.LineSimOut.constData());
    const QStringList secondRun = {QStringLiteral("[1] Calling 0897654321"),
                                   QStringLiteral("[1]   Using 5551"),
                                   QStringLiteral("[1] Connected"),
                                   QStringLiteral("[1] Disconnected"),
                                   QStringLiteral("[1]   Duration: *"),
                                   QStringLiteral("[1]   Cause: Normal call clearing")};
    QTRY_VERIFY_WITH_TIMEOUT(entriesOf(mainLog).size() == 1 + firstRun.size() + secondRun.size(),
                             10000);
    const qint64 took = run.Terminate();
    QVERIFY(took >= 0);
    QCOMPARE(run.Vigilon.exitCode(), 0);
    QCOMPARE(entriesOf(mainLog),
             QStringList{QStringLiteral("[1] Earlier run")} + firstRun + secondRun);
    QCOMPARE(entriesOf(callers), QStringList{QStringLiteral("From: Alice to: 5551")});
    ini = readIni(run.App(QStringLiteral("Vigilon.ini")));
    QCOMPARE(value(section(ini, "Charge"), "ChargedUnits"), QByteArray("13"));
    QCOMPARE(section(ini, "Number-mapping"),
             (TSection{{"0301234567", "Alice"}, {"0897654321", "0897654321"}}));
}

void TestFaults::relativeLogPathsFromAnotherFolder() {
    TVigilonRun run;
    QVERIFY(run.Dir.isValid());
    QVERIFY(QDir(run.App(QString())).mkdir(QStringLiteral("lists")));
    writeAll(run.App(QStringLiteral("Vigilon.ini")),
             "[Logging]\r\nAutoSaveMainLog=1\r\nMainLogFile=main.log\r\n"
             "AutoSaveCallerList=1\r\nCallerListFile=lists/callers.txt\r\n");
    writeAll(run.App(QStringLiteral("main.log")), "01/01/24 09:00:00 [1] Earlier run\r\n");
    QVERIFY(run.StartLineSim("10:00:00 call in withheld to=5551 ring=1 missed cause=19\n",
                             QStringLiteral("0")));
    // Started as a desktop menu starts it: the current folder is HOME.
    QVERIFY(run.StartVigilon(run.Home()));
    QVERIFY2(run.ScenarioFinished(), run.LineSimOut.constData());
    const QStringList call = {QStringLiteral("[1] Incoming call for 5551"),
                              QStringLiteral("[1] Disconnected"),
                              QStringLiteral("[1]   Cause: No answer from user (user alerted)")};
    QTRY_VERIFY_WITH_TIMEOUT(fileLineCount(run.App(QStringLiteral("main.log"))) == 4, 10000);
    QVERIFY(run.Terminate() >= 0);
    QCOMPARE(run.Vigilon.exitCode(), 0);
    QCOMPARE(entriesOf(run.App(QStringLiteral("main.log"))),
             QStringList{QStringLiteral("[1] Earlier run")} + call);
    QCOMPARE(entriesOf(run.App(QStringLiteral("lists/callers.txt"))),
             QStringList{QStringLiteral("From:  to: 5551")});
    // None of them in the current folder.
    QVERIFY(!QFile::exists(run.Home() + QStringLiteral("/main.log")));
    QVERIFY(!QFile::exists(run.Home() + QStringLiteral("/lists")));
    // The settings keep the names as they were written.
    const auto ini = readIni(run.App(QStringLiteral("Vigilon.ini")));
    QCOMPARE(value(section(ini, "Logging"), "MainLogFile"), QByteArray("main.log"));
}

void TestFaults::unwritableSettingsUnderAFloodOfUnknownCallers() {
    if (geteuid() == 0 && QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
        QSKIP("root writes any file, and setpriv is missing to run vigilon as another user");
    TVigilonRun run;
    QVERIFY(run.Dir.isValid());
    const QString ini = run.App(QStringLiteral("Vigilon.ini"));
    writeAll(ini, "[Misc]\r\nAutoAddUnknownNumbers=1\r\n[Logging]\r\nAutoSaveMainLog=1\r\n"
                  "MainLogFile=main.log\r\nAutoSaveCallerList=1\r\nCallerListFile=callers.txt\r\n");
    const QByteArray iniBefore = readAll(ini);
    QVERIFY(QFile::setPermissions(ini, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    if (geteuid() == 0)
        for (const QString& path :
             {run.App(QString()), ini, run.Home(), run.Dir.path() + QStringLiteral("/runtime")})
            QVERIFY(::chown(QFile::encodeName(path).constData(), Nobody, Nobody) == 0);

    // One unknown caller after another, each giving up after a second.
    constexpr int Calls = 300;
    QByteArray scenario;
    QStringList expectedLog;
    QStringList expectedCallers;
    for (int call = 0; call < Calls; ++call) {
        const QTime at = QTime(10, 0).addSecs(2 * call);
        const QByteArray number = "0891" + QByteArray::number(100000 + call);
        scenario += at.toString(QStringLiteral("HH:mm:ss")).toUtf8() + " call in from=" + number +
                    " to=5551 ring=1 missed cause=19\n";
        expectedLog << QStringLiteral("[1] Incoming call for 5551")
                    << QStringLiteral("[1]   From ") + QString::fromUtf8(number)
                    << QStringLiteral("[1] Disconnected")
                    << QStringLiteral("[1]   Cause: No answer from user (user alerted)");
        expectedCallers << QStringLiteral("From: ") + QString::fromUtf8(number) +
                               QStringLiteral(" to: 5551");
    }
    QVERIFY(run.StartLineSim(scenario, QStringLiteral("0")));
    QVERIFY(run.StartVigilon(run.App(QString()), true));
    QVERIFY2(run.ScenarioFinished(), run.LineSimOut.constData());
    QTRY_VERIFY_WITH_TIMEOUT(fileLineCount(run.App(QStringLiteral("main.log"))) == 4 * Calls ||
                                 run.Vigilon.state() != QProcess::Running,
                             30000);
    QCOMPARE(run.Vigilon.state(), QProcess::Running);

    EndsAtOnceSaying(run, QStringLiteral("Unable to write to ") + ini);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(entriesOf(run.App(QStringLiteral("main.log"))), expectedLog);
    QCOMPARE(entriesOf(run.App(QStringLiteral("callers.txt"))), expectedCallers);
    QCOMPARE(readAll(ini), iniBefore);
}

QTEST_GUILESS_MAIN(TestFaults)
void TestFaults::oneCallReferenceOfBothSidesAndAnOverflowingCharge() {
    TVigilonRun run;
    QVERIFY(run.Dir.isValid());
    const QString mainLog = run.App(QStringLiteral("main.log"));
    writeAll(run.App(QStringLiteral("Vigilon.ini")),
             "[Logging]\r\nAutoSaveMainLog=1\r\nMainLogFile=main.log\r\n");
    // Call reference 1 chosen by the network (incoming, flag 0 in its own
    // messages) and by us (outgoing, flag 0 in ours). The network's call is
    // announced 2^31-1 units: its amount does not fit.
    const QByteArray scenario =
        "10:00:00 record 02 01 08 01 01 05 18 01 89 6C 0C 01 83 30 33 30 31 32 33 34 35 36 37 "
        "70 05 81 35 35 35 31\n"
        "10:00:01 record 02 02 08 01 01 05 A1 18 01 83 6C 05 81 35 35 35 32 "
        "70 0B 81 30 38 39 37 36 35 34 33 32 31\n"
        "10:00:02 record 02 02 08 01 81 07\n"
        "10:00:03 record 02 01 08 01 81 07\n"
        "10:00:04 record 02 01 08 01 01 62 1C 16 91 A1 13 02 02 00 01 02 01 22 30 0A A1 08 30 06 "
        "02 04 7F FF FF FF\n"
        // We clear ours.
        "10:00:06 record 02 02 08 01 01 45 08 02 80 90\n"
        "10:00:06.100 record 02 01 08 01 81 4D\n"
        "10:00:06.200 record 02 02 08 01 01 5A\n"
        // The network clears its own.
        "10:00:08 record 02 01 08 01 01 45 08 02 82 9F\n"
        "10:00:08.100 record 02 02 08 01 81 4D 08 02 80 9F\n"
        "10:00:08.200 record 02 01 08 01 01 5A\n"
        "10:00:10 call in from=0409876543 to=5551 ring=1 talk=1 datetime=no\n";
    QVERIFY(run.StartLineSim(scenario, QStringLiteral("0")));
    QVERIFY(run.StartVigilon(run.App(QString())));
    QVERIFY2(run.ScenarioFinished(), run.LineSimOut.constData());
    const QStringList expected = {QStringLiteral("[1] Incoming call for 5551"),
                                  QStringLiteral("[1]   From 0301234567"),
                                  QStringLiteral("[2] Calling 0897654321"),
                                  QStringLiteral("[2]   Using 5552"),
                                  QStringLiteral("[1] Connected"),
                                  QStringLiteral("[2] Connected"),
                                  QStringLiteral("[2] Disconnected"),
                                  QStringLiteral("[2]   Duration: *"),
                                  QStringLiteral("[2]   Cause: Normal call clearing"),
                                  QStringLiteral("[1] Disconnected"),
                                  QStringLiteral("[1]   Duration: *"),
                                  QStringLiteral("[1]   Cause: Normal, unspecified"),
                                  QStringLiteral("[1] Incoming call for 5551"),
                                  QStringLiteral("[1]   From 0409876543"),
                                  QStringLiteral("[1] Connected"),
                                  QStringLiteral("[1] Disconnected"),
                                  QStringLiteral("[1]   Duration: *"),
                                  QStringLiteral("[1]   Cause: Normal call clearing")};
    QTRY_VERIFY_WITH_TIMEOUT(fileLineCount(mainLog) >= expected.size(), 10000);
    QCOMPARE(run.Vigilon.state(), QProcess::Running);
    QVERIFY(run.Terminate() >= 0);
    QCOMPARE(run.Vigilon.exitCode(), 0);
    QCOMPARE(entriesOf(mainLog), expected);
}

#include "tst_Faults.moc"
