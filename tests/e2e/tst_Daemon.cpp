// vigilond, the monitor without a display, against the real sources: linesim
// plays two-lines.txt as CAPI, as a capture on a named pipe and as a
// router's call monitor, once to vigilon and once to vigilond, and both
// leave the same main log, caller list, name tables and journal. Then the
// ends of a run: SIGTERM during a call, SIGHUP with a change of source while
// a call is open, one program per settings file whichever comes first, and
// a program that links no window library.

#include "E2ESupport.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <memory>

#include <csignal>
#include <sys/stat.h>

using namespace e2e;

namespace {

enum TSource { Capi, Capture, CallMonitor };

QByteArray Settings(const QByteArray& Source) {
    return "[Logging]\r\nAutoSaveMainLog=1\r\nMainLogFile=main.log\r\n"
           "AutoSaveCallerList=1\r\nCallerListFile=callers.txt\r\n"
           "AutoSaveConnectionSummary=1\r\n"
           "[Misc]\r\nAutoAddUnknownNumbers=1\r\n"
           "[Number-mapping]\r\n0301234567=Alice\r\n[MSN-mapping]\r\n5551=Office\r\n" +
           Source;
}

// The journal's rows without the two times, which differ between runs, and
// with "*" for the connected seconds, which follow the clock.
QStringList JournalWithoutTimes(const QString& Path) {
    bool crlf = false;
    QStringList rows;
    for (const QByteArray& line : crlfLines(Path, crlf)) {
        QList<QByteArray> fields = line.split(',');
        if (fields.size() > 2)
            fields.remove(0, 2);
        if (!rows.isEmpty() && fields.size() > 7)
            fields[7] = "*";
        rows.append(QString::fromUtf8(fields.join(',')));
    }
    return rows;
}

struct TFiles {
    QStringList Log;
    QStringList Callers;
    TSection Numbers;
    TSection MSNs;
    QStringList Journal;
    QByteArray Stderr;
};

// Plays the scenario from Source to vigilon (Daemon false) or vigilond, until
// the main log holds Entries entries, then ends it with SIGTERM.
bool Play(TSource Source, bool Daemon, qsizetype Entries, TFiles& Files) {
    TVigilonRun run;
    const QString scenario = QStringLiteral(E2E_SCENARIO);
    QStringList play = {QStringLiteral("--listen"),   QStringLiteral("127.0.0.1:0"),
                        QStringLiteral("--scenario"), scenario,
                        QStringLiteral("--speed"),    QStringLiteral("0")};
    QByteArray source;
    const auto startLineSim = [&run](const QStringList& Arguments, const QByteArray& Ready) {
        run.LineSim.setProcessChannelMode(QProcess::MergedChannels);
        run.LineSim.start(QStringLiteral(LINESIM_EXE), Arguments);
        return run.LineSim.waitForStarted() &&
               waitForOutput(run.LineSim, Ready, 10000, run.LineSimOut);
    };
    switch (Source) {
    case Capi:
        if (!run.StartLineSim(e2e::readAll(scenario), QStringLiteral("0")))
            return false;
        break;
    case Capture: {
        const QString pipe = run.App(QStringLiteral("d-channel"));
        if (::mkfifo(pipe.toLocal8Bit().constData(), 0600) != 0)
            return false;
        if (!startLineSim(play + QStringList{QStringLiteral("--capture"), pipe},
                          "linesim: listening on"))
            return false;
        source = "[Source]\r\nKind=1\r\nCaptureFile=d-channel\r\n";
        break;
    }
    case CallMonitor: {
        if (!startLineSim(
                play + QStringList{QStringLiteral("--call-monitor"), QStringLiteral("127.0.0.1:0")},
                "linesim: call monitor on 127.0.0.1:"))
            return false;
        waitForOutput(run.LineSim, "\n", 1000, run.LineSimOut);
        static const QRegularExpression port(
            QStringLiteral("call monitor on 127\\.0\\.0\\.1:(\\d+)"));
        const auto m = port.match(QString::fromUtf8(run.LineSimOut));
        if (!m.hasMatch())
            return false;
        source = "[Source]\r\nKind=2\r\nCallMonitorHost=127.0.0.1\r\nCallMonitorPort=" +
                 m.captured(1).toUtf8() + "\r\n";
        break;
    }
    }
    const QString ini = run.App(QStringLiteral("Vigilon.ini"));
    writeAll(ini, Settings(source));
    const bool started =
        Daemon ? run.StartProgram(QStringLiteral(VIGILOND_EXE), {QStringLiteral("--config"), ini},
                                  run.App(QString()))
               : run.StartVigilon(run.App(QString()));
    if (!started)
        return false;
    const QString log = run.App(QStringLiteral("main.log"));
    QElapsedTimer timer;
    timer.start();
    while (entriesOf(log).size() < Entries && timer.elapsed() < 60000 &&
           run.Vigilon.state() == QProcess::Running)
        QTest::qWait(50);
    // The journal's last row waits for the release of its call.
    QTest::qWait(200);
    if (run.Terminate() < 0)
        return false;
    Files.Log = entriesOf(log);
    Files.Callers = entriesOf(run.App(QStringLiteral("callers.txt")));
    const auto sections = readIni(ini);
    Files.Numbers = section(sections, "Number-mapping");
    Files.MSNs = section(sections, "MSN-mapping");
    Files.Journal = JournalWithoutTimes(run.App(QStringLiteral("calls.csv")));
    Files.Stderr = run.Vigilon.readAllStandardError();
    return true;
}

// A router's call monitor played by the test.
struct TRouter {
    QTcpServer Server;
    std::unique_ptr<QTcpSocket> Peer;

