// The same calls through each source of calls, to the real vigilon program:
// linesim plays two-lines.txt as CAPI (through libcapi20), as a capture on a
// named pipe, as a capture command (linesim itself, started by vigilon, its
// capture on standard output) and as a router's call monitor. The main log,
// the caller list and the name tables must be the same, apart from what the
// call monitor cannot know (the cause and charge lines). Then each of the
// capture and the call monitor is lost and comes back: the log says so,
// naming the source, closes the busy call, and logs the call after the gap.

#include "E2ESupport.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <memory>

#include <sys/stat.h>

using namespace e2e;

namespace {

QByteArray Settings(const TVigilonRun& run, const QByteArray& source) {
    return "[Logging]\r\nAutoSaveMainLog=1\r\nMainLogFile=" +
           run.App(QStringLiteral("main.log")).toUtf8() +
           "\r\nAutoSaveCallerList=1\r\nCallerListFile=" +
           run.App(QStringLiteral("callers.txt")).toUtf8() +
           "\r\n[Misc]\r\nAutoAddUnknownNumbers=1\r\n"
           "[Number-mapping]\r\n0301234567=Alice\r\n[MSN-mapping]\r\n5551=Office\r\n" +
           source;
}

// The log entries without the lines only the D channel can give.
QStringList WithoutCausesAndCharges(const QStringList& entries) {
    QStringList kept;
    for (const QString& e : entries)
        if (!e.contains(QLatin1String("  Cause: ")) && !e.contains(QLatin1String("  Charge: ")))
            kept << e;
    return kept;
}

struct TResult {
    QStringList Log;
    QStringList Callers;
    TSection Numbers;
    TSection MSNs;
    QByteArray Debug;
};

// Starts linesim with Arguments; true once it printed Ready, with what it
// printed in Out.
bool StartLineSim(QProcess& LineSim, const QStringList& Arguments, const QByteArray& Ready,
                  QByteArray& Out) {
    LineSim.setProcessChannelMode(QProcess::MergedChannels);
    LineSim.start(QStringLiteral(LINESIM_EXE), Arguments);
    return LineSim.waitForStarted() && waitForOutput(LineSim, Ready, 10000, Out);
}

} // namespace

class TestSources : public QObject {
    Q_OBJECT

    // Runs vigilon with Source against the scenario until its main log holds
    // Entries entries (the earlier run's line not counted), then ends it.
    static bool RunUntil(TVigilonRun& run, qsizetype entries, TResult& result) {
        const QString log = run.App(QStringLiteral("main.log"));
        QElapsedTimer timer;
        timer.start();
        while (entriesOf(log).size() < entries && timer.elapsed() < 60000 &&
               run.Vigilon.state() == QProcess::Running)
            QTest::qWait(100);
        if (run.Terminate() < 0)
            return false;
        result.Log = entriesOf(log);
        result.Callers = entriesOf(run.App(QStringLiteral("callers.txt")));
        const auto ini = readIni(run.App(QStringLiteral("Vigilon.ini")));
        result.Numbers = section(ini, "Number-mapping");
        result.MSNs = section(ini, "MSN-mapping");
        return true;
    }

private slots:
    void sameCallsThroughEverySource();
    void lostAndRegained_data();
    void lostAndRegained();
    void floodThenARealCallThenSigterm();
};

