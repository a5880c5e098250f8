// An NCID server as a source of calls: how its lines become call events,
// whatever the reads look like; what a real server sends at its startup (the
// call log is no call to show); unknown labels, fields and garbage passed
// over; and a real connection to a scripted server on 127.0.0.1 that is lost
// and comes back, or never shows itself an NCID server.

#include "CallClientLog.h"
#include "NcidSource.h"

#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

using namespace sources;

namespace {

// What a server of all five feature sets sends at connect, its call log
// with calls, a hang-up, a message and a comment.
const QByteArray Startup =
    "200 Server: ncidd (NCID) 1.18\r\n"
    "210 API 1.14 Feature Set 1 2 3 4 5\r\n"
    "CIDLOG: *DATE*12012026*TIME*0028*LINE*HOME*NMBR*4075551212*MESG*NONE*NAME*JOHN DOE*\r\n"
    "ENDLOG: *HTYPE*BYE*DATE*12012026*TIME*0030*SCALL*12/01/2026 00:28:10*ECALL*12/01/2026 "
    "00:30:00*CTYPE*IN*LINE*HOME*NMBR*4075551212*NAME*JOHN DOE*\r\n"
    "OUTLOG: *DATE*12012026*TIME*0105*LINE*HOME*NMBR*4075550000*MESG*NONE*NAME*NO NAME*\r\n"
    "HUPLOG: *DATE*12012026*TIME*0105*LINE*HOME*NMBR*8005551212*MESG*NONE*NAME*SPAM*\r\n"
    "MSGLOG: Caller ID Logfile too big ***DATE*12012026*TIME*0200*NAME*-*NMBR*-*LINE*-*MTYPE*SYS*"
    "\r\n"
    "LOG: # comment line\r\n"
    "250 End of call log\r\n"
    "OPT: hangup-1\r\n"
    "300 End of connection startup\r\n";

QByteArray Crlf(QByteArray Lines) {
    return Lines.replace("\n", "\r\n");
}

} // namespace

class TestNcidSource : public QObject {
    Q_OBJECT
private slots:
    void parsesLines_data();
    void parsesLines();
    void lines_data();
    void lines();
    void mixedUpLinesStayBounded();
    void lostAndBack();
    void peerThatNeverDelivers_data();
    void peerThatNeverDelivers();
};

void TestNcidSource::parsesLines_data() {
    QTest::addColumn<QByteArray>("Line");
    QTest::addColumn<bool>("Valid");
    QTest::addColumn<QByteArray>("Label");
    QTest::addColumn<QByteArray>("Nmbr");
    QTest::addColumn<QByteArray>("Name");
    QTest::newRow("CID") << QByteArray("CID: *DATE*01012026*NMBR*123*NAME*A B*") << true
                         << QByteArray("CID") << QByteArray("123") << QByteArray("A B");
    QTest::newRow("no blank after the colon")
        << QByteArray("CIDINFO:*LINE*1*RING*4*TIME*16:20:05*") << true << QByteArray("CIDINFO")
        << QByteArray() << QByteArray();
    QTest::newRow("status line") << QByteArray("300 End of connection startup") << true
                                 << QByteArray("300") << QByteArray() << QByteArray();
    QTest::newRow("an empty value") << QByteArray("CID: *NMBR**NAME*X*") << true
                                    << QByteArray("CID") << QByteArray() << QByteArray("X");
    QTest::newRow("a field twice: the first counts")
        << QByteArray("CID: *NMBR*1*NMBR*2*") << true << QByteArray("CID") << QByteArray("1")
        << QByteArray();
    QTest::newRow("a last value without its star")
        << QByteArray("CID: *NAME*X*NMBR*77") << true << QByteArray("CID") << QByteArray("77")
        << QByteArray("X");
    QTest::newRow("a lone label") << QByteArray("CID: *NMBR") << true << QByteArray("CID")
                                  << QByteArray() << QByteArray();
    QTest::newRow("stars only") << QByteArray("END: *****") << true << QByteArray("END")
                                << QByteArray() << QByteArray();
    QTest::newRow("lower case label")
        << QByteArray("cid: *NMBR*1*") << false << QByteArray() << QByteArray() << QByteArray();
    QTest::newRow("no label") << QByteArray("just words") << false << QByteArray() << QByteArray()
                              << QByteArray();
    QTest::newRow("control bytes")
        << QByteArray("\x01\x02:\xff") << false << QByteArray() << QByteArray() << QByteArray();
    QTest::newRow("empty") << QByteArray() << false << QByteArray() << QByteArray() << QByteArray();
    QTest::newRow("two digits") << QByteArray("20 x") << false << QByteArray() << QByteArray()
                                << QByteArray();
}

