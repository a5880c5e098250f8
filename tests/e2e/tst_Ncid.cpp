// NCID end to end, with the real programs on 127.0.0.1: linesim plays
// two-lines.txt as a router's call monitor to vigilond, which serves the
// calls as an NCID server ([NCID] Listen); a desktop vigilon takes its calls
// from that server ([Source] Kind=3). vigilon's main log and caller list
// give the incoming calls of vigilond's, and an NCID client of our own sees
// the calls' lines and the call log that vigilond's journal holds.

#include "E2ESupport.h"
#include "FreePort.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

using namespace e2e;

namespace {

// A port that was free a moment ago on 127.0.0.1, where no other test's
// port 0 lands meanwhile.
quint16 FreePort() {
    return testports::FreePortBelowEphemeral();
}

// Whether a connection to 127.0.0.1:Port is established from elsewhere
// (its end with Port as the remote port, in /proc/net/tcp).
bool Established(quint16 Port) {
    const QByteArray table = readAll(QStringLiteral("/proc/net/tcp"));
    const QByteArray remote =
        " 0100007F:" + QByteArray::number(Port, 16).toUpper().rightJustified(4, '0') + " 01 ";
    return table.contains(remote);
}

// The lines of a log that tell an incoming call: the callee, the caller.
QStringList IncomingLines(const QStringList& Entries) {
    QStringList lines;
    for (qsizetype i = 0; i < Entries.size(); ++i)
        if (Entries[i].contains(QLatin1String("Incoming call for "))) {
            lines << Entries[i];
            if (i + 1 < Entries.size() && Entries[i + 1].contains(QLatin1String("  From ")))
                lines << Entries[i + 1];
        }
    return lines;
}

// Lines from an NCID server, each ended by CR LF.
struct TClient {
    QTcpSocket Socket;
    QList<QByteArray> Lines;
    QByteArray Partial;
    bool BareLineEnd = false;
    explicit TClient(quint16 Port) {
        QObject::connect(&Socket, &QTcpSocket::readyRead, [this] {
            Partial += Socket.readAll();
            for (qsizetype end; (end = Partial.indexOf('\n')) >= 0;) {
                QByteArray line = Partial.left(end);
                Partial.remove(0, end + 1);
                if (line.endsWith('\r'))
                    line.chop(1);
                else
                    BareLineEnd = true;
                Lines << line;
            }
        });
        Socket.connectToHost(QHostAddress::LocalHost, Port);
    }
    qsizetype Count(const QByteArray& Label) const {
        qsizetype n = 0;
        for (const QByteArray& line : Lines)
            n += line.startsWith(Label) ? 1 : 0;
        return n;
    }
};

} // namespace

class TestNcid : public QObject {
    Q_OBJECT
private slots:
    void vigilondServesVigilon();
    void vigilondSaysWhatIsMissing();
};

