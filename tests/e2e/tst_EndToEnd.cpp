// linesim plays two-lines.txt to the real vigilon program through libcapi20
// on 127.0.0.1. vigilon runs from a folder of its own (its Vigilon.ini beside
// it) with a private HOME whose .capi20rc points at linesim, on Qt's
// offscreen platform. After the last message it gets SIGTERM, the normal way
// to end it, and the main log, the caller list file and Vigilon.ini must hold
// exactly what the calls imply.
//
// The calls (scenario seconds; linesim plays in real time):
//   1  incoming 0301234567 (known: Alice) -> MSN 5551 (known: Office),
//      answered at 2, AOC-D 2 then 3 units, cleared at 8 with AOC-E 4, cause 16
//   3  outgoing MSN 5552 -> 0897654321, both unknown, answered at 4,
//      cleared at 7 with AOC-E 6, cause 16
//   5  incoming 0401112233 -> 5552 while both lines are busy, given up at 6
//   10 incoming, number withheld -> 5551, not answered, cleared at 13, cause 19

#include "E2ESupport.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

using namespace e2e;

class TestEndToEnd : public QObject {
    Q_OBJECT
private slots:
    void scenarioReachesLogsCallerListAndSettings();
};

void TestEndToEnd::scenarioReachesLogsCallerListAndSettings() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString folder = dir.path();
    QVERIFY(QDir(folder).mkpath(QStringLiteral("home")));
    QVERIFY(QDir(folder).mkpath(QStringLiteral("runtime")));
    QVERIFY(QFile::copy(QStringLiteral(VIGILON_EXE), folder + QStringLiteral("/vigilon")));
    QFile::setPermissions(folder + QStringLiteral("/vigilon"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    const QString mainLog = folder + QStringLiteral("/main.log");
    const QString callerList = folder + QStringLiteral("/callers.txt");
    {
        QFile ini(folder + QStringLiteral("/Vigilon.ini"));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write("[Charge]\r\nChargedUnits=7\r\nChargeFactor=12\r\nChargeType=DM\r\n"
                  "[Logging]\r\nAutoSaveCallerList=1\r\nCallerListFile=" +
                  callerList.toUtf8() + "\r\nAutoSaveMainLog=1\r\nMainLogFile=" + mainLog.toUtf8() +
                  "\r\n[Misc]\r\nAutoAddUnknownNumbers=1\r\n"
                  "[Number-mapping]\r\n0301234567=Alice\r\n"
                  "[MSN-mapping]\r\n5551=Office\r\n");
        QFile log(mainLog);
        QVERIFY(log.open(QIODevice::WriteOnly));
        log.write("01/01/24 09:00:00 [1] Earlier run\r\n");
        QFile callers(callerList);
        QVERIFY(callers.open(QIODevice::WriteOnly));
        callers.write("01/01/24 09:00:00 From: Bob to: Office\r\n");
    }

    QProcess linesim;
    linesim.setProcessChannelMode(QProcess::MergedChannels);
    linesim.start(QStringLiteral(LINESIM_EXE),
                  {QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"),
                   QStringLiteral("--scenario"), QStringLiteral(E2E_SCENARIO)});
    QVERIFY(linesim.waitForStarted());
    QByteArray linesimOut;
    QVERIFY2(waitForOutput(linesim, "linesim: listening on 127.0.0.1:", 10000, linesimOut),
             linesimOut.constData());
    const QRegularExpression listening(
        QStringLiteral("linesim: listening on 127\\.0\\.0\\.1:(\\d+)"));
    const auto port = listening.match(QString::fromUtf8(linesimOut));
    QVERIFY(port.hasMatch());
    {
        QFile rc(folder + QStringLiteral("/home/.capi20rc"));
        QVERIFY(rc.open(QIODevice::WriteOnly));
        rc.write("REMOTE fritzbox 127.0.0.1 " + port.captured(1).toUtf8() + "\n");
    }

    QProcess vigilon;
    vigilon.setProcessChannelMode(QProcess::MergedChannels);
    vigilon.setWorkingDirectory(folder);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), folder + QStringLiteral("/home"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), folder + QStringLiteral("/runtime"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    vigilon.setProcessEnvironment(env);
    const QDate runDate = QDate::currentDate();
    QStringList command = privateShmPrefix();
    command << folder + QStringLiteral("/vigilon");
    if (command.size() == 1)
        qInfo("no private /dev/shm here; another libcapi20 client may disturb this run");
    vigilon.start(command.takeFirst(), command);
    QVERIFY(vigilon.waitForStarted());

    // Playback starts when vigilon switches the trace on.
    const bool finished = waitForOutput(linesim, "linesim: scenario finished", 60000, linesimOut);
    if (!finished)
        vigilon.kill();
    QVERIFY2(finished, (linesimOut + "\n--- vigilon:\n" + vigilon.readAll()).constData());
    // The last records are on their way through the socket and the hand-over.
    // The log files follow the calls within a second: once they hold the
    // last call's clearing, vigilon has handled every record that matters.
    QTRY_VERIFY_WITH_TIMEOUT(fileLineCount(mainLog) == 17 && fileLineCount(callerList) == 4, 20000);
    QCOMPARE(vigilon.state(), QProcess::Running);
    vigilon.terminate(); // SIGTERM: the normal shutdown
    QVERIFY(vigilon.waitForFinished(20000));
    const QByteArray vigilonOut = vigilon.readAll();
    QCOMPARE(vigilon.exitStatus(), QProcess::NormalExit);
    QVERIFY2(vigilon.exitCode() == 0, vigilonOut.constData());
    linesim.terminate();
    QVERIFY(linesim.waitForFinished(10000));

    const QString date = QLocale::system().toString(runDate, QLocale::ShortFormat);
    const QString nextDate = QLocale::system().toString(runDate.addDays(1), QLocale::ShortFormat);
    // Date and time texts may hold blanks ("16 Dec 2026"); the entry's own
    // text follows the time. Returns what follows the date, or a null string.
    auto afterDate = [&](const QString& line) {
        for (const QString& d : {date, nextDate})
            if (line.startsWith(d + QLatin1Char(' ')))
                return line.mid(d.size() + 1);
        return QString();
    };
    // A time of day in the long format: hours, minutes and seconds first.
    const QString timeText = QStringLiteral("\\d{1,2}:\\d\\d:\\d\\d\\S*(?: \\S+)??");

    // Main log: the earlier run's line, then this run's entries.
    bool crlf = false;
    const QList<QByteArray> log = crlfLines(mainLog, crlf);
    QVERIFY(crlf);
    const QList<QByteArray> expectedLog = {
        "[1] Incoming call for Office",
        "[1]   From Alice",
        "[1] Connected",
        "[2] Calling 0897654321",
        "[2]   Using 5552",
        "[2] Connected",
        "[2] Disconnected",
        "[2]   Duration: ~3",
        "[2]   Cause: Normal call clearing",
        "[1] Disconnected",
        "[1]   Duration: ~6",
        "[1]   Charge: 0,36 DM",
        "[1]   Cause: Normal call clearing",
        "[1] Incoming call for Office",
        "[1] Disconnected",
        "[1]   Cause: No answer from user (user alerted)",
    };
    QCOMPARE(log.size(), expectedLog.size() + 1);
    QCOMPARE(log[0], QByteArray("01/01/24 09:00:00 [1] Earlier run"));
    const QRegularExpression entry(QStringLiteral("^(") + timeText +
                                   QStringLiteral(") (\\[[12]\\] .*)$"));
    const QRegularExpression duration(
        QStringLiteral("^(\\[[12]\\]   Duration: )(\\d+):(\\d\\d):(\\d\\d)"));
    for (int i = 0; i < expectedLog.size(); ++i) {
        const auto m = entry.match(afterDate(QString::fromUtf8(log[i + 1])));
        QVERIFY2(m.hasMatch(), log[i + 1].constData());
        const QString text = m.captured(2);
        const QString want = QString::fromUtf8(expectedLog[i]);
        if (want.contains(QLatin1Char('~'))) {
            // An online time: the scenario's seconds, give or take one.
            const auto d = duration.match(text);
            QVERIFY2(d.hasMatch(), qPrintable(text));
            QCOMPARE(d.captured(2).toInt() % 12, 0);
            QCOMPARE(d.captured(3).toInt(), 0);
            const int seconds = want.section(QLatin1Char('~'), 1).toInt();
            QVERIFY2(qAbs(d.captured(4).toInt() - seconds) <= 1, qPrintable(text));
            QVERIFY(want.startsWith(d.captured(1)));
        } else {
            QCOMPARE(text, want);
        }
    }

    // Caller list file: the earlier line, then every incoming call of the
    // run, the one that found both lines busy included.
    const QList<QByteArray> callers = crlfLines(callerList, crlf);
    QVERIFY(crlf);
    const QStringList expectedCallers = {
        QStringLiteral("From: Alice to: Office"),
        QStringLiteral("From: 0401112233 to: 5552"),
        QStringLiteral("From:  to: Office"),
    };
    QCOMPARE(callers.size(), expectedCallers.size() + 1);
    QCOMPARE(callers[0], QByteArray("01/01/24 09:00:00 From: Bob to: Office"));
    const QRegularExpression callerEntry(QStringLiteral("^(") + timeText +
                                         QStringLiteral(") (From: .*)$"));
    for (int i = 0; i < expectedCallers.size(); ++i) {
        const auto m = callerEntry.match(afterDate(QString::fromUtf8(callers[i + 1])));
        QVERIFY2(m.hasMatch(), callers[i + 1].constData());
        QCOMPARE(m.captured(2), expectedCallers[i]);
    }

    // Settings: the total grew by the two end-of-call announcements (4 + 6);
    // the unknown numbers were added to their tables in order of first lookup.
    const auto ini = readIni(folder + QStringLiteral("/Vigilon.ini"));
    const TSection charge = section(ini, "Charge");
    QCOMPARE(value(charge, "ChargedUnits"), QByteArray("17"));
    QCOMPARE(value(charge, "ChargeFactor"), QByteArray("12"));
    QCOMPARE(value(charge, "ChargeType"), QByteArray("DM"));
    QCOMPARE(value(section(ini, "Misc"), "AutoAddUnknownNumbers"), QByteArray("1"));
    QCOMPARE(value(section(ini, "Logging"), "MainLogFile"), mainLog.toUtf8());
    QCOMPARE(value(section(ini, "DateTime"), "Century"), QByteArray("1900"));
    QCOMPARE(value(section(ini, "Sound"), "PlayFileOnIncomingCall"), QByteArray("0"));
    const TSection numbers = section(ini, "Number-mapping");
    const TSection expectedNumbers = {
        {"0301234567", "Alice"}, {"0897654321", "0897654321"}, {"0401112233", "0401112233"}};
    QCOMPARE(numbers, expectedNumbers);
    const TSection msns = section(ini, "MSN-mapping");
    const TSection expectedMsns = {{"5551", "Office"}, {"5552", "5552"}};
    QCOMPARE(msns, expectedMsns);
}

QTEST_GUILESS_MAIN(TestEndToEnd)
#include "tst_EndToEnd.moc"