    bool Listen() { return Server.listen(QHostAddress::LocalHost); }
    QByteArray SourceSection() const {
        return "[Source]\r\nKind=2\r\nCallMonitorHost=127.0.0.1\r\nCallMonitorPort=" +
               QByteArray::number(Server.serverPort()) + "\r\n";
    }
    bool Accept() {
        if (!Server.waitForNewConnection(20000))
            return false;
        Peer.reset(Server.nextPendingConnection());
        return Peer != nullptr;
    }
    bool Send(const QByteArray& Lines) {
        Peer->write(Lines);
        return Peer->waitForBytesWritten(10000);
    }
};

} // namespace

class TestDaemon : public QObject {
    Q_OBJECT

private slots:
    void sameFilesAsVigilon_data();
    void sameFilesAsVigilon();
    void sigtermDuringACall();
    void sighupChangesTheSourceWhileACallIsOpen();
    void onlyOneProgramPerSettingsFile_data();
    void onlyOneProgramPerSettingsFile();
    void commandLine_data();
    void commandLine();
    void linksNoWindowLibrary();
};

void TestDaemon::sameFilesAsVigilon_data() {
    QTest::addColumn<int>("Source");
    QTest::addColumn<int>("Entries");
    QTest::newRow("CAPI") << int(Capi) << 16;
    QTest::newRow("capture") << int(Capture) << 16;
    // No causes and no charges from a router.
    QTest::newRow("call monitor") << int(CallMonitor) << 12;
}

void TestDaemon::sameFilesAsVigilon() {
    QFETCH(int, Source);
    QFETCH(int, Entries);
    TFiles vigilon;
    TFiles vigilond;
    QVERIFY(Play(TSource(Source), false, Entries, vigilon));
    QVERIFY(Play(TSource(Source), true, Entries, vigilond));
    QCOMPARE(vigilon.Log.size(), Entries);
    QCOMPARE(vigilond.Log, vigilon.Log);
    QCOMPARE(vigilon.Callers.size(), 3);
    QCOMPARE(vigilond.Callers, vigilon.Callers);
    QVERIFY(!vigilon.Numbers.isEmpty());
    QCOMPARE(vigilond.Numbers, vigilon.Numbers);
    QCOMPARE(vigilond.MSNs, vigilon.MSNs);
    // The header and the four calls.
    QCOMPARE(vigilon.Journal.size(), 5);
    QCOMPARE(vigilond.Journal, vigilon.Journal);
    QVERIFY2(vigilond.Stderr.isEmpty(), vigilond.Stderr.constData());
}