void TestNcidSource::parsesLines() {
    QFETCH(QByteArray, Line);
    QFETCH(bool, Valid);
    QFETCH(QByteArray, Label);
    QFETCH(QByteArray, Nmbr);
    QFETCH(QByteArray, Name);
    const auto line = ParseNcidLine(Line);
    QCOMPARE(line.has_value(), Valid);
    if (!line)
        return;
    QCOMPARE(line->Label, Label);
    QCOMPARE(line->Fields.value("NMBR"), Nmbr);
    QCOMPARE(line->Fields.value("NAME"), Name);
}

void TestNcidSource::lines_data() {
    QTest::addColumn<QList<QByteArray>>("Reads");
    QTest::addColumn<QStringList>("Events");
    QTest::addColumn<QList<QByteArray>>("Notes");
    const QByteArray cid =
        "CID: *DATE*12172026*TIME*0930*LINE*Office*NMBR*0301234567*MESG*NONE*NAME*Alice*\r\n";
    const QByteArray ring = "CIDINFO: *LINE*Office*RING*1*TIME*09:30:05*\r\n";
    const QByteArray answered = "CIDINFO: *LINE*Office*RING*0*TIME*09:30:20*\r\n";
    const QByteArray hungUp = "CIDINFO: *LINE*Office*RING*-2*TIME*09:31:10*\r\n";
    const QByteArray endBye =
        "END: *HTYPE*BYE*DATE*12172026*TIME*0931*SCALL*12/17/2026 09:30:05*ECALL*12/17/2026 "
        "09:31:10*CTYPE*IN*LINE*Office*NMBR*0301234567*NAME*Alice*\r\n";

    QTest::newRow("a real server's startup: its call log is no call")
        << QList<QByteArray>{Startup} << QStringList{} << QList<QByteArray>{};
    QTest::newRow("incoming, answered")
        << QList<QByteArray>{Startup, cid, ring, ring, answered, hungUp, endBye}
        << QStringList{"in 1 Office<-0301234567", "connect 1", "end 1"} << QList<QByteArray>{};
    QTest::newRow("lines split across reads, bare LF")
        << QList<QByteArray>{Startup.left(7), Startup.mid(7) + cid.left(20), cid.mid(20),
                             QByteArray(endBye).replace("\r\n", "\n")}
        << QStringList{"in 1 Office<-0301234567", "connect 1", "end 1"} << QList<QByteArray>{};
    QTest::newRow("missed")
        << QList<QByteArray>{Startup, cid, "CIDINFO: *LINE*Office*RING*-1*TIME*09:31:00*\r\n",
                             "END: *HTYPE*CANCEL*DATE*12172026*TIME*0931*SCALL*12/17/2026 "
                             "09:30:05*ECALL*12/17/2026 09:31:00*CTYPE*IN*LINE*Office*NMBR*"
                             "0301234567*NAME*Alice*\r\n"}
        << QStringList{"in 1 Office<-0301234567", "end 1"} << QList<QByteArray>{};
    QTest::newRow("outgoing")
        << QList<QByteArray>{Startup,
                             Crlf("OUT: *DATE*12172026*TIME*1102*LINE*5553*NMBR*0304445566*MESG*"
                                  "NONE*NAME*Bob*\n"
                                  "CIDINFO: *LINE*5553*RING*0*TIME*11:02:09*\n"
                                  "END: *HTYPE*BYE*DATE*12172026*TIME*1112*SCALL*x*ECALL*y*CTYPE*"
                                  "OUT*LINE*5553*NMBR*0304445566*NAME*Bob*\n")}
        << QStringList{"out 1 5553->0304445566", "connect 1", "end 1"} << QList<QByteArray>{};
    QTest::newRow("an END of BYE connects a call not yet connected")
        << QList<QByteArray>{Startup, Crlf("OUT: *LINE*5553*NMBR*030*\n"
                                           "END: *HTYPE*BYE*CTYPE*OUT*LINE*5553*NMBR*030*\n")}
        << QStringList{"out 1 5553->030", "connect 1", "end 1"} << QList<QByteArray>{};
    QTest::newRow("withheld number")
        << QList<QByteArray>{Startup,
                             Crlf("CID: *DATE*12172026*TIME*1200*LINE*Office*NMBR*NO-NUMBER*MESG*"
                                  "NONE*NAME*NO NAME*\n"
                                  "END: *HTYPE*CANCEL*CTYPE*IN*LINE*Office*NMBR*NO-NUMBER*NAME*"
                                  "NO NAME*\n")}
        << QStringList{"in 1 Office<-", "end 1"} << QList<QByteArray>{};
    QTest::newRow("fields in another order, unknown fields, no line")
        << QList<QByteArray>{Crlf("CID: *JJJJ*x*NAME*A*NMBR*0401*MESG*NONE*DATE*01012026*LINE*-*\n"
                                  "END: *NAME*A*NMBR*0401*ZZ*1*CTYPE*IN*HTYPE*CANCEL*\n")}
        << QStringList{"in 1 <-0401", "end 1"} << QList<QByteArray>{};
    QTest::newRow("two calls on one line: END finds its number")
        << QList<QByteArray>{Startup, Crlf("CID: *LINE*L*NMBR*111*\nCID: *LINE*L*NMBR*222*\n"
                                           "CIDINFO: *LINE*L*RING*0*\n"
                                           "END: *HTYPE*BYE*CTYPE*IN*LINE*L*NMBR*111*\n"
                                           "END: *HTYPE*BYE*CTYPE*IN*LINE*L*NMBR*222*\n")}
        << QStringList{"in 1 L<-111", "in 2 L<-222", "connect 2", "connect 1", "end 1", "end 2"}
        << QList<QByteArray>{};
    QTest::newRow("a server without Feature Set 2 ends calls by CIDINFO")
        << QList<QByteArray>{Crlf("200 Server: modem 1.0\n210 API 1.0 Feature Set 1\n"
                                  "251 Call log not sent\n300 End of connection startup\n"
                                  "CID: *LINE*POTS*NMBR*555*\nCIDINFO: *LINE*POTS*RING*2*\n"
                                  "CIDINFO: *LINE*POTS*RING*0*\nCIDINFO: *LINE*POTS*RING*-2*\n"
                                  "CID: *LINE*POTS*NMBR*666*\nCIDINFO: *LINE*POTS*RING*-1*\n")}
        << QStringList{"in 1 POTS<-555", "connect 1", "end 1", "in 2 POTS<-666", "end 2"}
        << QList<QByteArray>{};
    QTest::newRow("unknown labels, garbage, a forwarding gateway's lines")
        << QList<QByteArray>{Startup, Crlf("XYZ: *NMBR*1*LINE*2*\n\x01\x02 garbage\nno label here\n"
                                           "+CID: *LINE*L*NMBR*9*\nMSG: hello ***DATE*1*\n"
                                           "HUP: *LINE*L*NMBR*8*\nCID:\nCID: no fields\n"
                                           "CIDINFO: *LINE*L*RING*x*\n\n")}
        << QStringList{}
        << QList<QByteArray>{"NCID: not a line of an NCID server (passed over)",
                             "NCID: call line without NMBR and LINE (passed over)"};
    QTest::newRow("an END or CIDINFO of no call")
        << QList<QByteArray>{Startup, Crlf("END: *CTYPE*IN*LINE*L*NMBR*1*\n"
                                           "CIDINFO: *LINE*L*RING*0*\n")}
        << QStringList{}
        << QList<QByteArray>{"NCID: END for no open call (passed over)",
                             "NCID: CIDINFO for no open call of its line (passed over)"};
}

