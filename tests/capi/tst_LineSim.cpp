// linesim: scenario expansion, and a live server refusing bad frames.
#include "LineSimProcess.h"
#include "Scenario.h"

#include <QTcpSocket>
#include <QtTest>

using linesim::TLineEvent;
using linesim::TScenario;

namespace {

// A text that does not parse gives a warning and an empty list, so a test fails at its next
// comparison with the parser's message already in the log.
std::vector<TLineEvent> Expand(const QByteArray& Text) {
    QString error;
    auto s = TScenario::Parse(Text, QStringLiteral("t.txt"), error);
    if (!s)
        qWarning("%s", qPrintable(error));
    return s ? s->Events() : std::vector<TLineEvent>{};
}

// (direction, call reference octet, message type) of each trace record.
QList<QByteArray> Headers(const std::vector<TLineEvent>& Events) {
    QList<QByteArray> r;
    // For the record 02 01 08 01 63 62 this gives "016362": octet 1, then octets 4 and 5. Events
    // of other kinds are passed over, so an index into this list matches one into Events only
    // where all the events are trace records.
    for (const auto& e : Events)
        if (e.Kind == TLineEvent::TKind::Trace)
            r << e.Record.mid(1, 1).toHex() + e.Record.mid(4, 2).toHex();
    return r;
}

QByteArray RegisterFrame() {
    // The prefix is 80 and a 16-bit length, low byte first: 14 00 announces the 20 bytes that
    // follow. The length must change along with the message.
    return QByteArray::fromHex("801400"
                               "140000002080010002000900000601000a008000");
}

// MANUFACTURER_REQ that switches AVM's trace on, in its frame.
QByteArray TraceOnFrame() {
    // Framed like the registration: 20 00 announces 32 bytes, and the message repeats that length
    // in its own first two bytes.
    return QByteArray::fromHex("802000"
                               "20000100ff8001000100000041564d21000000000100000004020300000000"
                               "00");
}

// An application of linesim's: a bare TCP client that registers and
// switches the trace on, and collects the trace records it is sent.
class TTraceClient {
public:
    bool Connect(quint16 Port) {
        FSocket.connectToHost(QHostAddress::LocalHost, Port);
        return FSocket.waitForConnected(5000);
    }
    bool SwitchTraceOn() {
        // Both frames go out in one write, without waiting for the registration's reply; Records()
        // steps over that reply later. A true result tells only that bytes were handed to the
        // system, so a test that needs the trace to be on waits for linesim's log or for a record.
        FSocket.write(RegisterFrame() + TraceOnFrame());
        return FSocket.waitForBytesWritten(5000);
    }
    // The trace records received so far (MANUFACTURER_IND, length byte at
    // 24), after the registration's reply (two-byte header, 20 bytes).
    QList<QByteArray> Records() {
        // Input is only ever appended and is parsed afresh from the start on each call. The result
        // is therefore the whole list so far, not just the news, which lets QTRY_COMPARE call this
        // again and again.
        FInput += FSocket.readAll();
        QList<QByteArray> r;
        int at = 22;
        // With fewer than 22 bytes received the difference is negative and the loop does not run,
        // so an incomplete registration reply gives an empty list.
        while (FInput.size() - at >= 3) {
            const int length = uint8_t(FInput[at + 1]) | (uint8_t(FInput[at + 2]) << 8);
            // A frame that has arrived only in part stays in FInput and is parsed by a later call,
            // once the rest is there.
            if (FInput.size() - at < 3 + length)
                break;
            const QByteArray m = FInput.mid(at + 3, length);
            // Other messages, such as the answer to the trace request, are skipped but still
            // advance the position. The size check comes first because octet 24 is read next. A
            // six-byte record occupies octets 25 to 30, so its message has at least 31 bytes and
            // its frame at least 34.
            if (m.size() > 24 && uint8_t(m[4]) == 0xFF && uint8_t(m[5]) == 0x82)
                r << m.mid(25, uint8_t(m[24]));
            at += 3 + length;
        }
        return r;
    }
    // Reading through this reference takes bytes away from Records(), which counts from the first
    // byte received. A test uses one way or the other on a given client.
    QTcpSocket& Socket() { return FSocket; }

private:
    QTcpSocket FSocket;
    // Everything Records() has read since the connection was made, the registration's reply
    // included; trimming it would upset the fixed offset of 22.
    QByteArray FInput;
};

} // namespace