// SIGTERM while a call is connected: vigilond ends within the bound with
// every file saved, the open call journalled once as cut off.
void TestDaemon::sigtermDuringACall() {
    TVigilonRun run;
    TRouter router;
    QVERIFY(router.Listen());
    const QString ini = run.App(QStringLiteral("Vigilon.ini"));
    writeAll(ini, Settings(router.SourceSection()));
    QVERIFY(run.StartProgram(QStringLiteral(VIGILOND_EXE), {QStringLiteral("--config"), ini},
                             run.App(QString())));
    QVERIFY(router.Accept());
    QVERIFY(router.Send("17.12.26 09:30:00;RING;7;0301234567;5551;SIP0;\n"
                        "17.12.26 09:30:05;CONNECT;7;0;0301234567;\n"));
    const QString log = run.App(QStringLiteral("main.log"));
    QTRY_VERIFY_WITH_TIMEOUT(entriesOf(log).contains(QStringLiteral("[1] Connected")), 20000);
    const qint64 took = run.Terminate();
    QVERIFY(took >= 0);
    qInfo("vigilond ended %lld ms after SIGTERM", took);
    QVERIFY2(took < ShutdownMilliseconds, QByteArray::number(took).constData());
    QCOMPARE(run.Vigilon.exitStatus(), QProcess::NormalExit);
    QCOMPARE(run.Vigilon.exitCode(), 0);
    const QStringList rows = JournalWithoutTimes(run.App(QStringLiteral("calls.csv")));
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows.at(1), QStringLiteral("incoming,1,5551,Office,0301234567,Alice,cut off,*,,,,,,"
                                        "call monitor"));
    QCOMPARE(entriesOf(log),
             (QStringList{QStringLiteral("[1] Incoming call for Office"),
                          QStringLiteral("[1]   From Alice"), QStringLiteral("[1] Connected")}));
    QCOMPARE(entriesOf(run.App(QStringLiteral("callers.txt"))),
             QStringList{QStringLiteral("From: Alice to: Office")});
    // The settings record is written at the end of the run, as vigilon does.
    QCOMPARE(value(section(readIni(ini), "Charge"), "ChargedUnits"), QByteArray("0"));
}

// SIGHUP after the settings name another router while a call is open: the
// open call is finished once (its row written, its line freed with the line
// that says its end was not seen), and the next call with the same reference
// on the new source is a call of its own.
void TestDaemon::sighupChangesTheSourceWhileACallIsOpen() {
    TVigilonRun run;
    TRouter first;
    TRouter second;
    QVERIFY(first.Listen());
    QVERIFY(second.Listen());
    const QString ini = run.App(QStringLiteral("Vigilon.ini"));
    const QString hook = run.App(QStringLiteral("ended.txt"));
    const QByteArray journal =
        "[Journal]\r\nCallEndCommand=sh -c \"echo $VIGILON_RESULT >> " + hook.toUtf8() + "\"\r\n";
    writeAll(ini, Settings(first.SourceSection() + journal));
    QVERIFY(run.StartProgram(QStringLiteral(VIGILOND_EXE), {QStringLiteral("--config"), ini},
                             run.App(QString())));
    QVERIFY(first.Accept());
    QVERIFY(first.Send("17.12.26 09:30:00;RING;7;0301234567;5551;SIP0;\n"
                       "17.12.26 09:30:05;CONNECT;7;0;0301234567;\n"));
    const QString log = run.App(QStringLiteral("main.log"));
    QTRY_VERIFY_WITH_TIMEOUT(entriesOf(log).contains(QStringLiteral("[1] Connected")), 20000);

    writeAll(ini, e2e::readAll(ini).replace(first.SourceSection(), second.SourceSection()));
    ::kill(pid_t(run.Vigilon.processId()), SIGHUP);
    QVERIFY(second.Accept());
    // The first router's connection is closed.
    QTRY_VERIFY_WITH_TIMEOUT(first.Peer->state() == QAbstractSocket::UnconnectedState ||
                                 first.Peer->waitForDisconnected(100),
                             10000);
    QVERIFY(second.Send("17.12.26 09:40:00;RING;7;0401112233;5551;SIP0;\n"
                        "17.12.26 09:40:05;CONNECT;7;0;0401112233;\n"
                        "17.12.26 09:40:09;DISCONNECT;7;4;\n"));
    const QString csv = run.App(QStringLiteral("calls.csv"));
    QTRY_COMPARE_WITH_TIMEOUT(JournalWithoutTimes(csv).size(), 3, 20000);
    QVERIFY(run.Terminate() >= 0);
    QCOMPARE(
        JournalWithoutTimes(csv),
        (QStringList{JournalWithoutTimes(csv).first(),
                     QStringLiteral("incoming,1,5551,Office,0301234567,Alice,cut off,*,,,,,,"
                                    "call monitor"),
                     QStringLiteral("incoming,1,5551,Office,0401112233,0401112233,answered,*,,,,,,"
                                    "call monitor")}));
    QCOMPARE(
        entriesOf(log),
        (QStringList{QStringLiteral("[1] Incoming call for Office"),
                     QStringLiteral("[1]   From Alice"), QStringLiteral("[1] Connected"),
                     QStringLiteral("[1] End of call not seen: link lost"),
                     QStringLiteral("[1] Incoming call for Office"),
                     QStringLiteral("[1]   From 0401112233"), QStringLiteral("[1] Connected"),
                     QStringLiteral("[1] Disconnected"), QStringLiteral("[1]   Duration: *")}));
    // Both calls ran the call-end hook, the one the change ended included.
    QTRY_COMPARE_WITH_TIMEOUT(e2e::readAll(hook), QByteArray("cut off\nanswered\n"), 10000);
}

