// The router's call-monitor source: how the text stream becomes call events
// and debug lines, whatever the reads look like, and what it passes over.
// The stream is fed as received bytes; one case runs a real connection to a
// server on 127.0.0.1 that closes and comes back.

#include "CallClientLog.h"
#include "CallMonitorSource.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

using namespace sources;

namespace {

const QByteArray Ring = "16.12.26 08:15:03;RING;0;0301234567;5551001;SIP0;\n";
const QByteArray Connect0 = "16.12.26 08:15:12;CONNECT;0;1;0301234567;\n";
const QByteArray End0 = "16.12.26 08:20:24;DISCONNECT;0;312;\n";

} // namespace

class TestCallMonitorSource : public QObject {
    Q_OBJECT
private slots:
    void lines_data();
    void lines();
    void longLineIsCutAndPassedOver();
    void passedOverLinesAreCounted();
    void floodOfCallIds();
    void connectionLostAndBack();
    void peerThatNeverDelivers_data();
    void peerThatNeverDelivers();
};

void TestCallMonitorSource::lines_data() {
    QTest::addColumn<QList<QByteArray>>("Reads");
    QTest::addColumn<QStringList>("Events");
    QTest::addColumn<QList<QByteArray>>("Notes"); // debug lines that are not received lines

    QTest::newRow("one call, one read per line")
        << QList<QByteArray>{Ring, Connect0, End0}
        << QStringList{"in 1 5551001<-0301234567", "connect 1", "end 1"} << QList<QByteArray>{};
    QTest::newRow("lines split across reads")
        << QList<QByteArray>{Ring.left(10), Ring.mid(10, 20), Ring.mid(30) + Connect0.left(5),
                             Connect0.mid(5), End0}
        << QStringList{"in 1 5551001<-0301234567", "connect 1", "end 1"} << QList<QByteArray>{};
    QTest::newRow("several lines in one read")
        << QList<QByteArray>{Ring + Connect0 + End0}
        << QStringList{"in 1 5551001<-0301234567", "connect 1", "end 1"} << QList<QByteArray>{};
    QTest::newRow("CR LF line ends")
        << QList<QByteArray>{QByteArray(Ring).replace('\n', "\r\n") +
                             QByteArray(End0).replace('\n', "\r\n")}
        << QStringList{"in 1 5551001<-0301234567", "end 1"} << QList<QByteArray>{};
    QTest::newRow("withheld caller")
        << QList<QByteArray>{"16.12.26 12:05:51;RING;3;;5551001;SIP0;\n"}
        << QStringList{"in 1 5551001<-"} << QList<QByteArray>{};
    QTest::newRow("outgoing call")
        << QList<QByteArray>{"16.12.26 07:42:10;CALL;1;10;5551001;0891234567;SIP0;\n"
                             "16.12.26 07:42:16;CONNECT;1;10;0891234567;\n"
                             "16.12.26 07:45:20;DISCONNECT;1;184;\n"}
        << QStringList{"out 1 5551001->0891234567", "connect 1", "end 1"} << QList<QByteArray>{};
    QTest::newRow("two calls in parallel")
        << QList<QByteArray>{Ring,
                             "16.12.26 08:16:00;CALL;1;10;5551002;040111;SIP1;\n",
                             "16.12.26 08:16:05;CONNECT;1;10;040111;\n",
                             Connect0,
                             "16.12.26 08:17:00;DISCONNECT;1;55;\n",
                             End0}
        << QStringList{"in 1 5551001<-0301234567",
                       "out 2 5551002->040111",
                       "connect 2",
                       "connect 1",
                       "end 2",
                       "end 1"}
        << QList<QByteArray>{};
    QTest::newRow("an id used again after its call")
        << QList<QByteArray>{Ring, End0, Ring, Connect0, End0}
        << QStringList{"in 1 5551001<-0301234567", "end 1", "in 2 5551001<-0301234567", "connect 2",
                       "end 2"}
        << QList<QByteArray>{};
    QTest::newRow("an id used again before its DISCONNECT")
        << QList<QByteArray>{Ring, Ring}
        << QStringList{"in 1 5551001<-0301234567", "end 1", "in 2 5551001<-0301234567"}
        << QList<QByteArray>{"Call monitor: id 0 used again before its DISCONNECT: the earlier "
                             "call ends"};
    QTest::newRow("an unknown kind")
        << QList<QByteArray>{"16.12.26 08:15:03;HOLD;0;\n", Ring}
        << QStringList{"in 1 5551001<-0301234567"}
        << QList<QByteArray>{"Call monitor: unknown event kind HOLD (passed over)"};
    // One passed-over line per row: beyond the first in a second they are
    // counted (passedOverLinesAreCounted).
    QTest::newRow("a line without time and kind")
        << QList<QByteArray>{"garbage without fields\n", Ring}
        << QStringList{"in 1 5551001<-0301234567"}
        << QList<QByteArray>{"Call monitor: malformed line: no time and event kind (passed over)"};
    QTest::newRow("an id that is not a number")
        << QList<QByteArray>{"16.12.26 08:15:03;RING;x;1;2;3;\n", Ring}
        << QStringList{"in 1 5551001<-0301234567"}
        << QList<QByteArray>{
               "Call monitor: malformed line: the call id is not a number (passed over)"};
    QTest::newRow("too few fields")
        << QList<QByteArray>{"16.12.26 08:15:03;CALL;4;10;\n", Ring}
        << QStringList{"in 1 5551001<-0301234567"}
        << QList<QByteArray>{
               "Call monitor: malformed line: CALL with too few fields (passed over)"};
    QTest::newRow("DISCONNECT for an unknown id")
        << QList<QByteArray>{"16.12.26 08:15:03;DISCONNECT;9;0;\n"} << QStringList{}
        << QList<QByteArray>{"Call monitor: DISCONNECT for unknown id 9 (passed over)"};
    QTest::newRow("CONNECT for an unknown id")
        << QList<QByteArray>{"16.12.26 08:15:03;CONNECT;9;1;0301;\n"} << QStringList{}
        << QList<QByteArray>{"Call monitor: CONNECT for unknown id 9 (passed over)"};
    QTest::newRow("a four-digit year")
        << QList<QByteArray>{"16.12.2026 08:15:03;RING;0;0301234567;5551001;SIP0;\n",
                             "16.12.2026 08:20:24;DISCONNECT;0;0;\n"}
        << QStringList{"in 1 5551001<-0301234567", "end 1"} << QList<QByteArray>{};
    QTest::newRow("a long id")
        << QList<QByteArray>{"16.12.26 08:15:03;RING;12345678901234567890;030;5551001;SIP0;\n",
                             "16.12.26 08:15:04;RING;1234567890;040;5551002;SIP0;\n",
                             "16.12.26 08:20:24;DISCONNECT;12345678901234567890;0;\n",
                             "16.12.26 08:20:25;DISCONNECT;1234567890;0;\n"}
        << QStringList{"in 1 5551001<-030", "in 2 5551002<-040", "end 1", "end 2"}
        << QList<QByteArray>{};
    QTest::newRow("ids compare as numbers")
        << QList<QByteArray>{"16.12.26 08:15:03;RING;007;030;5551001;SIP0;\n",
                             "16.12.26 08:15:05;CONNECT;7;1;030;\n",
                             "16.12.26 08:15:04;CALL;00;10;5551002;040;SIP1;\n",
                             "16.12.26 08:20:24;DISCONNECT;0007;0;\n",
                             "16.12.26 08:20:25;DISCONNECT;0;0;\n"}
        << QStringList{"in 1 5551001<-030", "connect 1", "out 2 5551002->040", "end 1", "end 2"}
        << QList<QByteArray>{};
    QTest::newRow("control bytes are shown escaped")
        << QList<QByteArray>{"16.12.26 08:15:03;RING;0;03\x1b[2J;5551001;SIP0;\n"}
        << QStringList{"in 1 5551001<-03\x1b[2J"} << QList<QByteArray>{};
}