void TestNcid::vigilondServesVigilon() {
    TVigilonRun run; // vigilon in app/, linesim
    const QString daemonFolder = run.Dir.filePath(QStringLiteral("daemon"));
    QVERIFY(QDir().mkpath(daemonFolder));
    const quint16 monitorPort = FreePort();
    const quint16 ncidPort = FreePort();
    QVERIFY(monitorPort && ncidPort && monitorPort != ncidPort);
    const QByteArray tables = "[Misc]\r\nAutoAddUnknownNumbers=1\r\n"
                              "[Number-mapping]\r\n0301234567=Alice\r\n";
    // vigilond: the router's call monitor (not there yet), the journal, the
    // NCID server.
    const QString daemonIni = daemonFolder + QStringLiteral("/vigilond.ini");
    writeAll(daemonIni,
             "[Logging]\r\nAutoSaveMainLog=1\r\nMainLogFile=" + daemonFolder.toUtf8() +
                 "/main.log\r\nAutoSaveCallerList=1\r\nCallerListFile=" + daemonFolder.toUtf8() +
                 "/callers.txt\r\nAutoSaveConnectionSummary=1\r\n" + tables +
                 "[MSN-mapping]\r\n5551=Office\r\n"
                 "[Source]\r\nKind=2\r\nCallMonitorHost=127.0.0.1\r\nCallMonitorPort=" +
                 QByteArray::number(monitorPort) +
                 "\r\n[NCID]\r\nListen=127.0.0.1:" + QByteArray::number(ncidPort) + "\r\n");
    QProcess daemon;
    daemon.setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), run.Home());
    daemon.setProcessEnvironment(env);
    daemon.start(QStringLiteral(VIGILOND_EXE), {QStringLiteral("--config"), daemonIni,
                                                QStringLiteral("--data-folder"), daemonFolder});
    QVERIFY(daemon.waitForStarted());
    // Its server answers (an NCID client of our own, gone again).
    {
        bool greeted = false;
        for (int attempt = 0; attempt < 100 && !greeted; ++attempt) {
            TClient probe(ncidPort);
            greeted = QTest::qWaitFor(
                          [&] {
                              return probe.Lines.contains("300 End of connection startup") ||
                                     probe.Socket.state() == QAbstractSocket::UnconnectedState;
                          },
                          5000) &&
                      probe.Lines.contains("300 End of connection startup");
        }
        QVERIFY2(greeted, daemon.readAll().constData());
    }
    // vigilon, an NCID client of vigilond.
    writeAll(run.App(QStringLiteral("Vigilon.ini")),
             "[Logging]\r\nAutoSaveMainLog=1\r\nMainLogFile=" +
                 run.App(QStringLiteral("main.log")).toUtf8() +
                 "\r\nAutoSaveCallerList=1\r\nCallerListFile=" +
                 run.App(QStringLiteral("callers.txt")).toUtf8() + "\r\n" + tables +
                 "[Source]\r\nKind=3\r\nNcidHost=127.0.0.1\r\nNcidPort=" +
                 QByteArray::number(ncidPort) + "\r\n");
    QVERIFY(run.StartVigilon(run.App(QString())));
    QVERIFY(QTest::qWaitFor([&] { return Established(ncidPort); }, 20000));
    // And one of our own, to see the lines.
    TClient witness(ncidPort);
    QVERIFY(QTest::qWaitFor([&] { return witness.Lines.contains("300 End of connection startup"); },
                            20000));
    QCOMPARE(witness.Lines.value(1), QByteArray("210 API 1.5 Feature Set 1 2"));
    // Now the calls: linesim on the port vigilond keeps trying.
    run.LineSim.setProcessChannelMode(QProcess::MergedChannels);
    run.LineSim.start(QStringLiteral(LINESIM_EXE),
                      {QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"),
                       QStringLiteral("--call-monitor"),
                       QStringLiteral("127.0.0.1:%1").arg(monitorPort),
                       QStringLiteral("--scenario"), QStringLiteral(E2E_SCENARIO),
                       QStringLiteral("--speed"), QStringLiteral("0")});
    QVERIFY(run.LineSim.waitForStarted());
    QVERIFY(run.ScenarioFinished());
    // Four calls: three incoming, one outgoing, each ended.
    QVERIFY(QTest::qWaitFor([&] { return witness.Count("END: ") >= 4; }, 30000));
    QCOMPARE(witness.Count("CID: "), 3);
    QCOMPARE(witness.Count("OUT: "), 1);
    // The first incoming call, with the names of vigilond's tables.
    const QRegularExpression first(QStringLiteral(
        "^CID: "
        "\\*DATE\\*\\d{8}\\*TIME\\*\\d{4}\\*LINE\\*Office\\*NMBR\\*0301234567\\*MESG\\*NONE\\*"
        "NAME\\*Alice\\*$"));
    bool found = false;
    for (const QByteArray& line : witness.Lines)
        found = found || first.match(QString::fromUtf8(line)).hasMatch();
    QVERIFY(found);
    QVERIFY(!witness.BareLineEnd);

    // vigilon's log has the incoming calls of vigilond's.
    const QString daemonLog = daemonFolder + QStringLiteral("/main.log");
    const QString vigilonLog = run.App(QStringLiteral("main.log"));
    // The calls that found a line: the answered one from Alice, the missed
    // one with its number withheld (the waiting call has no line).
    const QStringList expected = {QStringLiteral("[1] Incoming call for Office"),
                                  QStringLiteral("[1]   From Alice"),
                                  QStringLiteral("[1] Incoming call for Office")};
    QVERIFY2(
        QTest::qWaitFor([&] { return IncomingLines(entriesOf(daemonLog)) == expected; }, 20000),
        qPrintable(entriesOf(daemonLog).join(QLatin1Char('\n'))));
    QVERIFY2(
        QTest::qWaitFor([&] { return IncomingLines(entriesOf(vigilonLog)) == expected; }, 20000),
        qPrintable(entriesOf(vigilonLog).join(QLatin1Char('\n'))));
    QVERIFY(QTest::qWaitFor(
        [&] {
            return entriesOf(run.App(QStringLiteral("callers.txt"))) ==
                   entriesOf(daemonFolder + QStringLiteral("/callers.txt"));
        },
        20000));
    QCOMPARE(entriesOf(run.App(QStringLiteral("callers.txt"))).size(), 3);

    // A client that comes now gets the four calls as its call log.
    TClient later(ncidPort);
    QVERIFY(QTest::qWaitFor([&] { return later.Lines.contains("300 End of connection startup"); },
                            20000));
    QCOMPARE(later.Count("CIDLOG: "), 3);
    QCOMPARE(later.Count("OUTLOG: "), 1);
    QCOMPARE(later.Count("ENDLOG: "), 4);
    QVERIFY(later.Lines.contains("250 End of call log"));

    QVERIFY(run.Terminate() >= 0);
    daemon.terminate();
    QVERIFY(daemon.waitForFinished(20000));
    QCOMPARE(daemon.exitCode(), 0);
}

// vigilond on an NCID server that is not there, with an NCID address of its
// own that cannot be listened on: standard error says both.
void TestNcid::vigilondSaysWhatIsMissing() {
    QTemporaryDir dir;
    const quint16 nobody = FreePort();
    QTcpServer taken;
    QVERIFY(taken.listen(QHostAddress::LocalHost, 0));
    const QString ini = dir.filePath(QStringLiteral("vigilond.ini"));
    writeAll(ini,
             "[Source]\r\nKind=3\r\nNcidHost=127.0.0.1\r\nNcidPort=" + QByteArray::number(nobody) +
                 "\r\n[NCID]\r\nListen=127.0.0.1:" + QByteArray::number(taken.serverPort()) +
                 "\r\n");
    QProcess daemon;
    daemon.setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), dir.path());
    daemon.setProcessEnvironment(env);
    daemon.start(QStringLiteral(VIGILOND_EXE),
                 {QStringLiteral("--config"), ini, QStringLiteral("--data-folder"), dir.path()});
    QVERIFY(daemon.waitForStarted());
    QByteArray out;
    QVERIFY2(waitForOutput(daemon, "no connection to the NCID server", 20000, out),
             out.constData());
    QVERIFY2(waitForOutput(daemon,
                           "The NCID server cannot listen on 127.0.0.1:" +
                               QByteArray::number(taken.serverPort()) + ": ",
                           20000, out),
             out.constData());
    daemon.terminate();
    QVERIFY(daemon.waitForFinished(20000));
    QCOMPARE(daemon.exitCode(), 0);
}

QTEST_GUILESS_MAIN(TestNcid)
#include "tst_Ncid.moc"