void TestSources::sameCallsThroughEverySource() {
    const QString scenario = QStringLiteral(E2E_SCENARIO);
    const QStringList play = {QStringLiteral("--listen"),   QStringLiteral("127.0.0.1:0"),
                              QStringLiteral("--scenario"), scenario,
                              QStringLiteral("--speed"),    QStringLiteral("0")};
    constexpr qsizetype CapiEntries = 16;

    // CAPI, through libcapi20.
    TResult capi;
    {
        TVigilonRun run;
        QVERIFY(run.StartLineSim(e2e::readAll(scenario), QStringLiteral("0")));
        writeAll(run.App(QStringLiteral("Vigilon.ini")), Settings(run, {}));
        QVERIFY(run.StartVigilon(run.App(QString())));
        QVERIFY(RunUntil(run, CapiEntries, capi));
    }
    QCOMPARE(capi.Log.size(), CapiEntries);
    QCOMPARE(capi.Callers.size(), 3);
    QVERIFY(capi.Log.contains(QStringLiteral("[1]   Cause: Normal call clearing")));

    // A capture on a named pipe: linesim waits for vigilon to open it.
    TResult fifo;
    {
        TVigilonRun run;
        const QString pipe = run.App(QStringLiteral("d-channel"));
        QCOMPARE(::mkfifo(pipe.toLocal8Bit().constData(), 0600), 0);
        writeAll(run.App(QStringLiteral("Vigilon.ini")),
                 Settings(run, "[Source]\r\nKind=1\r\nCaptureFile=" + pipe.toUtf8() + "\r\n"));
        QVERIFY(StartLineSim(run.LineSim, play + QStringList{QStringLiteral("--capture"), pipe},
                             "linesim: listening on", run.LineSimOut));
        QVERIFY(run.StartVigilon(run.App(QString())));
        QVERIFY(RunUntil(run, CapiEntries, fifo));
    }
    QCOMPARE(fifo.Log, capi.Log);
    QCOMPARE(fifo.Callers, capi.Callers);
    QCOMPARE(fifo.Numbers, capi.Numbers);
    QCOMPARE(fifo.MSNs, capi.MSNs);

    // A capture command: linesim itself, its capture on standard output.
    TResult command;
    {
        TVigilonRun run;
        const QByteArray line = QByteArray(LINESIM_EXE) + " --listen 127.0.0.1:0 --scenario \"" +
                                scenario.toUtf8() + "\" --speed 0 --capture -";
        writeAll(run.App(QStringLiteral("Vigilon.ini")),
                 Settings(run, "[Source]\r\nKind=1\r\nCaptureCommand=" + line + "\r\n"));
        QVERIFY(run.StartVigilon(run.App(QString())));
        QVERIFY(RunUntil(run, CapiEntries, command));
    }
    QCOMPARE(command.Log, capi.Log);
    QCOMPARE(command.Callers, capi.Callers);
    QCOMPARE(command.Numbers, capi.Numbers);

    // The router's call monitor: no causes, no charges.
    TResult monitor;
    {
        TVigilonRun run;
        QVERIFY(StartLineSim(
            run.LineSim,
            play + QStringList{QStringLiteral("--call-monitor"), QStringLiteral("127.0.0.1:0")},
            "linesim: call monitor on 127.0.0.1:", run.LineSimOut));
        waitForOutput(run.LineSim, "\n", 1000, run.LineSimOut);
        static const QRegularExpression port(
            QStringLiteral("call monitor on 127\\.0\\.0\\.1:(\\d+)"));
        const auto m = port.match(QString::fromUtf8(run.LineSimOut));
        QVERIFY(m.hasMatch());
        writeAll(run.App(QStringLiteral("Vigilon.ini")),
                 Settings(run, "[Source]\r\nKind=2\r\nCallMonitorHost=127.0.0.1\r\n"
                               "CallMonitorPort=" +
                                   m.captured(1).toUtf8() + "\r\n"));
        QVERIFY(run.StartVigilon(run.App(QString())));
        QVERIFY(RunUntil(run, WithoutCausesAndCharges(capi.Log).size(), monitor));
    }
    QCOMPARE(monitor.Log, WithoutCausesAndCharges(capi.Log));
    QCOMPARE(monitor.Callers, capi.Callers);
    QCOMPARE(monitor.Numbers, capi.Numbers);
    QCOMPARE(monitor.MSNs, capi.MSNs);
}

void TestSources::lostAndRegained_data() {
    QTest::addColumn<bool>("CallMonitor");
    QTest::newRow("capture on a named pipe") << false;
    QTest::newRow("router's call monitor") << true;
}

void TestSources::lostAndRegained() {
    QFETCH(bool, CallMonitor);
    TVigilonRun run;
    // A call connected when the line drops, a call after vigilon is back.
    const QByteArray scenario = "10:00:00 call out from=5553 to=0304445566 ring=1 talk=600\n"
                                "10:00:02 drop refuse=1\n"
                                "10:00:02 wait trace\n"
                                "10:00:03 call in from=0407778899 to=5552 ring=1 talk=1\n";
    const QString file = run.Dir.filePath(QStringLiteral("scenario.txt"));
    writeAll(file, scenario);
    QStringList play = {QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"),
                        QStringLiteral("--scenario"), file};
    QByteArray source;
    if (CallMonitor) {
        QVERIFY(StartLineSim(
            run.LineSim,
            play + QStringList{QStringLiteral("--call-monitor"), QStringLiteral("127.0.0.1:0")},
            "linesim: call monitor on 127.0.0.1:", run.LineSimOut));
        waitForOutput(run.LineSim, "\n", 1000, run.LineSimOut);
        static const QRegularExpression port(
            QStringLiteral("call monitor on 127\\.0\\.0\\.1:(\\d+)"));
        const auto m = port.match(QString::fromUtf8(run.LineSimOut));
        QVERIFY(m.hasMatch());
        source = "[Source]\r\nKind=2\r\nCallMonitorHost=127.0.0.1\r\nCallMonitorPort=" +
                 m.captured(1).toUtf8() + "\r\n";
    } else {
        const QString pipe = run.App(QStringLiteral("d-channel"));
        QCOMPARE(::mkfifo(pipe.toLocal8Bit().constData(), 0600), 0);
        QVERIFY(StartLineSim(run.LineSim, play + QStringList{QStringLiteral("--capture"), pipe},
                             "linesim: listening on", run.LineSimOut));
        source = "[Source]\r\nKind=1\r\nCaptureFile=" + pipe.toUtf8() + "\r\n";
    }
    writeAll(run.App(QStringLiteral("Vigilon.ini")), Settings(run, source));
    QVERIFY(run.StartVigilon(run.App(QString())));
    const QByteArray name = CallMonitor ? "the router's call monitor" : "the capture";
    const QStringList expected = {
        QStringLiteral("[1] Calling 0304445566"),
        QStringLiteral("[1]   Using 5553"),
        QStringLiteral("[1] Connected"),
        QStringLiteral("Link to ") + QString::fromUtf8(name) + QStringLiteral(" lost"),
        QStringLiteral("[1] End of call not seen: link lost"),
        QStringLiteral("Link to ") + QString::fromUtf8(name) + QStringLiteral(" restored"),
        QStringLiteral("[1] Incoming call for 5552"),
        QStringLiteral("[1]   From 0407778899"),
        QStringLiteral("[1] Connected"),
        QStringLiteral("[1] Disconnected"),
        QStringLiteral("[1]   Duration: *"),
    };
    TResult result;
    QVERIFY(RunUntil(run, expected.size() + (CallMonitor ? 0 : 1), result));
    QStringList log = result.Log;
    log.removeAll(QStringLiteral("[1]   Cause: Normal call clearing"));
    QCOMPARE(log, expected);
}