void TestCallMonitorSource::lines() {
    QFETCH(QList<QByteArray>, Reads);
    QFETCH(QStringList, Events);
    QFETCH(QList<QByteArray>, Notes);
    TCallMonitorSource source(nullptr, QStringLiteral("127.0.0.1"), 1);
    TEventLog log;
    log.Watch(source);
    QByteArray all;
    for (const QByteArray& read : Reads) {
        source.Receive(read);
        all += read;
    }
    QCOMPARE(log.Events, Events);
    // Every received line is shown as it came (escaped), each followed by
    // what was said about it.
    QList<QByteArray> received;
    for (QByteArray line : all.split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        if (!line.isEmpty())
            received << "Call monitor: " + line.replace("\x1b", "\\x1B");
    }
    QList<QByteArray> notes;
    QList<QByteArray> shown;
    for (const QByteArray& line : log.Debug)
        (received.contains(line) ? shown : notes) << line;
    QCOMPARE(shown, received);
    QCOMPARE(notes, Notes);
}

void TestCallMonitorSource::longLineIsCutAndPassedOver() {
    TCallMonitorSource source(nullptr, QStringLiteral("127.0.0.1"), 1);
    TEventLog log;
    log.Watch(source);
    // 10 KB in one line, in pieces, then a call.
    const QByteArray longLine = "16.12.26 08:15:03;RING;0;" + QByteArray(10 * 1024, '7') + ";5;\n";
    for (qsizetype i = 0; i < longLine.size(); i += 1000)
        source.Receive(longLine.mid(i, 1000));
    source.Receive(Ring);
    QCOMPARE(log.Events, QStringList{"in 1 5551001<-0301234567"});
    QCOMPARE(log.Debug.size(), 3);
    QCOMPARE(log.Debug[0].size(), qsizetype(14 + 4096));
    QCOMPARE(log.Debug[1],
             QByteArray("Call monitor: line longer than 4096 bytes, cut off and passed over"));
}