void TestDaemon::onlyOneProgramPerSettingsFile_data() {
    QTest::addColumn<bool>("DaemonFirst");
    QTest::newRow("vigilond, then vigilon") << true;
    QTest::newRow("vigilon, then vigilond") << false;
}

// The second program on a settings file says so and ends, whichever of the
// two came first; the first goes on.
void TestDaemon::onlyOneProgramPerSettingsFile() {
    QFETCH(bool, DaemonFirst);
    TVigilonRun run;
    TRouter router;
    QVERIFY(router.Listen());
    const QString ini = run.App(QStringLiteral("Vigilon.ini"));
    writeAll(ini, Settings(router.SourceSection()));
    const QStringList daemonArguments = {QStringLiteral("--config"), ini};
    QVERIFY(DaemonFirst ? run.StartProgram(QStringLiteral(VIGILOND_EXE), daemonArguments,
                                           run.App(QString()))
                        : run.StartVigilon(run.App(QString())));
    QVERIFY(router.Accept()); // the first one runs
    const QByteArray before = e2e::readAll(ini);

    QProcess second;
    QProcessEnvironment env = run.Vigilon.processEnvironment();
    second.setProcessEnvironment(env);
    second.setWorkingDirectory(run.App(QString()));
    if (DaemonFirst)
        second.start(run.App(QStringLiteral("vigilon")), {});
    else
        second.start(QStringLiteral(VIGILOND_EXE), daemonArguments);
    QVERIFY(second.waitForFinished(20000));
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
    const QByteArray said = second.readAllStandardError();
    QVERIFY2(said.contains("Vigilon is already running on the settings file "), said.constData());
    QCOMPARE(e2e::readAll(ini), before);
    QCOMPARE(run.Vigilon.state(), QProcess::Running);
    QVERIFY(run.Terminate() >= 0);
}

void TestDaemon::commandLine_data() {
    QTest::addColumn<QStringList>("Arguments");
    QTest::addColumn<int>("Status");
    QTest::addColumn<QByteArray>("Stdout");
    QTest::addColumn<QByteArray>("Stderr");
    QTest::newRow("--version") << QStringList{QStringLiteral("--version")} << 0
                               << QByteArray("vigilond ") << QByteArray();
    QTest::newRow("--help") << QStringList{QStringLiteral("--help")} << 0
                            << QByteArray("Usage: vigilond [--config FILE]") << QByteArray();
    QTest::newRow("unknown option") << QStringList{QStringLiteral("--fast")} << 2 << QByteArray()
                                    << QByteArray("vigilond: unknown option --fast\nUsage: ");
    QTest::newRow("no value") << QStringList{QStringLiteral("--config")} << 2 << QByteArray()
                              << QByteArray("vigilond: --config needs a value\nUsage: ");
    QTest::newRow("empty value") << QStringList{QStringLiteral("--data-folder=")} << 2
                                 << QByteArray()
                                 << QByteArray("vigilond: --data-folder needs a value\nUsage: ");
}

void TestDaemon::commandLine() {
    QFETCH(QStringList, Arguments);
    QFETCH(int, Status);
    QFETCH(QByteArray, Stdout);
    QFETCH(QByteArray, Stderr);
    QProcess daemon;
    daemon.start(QStringLiteral(VIGILOND_EXE), Arguments);
    QVERIFY(daemon.waitForFinished(10000));
    QCOMPARE(daemon.exitCode(), Status);
    const QByteArray out = daemon.readAllStandardOutput();
    const QByteArray err = daemon.readAllStandardError();
    QVERIFY2(Stdout.isEmpty() ? out.isEmpty() : out.startsWith(Stdout), out.constData());
    QVERIFY2(Stderr.isEmpty() ? err.isEmpty() : err.startsWith(Stderr), err.constData());
}

// vigilond runs where there is no display library at all.
void TestDaemon::linksNoWindowLibrary() {
    QProcess ldd;
    ldd.start(QStringLiteral("ldd"), {QStringLiteral(VIGILOND_EXE)});
    QVERIFY(ldd.waitForFinished(10000));
    const QByteArray libraries = ldd.readAllStandardOutput();
    QVERIFY2(libraries.contains("libQt6Core.so"), libraries.constData());
    QVERIFY2(!libraries.contains("libQt6Gui"), libraries.constData());
    QVERIFY2(!libraries.contains("libQt6Widgets"), libraries.constData());
    QVERIFY2(!libraries.contains("libX11") && !libraries.contains("libGL"), libraries.constData());
}

QTEST_MAIN(TestDaemon)
#include "tst_Daemon.moc"