// A router (this test) floods vigilon with RING lines of distinct call ids.
// The real call after the flood is logged and journalled, and SIGTERM sent
// in the middle of a second flood ends vigilon at once with its files saved.
void TestSources::floodThenARealCallThenSigterm() {
    TVigilonRun run;
    QTcpServer router;
    QVERIFY(router.listen(QHostAddress::LocalHost));
    const QString journal = run.App(QStringLiteral("calls.csv"));
    writeAll(run.App(QStringLiteral("Vigilon.ini")),
             Settings(run, "[Source]\r\nKind=2\r\nCallMonitorHost=127.0.0.1\r\nCallMonitorPort=" +
                               QByteArray::number(router.serverPort()) + "\r\n")
                 .replace("AutoAddUnknownNumbers=1", "AutoAddUnknownNumbers=0")
                 .replace("[Logging]\r\n", "[Logging]\r\nAutoSaveConnectionSummary=1\r\n"
                                           "ConnectionSummaryFile=" +
                                               journal.toUtf8() + "\r\n"));
    QVERIFY(run.StartVigilon(run.App(QString())));
    QVERIFY(router.waitForNewConnection(20000));
    std::unique_ptr<QTcpSocket> peer(router.nextPendingConnection());

    // Sends Count RING lines with ids from First on; false when the peer
    // stopped taking them.
    const auto flood = [&peer](int First, int Count) {
        QByteArray chunk;
        for (int id = First; id < First + Count; ++id) {
            chunk += "17.12.26 09:00:00;RING;" + QByteArray::number(id) + ";0" +
                     QByteArray::number(400000000 + id) + ";5551;SIP0;\n";
            if (chunk.size() > 64 * 1024 || id + 1 == First + Count) {
                if (peer->write(chunk) != chunk.size())
                    return false;
                while (peer->bytesToWrite() > 0)
                    if (!peer->waitForBytesWritten(20000))
                        return false;
                chunk.clear();
            }
        }
        return true;
    };
    const int floodSize = 100'000;
    QElapsedTimer flooded;
    flooded.start();
    QVERIFY(flood(1'000'000, floodSize));
    qInfo("%d RING lines taken in %lld ms", floodSize, flooded.elapsed());
    const QByteArray call = "17.12.26 09:30:00;RING;7;0301234567;5551;SIP0;\n"
                            "17.12.26 09:30:05;CONNECT;7;0;0301234567;\n"
                            "17.12.26 09:30:09;DISCONNECT;7;4;\n";
    peer->write(call);
    QVERIFY(peer->waitForBytesWritten(20000));
    // The real call reaches the main log and the journal.
    QTRY_VERIFY_WITH_TIMEOUT(readAll(journal).contains(",0301234567,Alice,answered,"), 60000);
    // The flood holds both lines (its last calls never end), so the call
    // has no line of its own, but its caller list entry is there.
    QTRY_VERIFY_WITH_TIMEOUT(
        readAll(run.App(QStringLiteral("callers.txt"))).contains("From: Alice to: Office"), 20000);

    // A second flood, and SIGTERM while it runs.
    QVERIFY(flood(2'000'000, 20'000));
    run.Vigilon.terminate();
    QElapsedTimer timer;
    timer.start();
    while (run.Vigilon.state() != QProcess::NotRunning && timer.elapsed() < 20000) {
        flood(3'000'000 + int(timer.elapsed()) * 100, 100);
        run.Vigilon.waitForFinished(10);
    }
    const qint64 ended = timer.elapsed();
    qInfo("vigilon ended %lld ms after SIGTERM during a flood", ended);
    QCOMPARE(run.Vigilon.state(), QProcess::NotRunning);
    QCOMPARE(run.Vigilon.exitStatus(), QProcess::NormalExit);
    QVERIFY2(ended < 5000, QByteArray::number(ended).constData());
    // Its files are saved and whole: the journal's last record ends its line.
    const QByteArray rows = readAll(journal);
    QVERIFY(rows.endsWith("\r\n"));
    QVERIFY(rows.contains(",0301234567,Alice,answered,"));
    // The calls the flood left open were given up by the source: cut off.
    QVERIFY(rows.contains(",cut off,"));
}

QTEST_MAIN(TestSources)
#include "tst_Sources.moc"