// Some cases only expand a scenario in memory through Expand() or the parser; the others talk to a
// running linesim. FLine serves just the rows of the bad frame test, which share one process,
// while the remaining live tests start their own because each needs its own scenario or kills the
// server.
class TestLineSim : public QObject {
    Q_OBJECT
    TLineSimProcess FLine;

private slots:
    void scenarioErrors_data();
    void scenarioErrors();
    void answeredIncomingCallExpands();
    void outgoingCallCarriesNetworkTime();
    void withheldNumberHasNoDigits();
    void badFrameDisconnectsOnlyThatClient_data();
    void badFrameDisconnectsOnlyThatClient();
    void dropAndWaitAreLineEvents();
    void dropClosesEveryConnectionAndRefusesForAWhile();
    void waitHoldsPlaybackUntilTheTraceIsOnAgain();
    void servesAgainOnThePortOfOneThatWasKilled();
};

// Error is the beginning of the expected message, so a row may stop before the variable part.
void TestLineSim::scenarioErrors_data() {
    QTest::addColumn<QByteArray>("Text");
    QTest::addColumn<QString>("Error");
    QTest::newRow("no time") << QByteArray("\n\nhello")
                             << "t.txt:3: expected a time HH:MM:SS[.mmm] or 'date', found 'hello'";
    QTest::newRow("hour 25") << QByteArray("25:00:00 record 02") << "t.txt:1: expected a time";
    QTest::newRow("odd hex") << QByteArray("08:00:00 record 020")
                             << "t.txt:1: a record is an even number of hex digits";
    // 256 bytes make 512 hex digits, an even number, so only the length limit can refuse this row.
    // A record's length travels in a single octet, as TTraceClient::Records() reads it.
    QTest::newRow("record too long")
        << QByteArray("08:00:00 record ") + QByteArray(256, 'a').toHex()
        << "t.txt:1: a record holds at most 255 bytes, this one 256";
    QTest::newRow("bad date") << QByteArray("date 2026-13-01")
                              << "t.txt:1: invalid date '2026-13-01'";
    QTest::newRow("call direction")
        << QByteArray("08:00:00 call sideways") << "t.txt:1: expected 'call in' or 'call out'";
    QTest::newRow("missing caller")
        << QByteArray("08:00:00 call in to=5551001") << "t.txt:1: an incoming call needs";
    QTest::newRow("bad ring") << QByteArray("08:00:00 call in from=1 to=2 ring=soon")
                              << "t.txt:1: invalid value for ring: 'soon'";
    QTest::newRow("bad number") << QByteArray("08:00:00 call out from=5551001 to=12a")
                                << "t.txt:1: invalid value for to: '12a'";
    QTest::newRow("cip") << QByteArray("08:00:00 call in from=1 to=2 cip=3")
                         << "t.txt:1: unsupported cip '3'";
    QTest::newRow("unknown key") << QByteArray("08:00:00 call in from=1 to=2 colour=red")
                                 << "t.txt:1: unknown call key 'colour'";
    QTest::newRow("drop with a bad word")
        << QByteArray("08:00:00 drop soon")
        << "t.txt:1: expected 'drop' or 'drop refuse=SECONDS', found 'soon'";
    QTest::newRow("drop refusing for ever")
        << QByteArray("08:00:00 drop refuse=-1")
        << "t.txt:1: expected 'drop' or 'drop refuse=SECONDS', found 'refuse=-1'";
    QTest::newRow("wait for nothing")
        << QByteArray("08:00:00 wait") << "t.txt:1: expected 'wait trace' or 'wait listen'";
    QTest::newRow("wait for a call")
        << QByteArray("08:00:00 wait call") << "t.txt:1: expected 'wait trace' or 'wait listen'";
    QTest::newRow("third call on a full line")
        << QByteArray("08:00:00 call in from=1 to=2 talk=60\n"
                      "08:00:10 call out from=2 to=3 talk=60\n"
                      "# both channels busy now\n"
                      "08:00:20 call in from=4 to=2\n")
        << "t.txt:4: no free B channel at 08:00:20";
}