void TestCallMonitorSource::passedOverLinesAreCounted() {
    TCallMonitorSource source(nullptr, QStringLiteral("127.0.0.1"), 1);
    TEventLog log;
    log.Watch(source);
    const int bad = 1000;
    for (int i = 0; i < bad; ++i)
        source.Receive("garbage " + QByteArray::number(i) + "\n");
    source.Receive("16.12.26 08:15:03;CALL;4;10;\n");
    // Every line is shown; of the notes only the first at once.
    QCOMPARE(log.Debug.size(), bad + 2);
    QCOMPARE(log.Debug[1],
             QByteArray("Call monitor: malformed line: no time and event kind (passed over)"));
    // The rest said once, when the second is over.
    QTRY_COMPARE(log.Debug.size(), bad + 3);
    QCOMPARE(log.Debug.last(), QByteArray("Call monitor: 1000 more lines passed over within a "
                                          "second, the last: malformed line: CALL with too few "
                                          "fields (passed over)"));
    source.Receive(Ring);
    QVERIFY(log.Debug.last().startsWith("Call monitor: 16.12.26"));
    QCOMPARE(log.Events, QStringList{"in 1 5551001<-0301234567"});
}

// Many distinct ids that never end: at most MaxOpenCalls stay open, the
// oldest is cut off (one debug line each), and a call after the flood is
// handled as any other.
void TestCallMonitorSource::floodOfCallIds() {
    TCallMonitorSource source(nullptr, QStringLiteral("127.0.0.1"), 1);
    TEventLog log;
    log.Watch(source);
    const int flood = 20'000;
    QByteArray lines;
    for (int i = 1; i <= flood; ++i)
        lines += "16.12.26 08:15:03;RING;" + QByteArray::number(i) + ";030" +
                 QByteArray::number(i) + ";5551001;SIP0;\n";
    source.Receive(lines);
    QCOMPARE(source.OpenCalls(), qsizetype(TCallMonitorSource::MaxOpenCalls));
    QCOMPARE(log.Events.size(), flood + flood - TCallMonitorSource::MaxOpenCalls);
    // The first cut-off comes with the 65th id and ends the first call.
    QCOMPARE(log.Events.mid(TCallMonitorSource::MaxOpenCalls, 2),
             (QStringList{"cut 1", "in 65 5551001<-03065"}));
    QCOMPARE(log.Debug.count("Call monitor: id 1 cut off: more than 64 calls open"), 1);
    log.Events.clear();
    source.Receive("16.12.26 09:00:00;RING;7;0309;5551001;SIP0;\n"
                   "16.12.26 09:00:09;DISCONNECT;7;0;\n");
    QCOMPARE(log.Events, (QStringList{"cut 19937", "in 20001 5551001<-0309", "end 20001"}));
    QCOMPARE(source.OpenCalls(), qsizetype(TCallMonitorSource::MaxOpenCalls - 1));
}