void TestNcidSource::lines() {
    QFETCH(QList<QByteArray>, Reads);
    QFETCH(QStringList, Events);
    QFETCH(QList<QByteArray>, Notes);
    TNcidSource source(nullptr, QStringLiteral("127.0.0.1"), 1);
    TEventLog log;
    log.Watch(source);
    for (const QByteArray& read : Reads)
        source.Receive(read);
    QCOMPARE(log.Events, Events);
    for (const QByteArray& note : Notes)
        QVERIFY2(log.Debug.contains(note), note.constData());
    // Every received line is on the debug screen, escaped.
    for (const QByteArray& line : log.Debug)
        for (const char c : line)
            QVERIFY(static_cast<unsigned char>(c) >= 0x20);
}

// Pieces of the API's lines in any order, with random bytes between them:
// nothing is read outside a line, and the open calls stay bounded.
void TestNcidSource::mixedUpLinesStayBounded() {
    const QList<QByteArray> pieces = {"CID: ",
                                      "OUT: ",
                                      "END: ",
                                      "CIDINFO: ",
                                      "*",
                                      "**",
                                      "NMBR*",
                                      "LINE*",
                                      "RING*",
                                      "CTYPE*",
                                      "HTYPE*",
                                      "BYE",
                                      "CANCEL",
                                      "OUT",
                                      "IN",
                                      "0",
                                      "-1",
                                      "-2",
                                      "7",
                                      "L",
                                      "\r\n",
                                      "\n",
                                      "210 API 1 "
                                      "Feature Set 1 2\n",
                                      "200 x\n",
                                      ":",
                                      "+CID: *"};
    QRandomGenerator random(20261217);
    TNcidSource source(nullptr, QStringLiteral("127.0.0.1"), 1);
    TEventLog log;
    log.Watch(source);
    qsizetype begun = 0;
    for (int round = 0; round < 200; ++round) {
        QByteArray bytes;
        for (int i = 0; i < 500; ++i) {
            if (random.bounded(8) == 0)
                bytes += char(random.bounded(256));
            else
                bytes += pieces[random.bounded(int(pieces.size()))];
        }
        source.Receive(bytes);
        QVERIFY(source.OpenCalls() <= TNcidSource::MaxOpenCalls);
    }
    for (const QString& e : log.Events)
        begun += e.startsWith(QLatin1String("in ")) || e.startsWith(QLatin1String("out ")) ? 1 : 0;
    // Calls were begun, and each one ended, was cut off or is still open.
    QVERIFY(begun > TNcidSource::MaxOpenCalls);
    qsizetype closed = 0;
    for (const QString& e : log.Events)
        closed +=
            e.startsWith(QLatin1String("end ")) || e.startsWith(QLatin1String("cut ")) ? 1 : 0;
    QCOMPARE(begun - closed, source.OpenCalls());
}