void TestLineSim::scenarioErrors() {
    QFETCH(QByteArray, Text);
    QFETCH(QString, Error);
    QString error;
    QVERIFY(!TScenario::Parse(Text, QStringLiteral("t.txt"), error));
    QVERIFY2(error.startsWith(Error), qPrintable(error));
}

void TestLineSim::answeredIncomingCallExpands() {
    const auto events =
        Expand("08:00:00 call in from=0301234567 to=5551001 ring=4 talk=30 aocd=5 aoce=12\n"
               "08:00:01 record 02 01 08 01 63 62\n");
    // Network SETUP (flag 0: the network chose the call reference), user
    // ALERTING and CONNECT (flag 1), network CONNECT ACKNOWLEDGE, the raw
    // record in its place, FACILITY, and the network's clearing.
    QCOMPARE(Headers(events), (QList<QByteArray>{"010105", "028101", "016362", "028107", "01010f",
                                                 "010162", "010145", "02814d", "01015a"}));
    // The header comparison above has already returned from the test if the list is empty or
    // short, so front() and back() are valid here.
    QCOMPARE(events.front().AtMs, 0);
    // 4 s of ringing and 30 s of talk end the call at 34,000 ms, the time of DISCONNECT_IND below;
    // the last record of the clearing follows 100 ms later.
    QCOMPARE(events.back().AtMs, 34'100);

    const QByteArray setup = events.front().Record;
    // The first six octets, up to the message type, were covered by Headers(). In the calling
    // number the length 0c is 12: two octets ahead of the ten digits.
    QCOMPARE(setup.mid(6).toHex(), QByteArray("0403809"
                                              "0a3"
                                              "180189"
                                              "6c0c0183") +
                                       QByteArray("0301234567").toHex() + "70088135353531303031" +
                                       "7d029181");
    // AOC-D and AOC-E invokes, byte for byte.
    QList<QByteArray> facilities;
    // This looks for the first 1C octet anywhere in a record rather than parsing its elements, and
    // keeps all that follows. It works because no other record of this scenario contains that
    // value, which the count of 2 below confirms.
    for (const auto& e : events)
        if (e.Kind == TLineEvent::TKind::Trace && e.Record.contains(char(0x1C)))
            facilities << e.Record.mid(e.Record.indexOf(char(0x1C)));
    QCOMPARE(facilities.size(), 2);
    // The 5 of aocd=5 is the 05 just before the closing 82 01 00.
    QCOMPARE(facilities[0], QByteArray::fromHex("1c1691a11302020001020122300aa10530030201058201"
                                                "00"));
    // The 12 of aoce=12 is the final 0c.
    QCOMPARE(facilities[1], QByteArray::fromHex("1c1591a1120202000202012430093007a10530030201"
                                                "0c"));

    // The listeners' view: CONNECT_IND with the setup, DISCONNECT_IND at the end.
    std::vector<TLineEvent> control;
    for (const auto& e : events)
        if (e.Kind != TLineEvent::TKind::Trace)
            control.push_back(e);
    QCOMPARE(control.size(), size_t(2));
    QCOMPARE(control[0].Kind, TLineEvent::TKind::ConnectInd);
    // The scenario names no cip, so this is the default.
    QCOMPARE(control[0].Cip, uint16_t(16));
    // The literal is split because a \x escape takes in every hex digit after it; joined up,
    // "\x815551001" would be one oversized character. The calling number below is split for the
    // same reason.
    QCOMPARE(control[0].CalledNumber, QByteArray("\x81"
                                                 "5551001"));
    QCOMPARE(control[0].CallingNumber, QByteArray("\x01\x83"
                                                  "0301234567"));
    QCOMPARE(control[1].Kind, TLineEvent::TKind::DisconnectInd);
    // The same PLCI is what ties the end to the call that was offered.
    QCOMPARE(control[1].Plci, control[0].Plci);
    QCOMPARE(control[1].Reason, uint16_t(0x3490));
    QCOMPARE(control[1].AtMs, 34'000);
}

void TestLineSim::outgoingCallCarriesNetworkTime() {
    const auto events =
        Expand("date 2026-12-16\n23:59:58 call out from=5551001 to=0891234 ring=5 talk=10\n");
    QList<QByteArray> headers = Headers(events);
    QCOMPARE(headers, (QList<QByteArray>{"020105", "018102", "018101", "018107", "02010f", "020145",
                                         "01814d", "02015a"}));
    // CONNECT from the network, after midnight: the next day's date.
    const QByteArray connect = events[3].Record;
    // 23:59:58 plus 5 s of ringing is 00:00:03 on the 17th. After 29 and the length 06 come 1a 0c
    // 11 for 26, 12 and 17, then 00 00 03 for the time.
    QCOMPARE(connect.mid(6).toHex(), QByteArray("29061a0c1100000"
                                                "3"));
    for (const auto& e : events)
        QVERIFY(e.Kind == TLineEvent::TKind::Trace); // nothing offered to listeners
}

void TestLineSim::withheldNumberHasNoDigits() {
    const auto events = Expand("08:00:00 call in withheld to=5551002 missed ring=20\n");
    QVERIFY(events.front().Record.contains(QByteArray::fromHex("6c0201a3")));
    // A missed call has neither CONNECT nor its acknowledgement: the clearing follows the ringing
    // directly.
    QCOMPARE(Headers(events),
             (QList<QByteArray>{"010105", "028101", "010145", "02814d", "01015a"}));
    // Event 1 is the offer to the listeners, right behind the SETUP record. Its number has the
    // same two octets as the element above, 01 a3, and nothing after them.
    QCOMPARE(events[1].CallingNumber, QByteArray::fromHex("01a3"));
}

void TestLineSim::badFrameDisconnectsOnlyThatClient_data() {
    QTest::addColumn<QByteArray>("Frame");
    QTest::addColumn<QByteArray>("Log");
    QTest::newRow("wrong frame type")
        << QByteArray::fromHex("81140014000000") << QByteArray("malformed frame (type 0x81)");
    // Only the three-byte prefix is sent, so linesim has to refuse on the announced length alone,
    // without waiting for 65535 bytes.
    QTest::newRow("oversized") << QByteArray::fromHex("80ffff")
                               << QByteArray("oversized frame of 65535 bytes");
    QTest::newRow("shorter than a header")
        << QByteArray::fromHex("80040001020304") << QByteArray("malformed frame of 4 bytes");
    // The frame holds 0a, that is 10 bytes, while the message inside claims 28, that is 40.
    QTest::newRow("message longer than its frame") << QByteArray::fromHex("800a00"
                                                                          "28000100058001000100")
                                                   << QByteArray("message length 40 does not fit");
    // Both lengths agree here (1a, 26 bytes), so the one thing wrong is that this connection has
    // not registered.
    QTest::newRow("before registration")
        << QByteArray::fromHex("801a00"
                               "1a00010005800100010000000000000001000000000000000000")
        << QByteArray("message before registration");
}

void TestLineSim::badFrameDisconnectsOnlyThatClient() {
    QFETCH(QByteArray, Frame);
    QFETCH(QByteArray, Log);
    // The port is 0 until the first row starts linesim. Later rows reuse that process, so each
    // also shows that it outlived the bad frames before.
    if (FLine.Port() == 0)
        QVERIFY(FLine.Start({}));

    QTcpSocket good;
    // Connected before the bad frame is sent, so this connection has to survive the other one's
    // removal.
    good.connectToHost(QHostAddress::LocalHost, FLine.Port());
    QVERIFY(good.waitForConnected(5000));
    QTcpSocket bad;
    bad.connectToHost(QHostAddress::LocalHost, FLine.Port());
    QVERIFY(bad.waitForConnected(5000));
    bad.write(Frame);
    QVERIFY(bad.waitForDisconnected(5000));
    QByteArray log;
    QTRY_VERIFY((log += FLine.StandardError()).contains(Log));
    QVERIFY(log.contains("disconnecting it"));

    // Another application registers as usual.
    good.write(RegisterFrame());
    QByteArray reply;
    QTRY_VERIFY((reply += good.readAll()).size() >= 22);
    QCOMPARE(reply.size(), 22);
    // The reply has a two-byte header with the length in its second byte, unlike the three-byte
    // prefix of the frames that Records() reads.
    QCOMPARE(uint8_t(reply[1]), uint8_t(20));
    QVERIFY(uint8_t(reply[2 + 2]) != 0);                 // an ApplID
    QCOMPARE(reply.mid(2 + 16, 2), QByteArray(2, '\0')); // info 0
    QCOMPARE(FLine.Process().state(), QProcess::Running);
}

void TestLineSim::dropAndWaitAreLineEvents() {
    const auto events = Expand("08:00:00 record 02 01\n"
                               "08:00:02 drop refuse=2.5\n"
                               "08:00:02 wait trace\n"
                               "08:00:03 drop\n"
                               "08:00:03 wait listen\n");
    QList<TLineEvent::TKind> kinds;
    for (const auto& e : events)
        kinds << e.Kind;
    // The drop and the wait share 08:00:02 and must stay in the order they were written.
    QCOMPARE(kinds, (QList<TLineEvent::TKind>{TLineEvent::TKind::Trace, TLineEvent::TKind::Drop,
                                              TLineEvent::TKind::WaitTrace, TLineEvent::TKind::Drop,
                                              TLineEvent::TKind::WaitListen}));
    QCOMPARE(events[1].AtMs, 2000);
    // Seconds may have a fraction: 2.5 becomes 2500 ms. A plain drop, checked next, refuses for 0
    // ms.
    QCOMPARE(events[1].RefuseMs, 2500);
    QCOMPARE(events[3].RefuseMs, 0);
}

void TestLineSim::dropClosesEveryConnectionAndRefusesForAWhile() {
    TLineSimProcess line;
    const QString path = line.Home() + QStringLiteral("/drop.txt");
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("08:00:00 record 02 01 08 01 01 62\n08:00:00 drop refuse=2\n");
    }
    QVERIFY(line.Start(
        {QStringLiteral("--scenario"), path, QStringLiteral("--speed"), QStringLiteral("0")}));
    // One application with the trace on, one only connected.
    TTraceClient tracing, idle;
    // The idle client connects before the trace is switched on: at speed 0 the drop can follow at
    // once, and the log must count two connections.
    QVERIFY(idle.Connect(line.Port()));
    QVERIFY(tracing.Connect(line.Port()));
    QVERIFY(tracing.SwitchTraceOn());
    // The record sent before the drop arrives ahead of the connection's end.
    QVERIFY(tracing.Socket().waitForDisconnected(5000));
    QCOMPARE(tracing.Records(), QList<QByteArray>{QByteArray::fromHex("020108010162")});
    // The idle socket may have closed while the test waited for the other one, and
    // waitForDisconnected() returns false on a socket that is already unconnected. Hence the state
    // is looked at first.
    QVERIFY(idle.Socket().state() == QAbstractSocket::UnconnectedState ||
            idle.Socket().waitForDisconnected(5000));
    QVERIFY(line.WaitLog("dropping 2 connection(s)", 5000));
    QVERIFY(line.WaitLog("refusing connections for 2000 ms", 5000));

    // New connections are refused until linesim listens again (a slow
    // machine may only get here after that), then served.
    QTcpSocket refused;
    refused.connectToHost(QHostAddress::LocalHost, line.Port());
    // A connection that succeeds is acceptable only if linesim reports that it listens again; one
    // that fails must have been refused, not have timed out.
    if (refused.waitForConnected(5000))
        QVERIFY(line.WaitLog("accepting connections again", 5000));
    else
        QCOMPARE(refused.error(), QAbstractSocket::ConnectionRefusedError);
    QVERIFY(line.WaitLog("accepting connections again", 5000));
    TTraceClient later;
    QVERIFY(later.Connect(line.Port()));
    later.Socket().write(RegisterFrame());
    QByteArray reply;
    QTRY_VERIFY((reply += later.Socket().readAll()).size() >= 22);
    QCOMPARE(reply.mid(2 + 16, 2), QByteArray(2, '\0')); // registered
}

void TestLineSim::waitHoldsPlaybackUntilTheTraceIsOnAgain() {
    TLineSimProcess line;
    const QString path = line.Home() + QStringLiteral("/wait.txt");
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("08:00:00 record 02 01 08 01 01 62\n"
                "08:00:01 wait trace\n"
                "08:00:02 record 02 01 08 01 02 62\n");
    }
    QVERIFY(line.Start(
        {QStringLiteral("--scenario"), path, QStringLiteral("--speed"), QStringLiteral("0")}));
    TTraceClient first;
    QVERIFY(first.Connect(line.Port()));
    QVERIFY(first.SwitchTraceOn());
    // The first client's trace is still on at this point, yet that does not end the wait: it takes
    // a switch-on that comes after the wait has begun.
    QVERIFY(line.WaitLog("playback waits for an application to switch the trace on", 5000));
    QTRY_COMPARE(first.Records(), QList<QByteArray>{QByteArray::fromHex("020108010162")});
    QVERIFY(!line.Process().canReadLine()); // not finished

    // The next application that switches the trace on lets it go on.
    TTraceClient second;
    QVERIFY(second.Connect(line.Port()));
    QVERIFY(second.SwitchTraceOn());
    QVERIFY(line.WaitFinished(5000));
    // The second client gets only what is played after it joined, with no replay of record 1. The
    // first client, still connected, ends up with both.
    QTRY_COMPARE(second.Records(), QList<QByteArray>{QByteArray::fromHex("020108010262")});
    QTRY_COMPARE(first.Records().size(), 2);
}

void TestLineSim::servesAgainOnThePortOfOneThatWasKilled() {
    TLineSimProcess line;
    QVERIFY(line.Start({}));
    // Kept from the first run, where linesim chose the port, so that the second start can ask for
    // the same one.
    const quint16 port = line.Port();
    TTraceClient before;
    QVERIFY(before.Connect(port));
    QVERIFY(before.SwitchTraceOn());
    // Waiting for the log makes sure the connection was accepted and in use when the process is
    // killed.
    QVERIFY(line.WaitLog("switched the trace on", 5000));
    // Killed with a connection open: its side lingers in the kernel.
    line.Kill();
    // Sockets left over from the killed process can still occupy the port, and an ordinary bind
    // may then fail with "address in use"; linesim has to start regardless. The client from before
    // stays open across the restart.
    QVERIFY(line.Start({}, port));
    QCOMPARE(line.Port(), port);
    TTraceClient after;
    QVERIFY(after.Connect(port));
    QVERIFY(after.SwitchTraceOn());
    QVERIFY(line.WaitLog("switched the trace on", 5000));
}

QTEST_GUILESS_MAIN(TestLineSim)
#include "tst_LineSim.moc"