void TestCallMonitorSource::connectionLostAndBack() {
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    TCallMonitorSource source(nullptr, QStringLiteral("127.0.0.1"), server.serverPort(), 50, 200);
    TEventLog log;
    log.Watch(source);
    source.Start();
    QVERIFY(server.waitForNewConnection(5000));
    QTcpSocket* first = server.nextPendingConnection();
    first->write(Ring);
    QTRY_COMPARE(log.Events, QStringList{"in 1 5551001<-0301234567"});
    first->disconnectFromHost();
    QTRY_COMPARE(log.Events.size(), 2);
    QCOMPARE(log.Events.last(), QStringLiteral("lost"));
    // Back after the back-off; the call of the old connection is forgotten.
    QTRY_VERIFY_WITH_TIMEOUT(server.hasPendingConnections() || server.waitForNewConnection(100),
                             5000);
    QTcpSocket* second = server.nextPendingConnection();
    // Up again with the first line of the stream, not with the connection.
    second->write(End0 + Ring);
    QTRY_COMPARE(log.Events.size(), 4);
    QCOMPARE(log.Events.mid(2), (QStringList{"restored", "in 2 5551001<-0301234567"}));
    QVERIFY(log.Debug.contains("Call monitor: DISCONNECT for unknown id 0 (passed over)"));
}

// A peer that accepts and closes at once, or sends only garbage: never up,
// so it is never "lost", and the pauses between attempts keep growing.
void TestCallMonitorSource::peerThatNeverDelivers_data() {
    QTest::addColumn<QByteArray>("Sends");
    QTest::newRow("accepts and closes") << QByteArray();
    QTest::newRow("sends garbage and closes") << QByteArray("usage: no such service\n\x01\x02");
}

void TestCallMonitorSource::peerThatNeverDelivers() {
    QFETCH(QByteArray, Sends);
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    QList<qint64> accepted; // milliseconds since the start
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
    TCallMonitorSource source(nullptr, QStringLiteral("127.0.0.1"), server.serverPort(), 20, 1000);
    TEventLog log;
    log.Watch(source);
    source.Start();
    QTRY_VERIFY_WITH_TIMEOUT(accepted.size() >= 5, 10'000);
    // 20, 40, 80, 160 ms: the fourth pause is at least 160 ms (it would be
    // 20 ms if each connection started the row again).
    QVERIFY2(accepted[4] - accepted[3] >= 150,
             qPrintable(QString::number(accepted[4] - accepted[3])));
    QCOMPARE(log.Events, QStringList{"start failed"});
}

QTEST_GUILESS_MAIN(TestCallMonitorSource)
#include "tst_CallMonitorSource.moc"