void TestNcidSource::lostAndBack() {
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    TNcidSource source(nullptr, QStringLiteral("127.0.0.1"), server.serverPort(), 50, 200);
    TEventLog log;
    log.Watch(source);
    source.Start();
    QVERIFY(server.waitForNewConnection(5000));
    QTcpSocket* first = server.nextPendingConnection();
    first->write(Startup + "CID: *LINE*Office*NMBR*0301234567*\r\n");
    QTRY_COMPARE(log.Events, QStringList{"in 1 Office<-0301234567"});
    first->disconnectFromHost();
    QTRY_COMPARE(log.Events.size(), 2);
    QCOMPARE(log.Events.last(), QStringLiteral("lost"));
    QTRY_VERIFY_WITH_TIMEOUT(server.hasPendingConnections() || server.waitForNewConnection(100),
                             5000);
    QTcpSocket* second = server.nextPendingConnection();
    // Garbage does not bring the link up; the server's greeting does. The
    // call of the old connection is forgotten.
    second->write("garbage\r\n");
    QTRY_VERIFY(log.Debug.contains("NCID: garbage"));
    QCOMPARE(log.Events.size(), 2);
    second->write(Startup + "END: *HTYPE*BYE*CTYPE*IN*LINE*Office*NMBR*0301234567*\r\n"
                            "CID: *LINE*Office*NMBR*040*\r\n");
    QTRY_COMPARE(log.Events.size(), 4);
    QCOMPARE(log.Events.mid(2), (QStringList{"restored", "in 2 Office<-040"}));
    QVERIFY(log.Debug.contains("NCID: END for no open call (passed over)"));
}

// A peer that accepts and closes, or sends only what is no NCID line: never
// up, never "lost", and the pauses between attempts keep growing.
void TestNcidSource::peerThatNeverDelivers_data() {
    QTest::addColumn<QByteArray>("Sends");
    QTest::newRow("accepts and closes") << QByteArray();
    QTest::newRow("sends garbage and closes")
        << QByteArray("HTTP/1.1 400 Bad Request\r\n\x01\x02 XYZ: *NMBR*1*\r\n");
}

void TestNcidSource::peerThatNeverDelivers() {
    QFETCH(QByteArray, Sends);
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    QList<qint64> accepted;
    QElapsedTimer clock;
    clock.start();
    connect(&server, &QTcpServer::newConnection, &server, [&] {
        while (QTcpSocket* peer = server.nextPendingConnection()) {
            accepted << clock.elapsed();
            if (!Sends.isEmpty())
                peer->write(Sends);
            peer->disconnectFromHost();
            connect(peer, &QTcpSocket::disconnected, peer, &QObject::deleteLater);
        }
    });
    TNcidSource source(nullptr, QStringLiteral("127.0.0.1"), server.serverPort(), 20, 1000);
    TEventLog log;
    log.Watch(source);
    source.Start();
    QTRY_VERIFY_WITH_TIMEOUT(accepted.size() >= 5, 10'000);
    // 20, 40, 80, 160 ms: the fourth pause is at least 160 ms.
    QVERIFY2(accepted[4] - accepted[3] >= 150,
             qPrintable(QString::number(accepted[4] - accepted[3])));
    QCOMPARE(log.Events, QStringList{"start failed"});
}

QTEST_GUILESS_MAIN(TestNcidSource)
#include "tst_NcidSource.moc"
