// The NCID server: what a client written from the NCID API sees. The startup
// in its order (200, 210, HELLO: taken, the call log or its status, 300), the
// call log from the journal file (the last 500 calls), the lines of a table
// of call events with their fields (a hostile number and name among them),
// two clients at once, a client that never reads while events flood (the
// other gets everything, the stuck one is dropped, the memory bounded), the
// 33rd client refused, and what a client sends passed over.

#include "DateTimeClock.h"
#include "NcidLines.h"
#include "NcidServer.h"
#include "NcidTestClient.h"
#include "SystemClock.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace ncid_test;

namespace {

QDateTime At(int Hour, int Minute, int Second) {
    return QDateTime(QDate(2026, 12, 17), QTime(Hour, Minute, Second));
}

TJournalRow Row(bool Incoming, const QString& OwnNumber, const QString& OwnName,
                const QString& RemoteNumber, const QString& RemoteName, const QString& Result,
                int64_t Seconds, const QDateTime& Start, const QDateTime& End) {
    TJournalRow r;
    r.Incoming = Incoming;
    r.Line = 1;
    r.OwnNumber = OwnNumber;
    r.OwnName = OwnName;
    r.RemoteNumber = RemoteNumber;
    r.RemoteName = RemoteName;
    r.Result = Result;
    r.ConnectedSeconds = Seconds;
    r.Start = Start;
    r.End = End;
    r.Source = QStringLiteral("capi");
    return r;
}

TJournalRow Answered() {
    return Row(true, "5551", "Office", "0301234567", "Alice", "answered", 65, At(9, 30, 5),
               At(9, 31, 10));
}
TJournalRow Missed() {
    return Row(true, "5552", "Fax", "0407778899", "0407778899", "missed", 0, At(10, 0, 0),
               At(10, 0, 30));
}
TJournalRow Outgoing() {
    return Row(false, "5553", "", "0304445566", "Bob", "answered", 600, At(11, 2, 3),
               At(11, 12, 3));
}
TJournalRow Withheld() {
    return Row(true, "5551", "Office", "", "", "missed", 0, At(12, 0, 0), At(12, 0, 9));
}
TJournalRow Hostile() {
    return Row(true, "5551", "Off*ice\r\nEND: *x", "12*NAME*EVIL\r\nCID: *DATE*",
               "Mallory*\nMSG: hi", "missed", 0, At(13, 0, 0), At(13, 0, 5));
}

TCallEvent Event(TCallEvent::TKind Kind, const TJournalRow& R) {
    TCallEvent e;
    e.Kind = Kind;
    e.CallReference = 1;
    e.Row = R;
    return e;
}

QByteArray Journal(const QList<TJournalRow>& Rows) {
    QByteArray text = journal::CsvHeader();
    for (const TJournalRow& r : Rows)
        text += journal::CsvRecord(journal::Fields(r));
    return text;
}

void WriteFile(const QString& Path, const QByteArray& Bytes) {
    QFile file(Path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(Bytes), Bytes.size());
}

// The fields of a call line as a client parses them: label, then pairs.
QList<QByteArray> PairsOf(const QByteArray& Line) {
    const qsizetype star = Line.indexOf('*');
    QList<QByteArray> parts = Line.mid(star + 1).split('*');
    if (!parts.isEmpty() && parts.last().isEmpty())
        parts.removeLast();
    return parts;
}

// A socket that connects and never reads, with a small receive buffer.
class TStuckClient {
public:
    int Fd = -1;
    explicit TStuckClient(quint16 Port) {
        Fd = ::socket(AF_INET, SOCK_STREAM, 0);
        const int small = 4096;
        ::setsockopt(Fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(Port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(Fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(Fd);
            Fd = -1;
        }
    }
    ~TStuckClient() {
        if (Fd >= 0)
            ::close(Fd);
    }
};

} // namespace

class TestNcidServer : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void startup_data();
    void startup();
    void callLogKeepsTheLast500_data();
    void callLogKeepsTheLast500();
    void eventLines_data();
    void eventLines();
    void eventsReachEveryClient();
    void stuckClientIsDropped();
    void the33rdClientIsRefused();
    void clientLinesChangeNothing();

private:
    std::unique_ptr<TNcidServer> Listening(const QString& LogFile = QString());
    testclock::TDateTimeClock FClock{QDateTime(QDate(2026, 12, 17), QTime(9, 30, 20))};
    platform::ISystemClock* FOldClock = nullptr;
    QTemporaryDir FDir;
};

void TestNcidServer::init() {
    FOldClock = platform::SetSystemClock(&FClock);
}

void TestNcidServer::cleanup() {
    platform::SetSystemClock(FOldClock);
}

std::unique_ptr<TNcidServer> TestNcidServer::Listening(const QString& LogFile) {
    auto server = std::make_unique<TNcidServer>();
    QString why;
    if (!server->Listen(QHostAddress::LocalHost, 0, why))
        qFatal("cannot listen: %s", qPrintable(why));
    server->SetCallLogFile([LogFile] { return LogFile; });
    return server;
}

void TestNcidServer::startup_data() {
    QTest::addColumn<int>("Journal"); // 0 off, 1 missing file, 2 file
    QTest::addColumn<QByteArray>("File");
    QTest::addColumn<QByteArray>("Hello");
    QTest::addColumn<QList<QByteArray>>("Expected");
    const QByteArray three = Journal({Answered(), Outgoing(), Withheld()});
    const QList<QByteArray> log = {
        "CIDLOG: *DATE*12172026*TIME*0930*LINE*Office*NMBR*0301234567*MESG*NONE*NAME*Alice*",
        "ENDLOG: *HTYPE*BYE*DATE*12172026*TIME*0931*SCALL*12/17/2026 09:30:05*ECALL*12/17/2026 "
        "09:31:10*CTYPE*IN*LINE*Office*NMBR*0301234567*NAME*Alice*",
        "OUTLOG: *DATE*12172026*TIME*1102*LINE*5553*NMBR*0304445566*MESG*NONE*NAME*Bob*",
        "ENDLOG: *HTYPE*BYE*DATE*12172026*TIME*1112*SCALL*12/17/2026 11:02:03*ECALL*12/17/2026 "
        "11:12:03*CTYPE*OUT*LINE*5553*NMBR*0304445566*NAME*Bob*",
        "CIDLOG: *DATE*12172026*TIME*1200*LINE*Office*NMBR*NO-NUMBER*MESG*NONE*NAME*NO NAME*",
        "ENDLOG: *HTYPE*CANCEL*DATE*12172026*TIME*1200*SCALL*12/17/2026 12:00:00*ECALL*12/17/2026 "
        "12:00:09*CTYPE*IN*LINE*Office*NMBR*NO-NUMBER*NAME*NO NAME*",
        "250 End of call log",
        StartupEnd};
    QTest::newRow("journal off") << 0 << QByteArray() << QByteArray()
                                 << QList<QByteArray>{"251 Call log not sent", StartupEnd};
    QTest::newRow("no journal file")
        << 1 << QByteArray() << QByteArray() << QList<QByteArray>{"253 No call log", StartupEnd};
    QTest::newRow("journal without calls") << 2 << journal::CsvHeader() << QByteArray()
                                           << QList<QByteArray>{"252 Call log empty", StartupEnd};
    QTest::newRow("three calls") << 2 << three << QByteArray() << log;
    QTest::newRow("HELLO lines and keep-alives")
        << 2 << three << QByteArray("HELLO: IDENT: client test 1.0\r\n\n\r\nHELLO: CMD: other\n")
        << log;
    QTest::newRow("HELLO: CMD: no_log")
        << 2 << three << QByteArray("HELLO: IDENT: x\nHELLO: CMD: no_log\n")
        << QList<QByteArray>{"251 Call log not sent", StartupEnd};
    QTest::newRow("no_log at the end of an overlong line is no HELLO")
        << 2 << three << QByteArray(2000, 'x') + "HELLO: CMD: no_log\n"
        << log;
}

void TestNcidServer::startup() {
    QFETCH(int, Journal);
    QFETCH(QByteArray, File);
    QFETCH(QByteArray, Hello);
    QFETCH(QList<QByteArray>, Expected);
    const QString path = FDir.filePath(QStringLiteral("calls-%1.csv").arg(QTest::currentDataTag()));
    if (Journal == 2)
        WriteFile(path, File);
    auto server = Listening(Journal == 0 ? QString() : path);
    TNcidTestClient client(server->Port());
    QVERIFY(client.WaitLines(2));
    if (!Hello.isEmpty())
        client.Send(Hello);
    QVERIFY(client.WaitStartup());
    QVERIFY(client.Lines[0].startsWith("200 Server: vigilon (Vigilon) "));
    QCOMPARE(client.Lines[1], QByteArray("210 API 1.5 Feature Set 1 2"));
    QCOMPARE(client.Lines.mid(2), Expected);
    QVERIFY(!client.BareLineEnd);
    QCOMPARE(server->Clients(), 1);
}

void TestNcidServer::callLogKeepsTheLast500_data() {
    QTest::addColumn<int>("Calls");
    QTest::addColumn<int>("NameLength");
    QTest::newRow("499") << 499 << 5;
    QTest::newRow("500") << 500 << 5;
    QTest::newRow("501") << 501 << 5;
    QTest::newRow("2000") << 2000 << 5;
    // More than the first read from the file's end holds.
    QTest::newRow("600 long rows") << 600 << 900;
}

void TestNcidServer::callLogKeepsTheLast500() {
    QFETCH(int, Calls);
    QFETCH(int, NameLength);
    QList<TJournalRow> rows;
    for (int i = 1; i <= Calls; ++i) {
        TJournalRow r = Answered();
        r.RemoteNumber = QString::number(100000 + i);
        r.RemoteName = QString(NameLength, QLatin1Char('n'));
        rows.append(r);
    }
    const QString path = FDir.filePath(QStringLiteral("many-%1.csv").arg(Calls));
    WriteFile(path, Journal(rows));
    auto server = Listening(path);
    TNcidTestClient client(server->Port());
    QVERIFY(client.WaitStartup());
    const int kept = std::min(Calls, TNcidServer::MaxLogCalls);
    QList<QByteArray> numbers;
    int ends = 0;
    for (const QByteArray& line : client.Lines) {
        if (line.startsWith("CIDLOG: "))
            numbers.append(PairsOf(line).value(7));
        ends += line.startsWith("ENDLOG: ") ? 1 : 0;
    }
    QCOMPARE(numbers.size(), kept);
    QCOMPARE(ends, kept);
    QCOMPARE(numbers.first(), QByteArray::number(100000 + Calls - kept + 1));
    QCOMPARE(numbers.last(), QByteArray::number(100000 + Calls));
    QCOMPARE(client.Lines.value(client.Lines.size() - 2), QByteArray("250 End of call log"));
}

void TestNcidServer::eventLines_data() {
    QTest::addColumn<TCallEvent>("Event");
    QTest::addColumn<QList<QByteArray>>("Expected");
    QTest::newRow("incoming rings")
        << Event(TCallEvent::Ring, Answered())
        << QList<QByteArray>{
               "CID: *DATE*12172026*TIME*0930*LINE*Office*NMBR*0301234567*MESG*NONE*NAME*Alice*",
               "CIDINFO: *LINE*Office*RING*1*TIME*09:30:05*"};
    QTest::newRow("incoming answered")
        << Event(TCallEvent::Connect, Answered())
        << QList<QByteArray>{"CIDINFO: *LINE*Office*RING*0*TIME*09:30:20*"};
    QTest::newRow("incoming answered ends")
        << Event(TCallEvent::End, Answered())
        << QList<QByteArray>{
               "CIDINFO: *LINE*Office*RING*-2*TIME*09:31:10*",
               "END: *HTYPE*BYE*DATE*12172026*TIME*0931*SCALL*12/17/2026 09:30:05*ECALL*12/17/2026 "
               "09:31:10*CTYPE*IN*LINE*Office*NMBR*0301234567*NAME*Alice*"};
    QTest::newRow("missed, a name that is the number")
        << Event(TCallEvent::End, Missed())
        << QList<QByteArray>{
               "CIDINFO: *LINE*Fax*RING*-1*TIME*10:00:30*",
               "END: *HTYPE*CANCEL*DATE*12172026*TIME*1000*SCALL*12/17/2026 10:00:00*ECALL*12/17/"
               "2026 10:00:30*CTYPE*IN*LINE*Fax*NMBR*0407778899*NAME*NO NAME*"};
    QTest::newRow("outgoing, own number without a name")
        << Event(TCallEvent::Call, Outgoing())
        << QList<QByteArray>{
               "OUT: *DATE*12172026*TIME*1102*LINE*5553*NMBR*0304445566*MESG*NONE*NAME*Bob*"};
    QTest::newRow("outgoing ends")
        << Event(TCallEvent::End, Outgoing())
        << QList<QByteArray>{
               "CIDINFO: *LINE*5553*RING*-2*TIME*11:12:03*",
               "END: *HTYPE*BYE*DATE*12172026*TIME*1112*SCALL*12/17/2026 11:02:03*ECALL*12/17/2026 "
               "11:12:03*CTYPE*OUT*LINE*5553*NMBR*0304445566*NAME*Bob*"};
    QTest::newRow("withheld number")
        << Event(TCallEvent::Ring, Withheld())
        << QList<QByteArray>{
               "CID: *DATE*12172026*TIME*1200*LINE*Office*NMBR*NO-NUMBER*MESG*NONE*NAME*NO NAME*",
               "CIDINFO: *LINE*Office*RING*1*TIME*12:00:00*"};
    QTest::newRow("hostile number and names")
        << Event(TCallEvent::Ring, Hostile())
        << QList<QByteArray>{
               "CID: *DATE*12172026*TIME*1300*LINE*Off_ice  END: _x*NMBR*12_NAME_EVIL  "
               "CID: _DATE_*MESG*NONE*NAME*Mallory_ MSG: hi*",
               "CIDINFO: *LINE*Off_ice  END: _x*RING*1*TIME*13:00:00*"};
    QTest::newRow("charges and link events make no line")
        << Event(TCallEvent::Charge, Answered()) << QList<QByteArray>{};
    QTest::newRow("link lost") << Event(TCallEvent::LinkLost, TJournalRow()) << QList<QByteArray>{};
}

void TestNcidServer::eventLines() {
    QFETCH(TCallEvent, Event);
    QFETCH(QList<QByteArray>, Expected);
    QCOMPARE(ncid::EventLines(Event, FClock.Time), Expected);
    // Every line keeps its pairs: a value can add no field, and no line end.
    for (const QByteArray& line : Expected) {
        QVERIFY(!line.contains('\r') && !line.contains('\n'));
        QCOMPARE(PairsOf(line).size() % 2, 0);
    }
}

void TestNcidServer::eventsReachEveryClient() {
    auto server = Listening();
    TNcidTestClient first(server->Port());
    TNcidTestClient second(server->Port());
    QVERIFY(first.WaitStartup());
    QVERIFY(second.WaitStartup());
    const QList<TCallEvent> events = {
        Event(TCallEvent::Ring, Answered()),   Event(TCallEvent::Connect, Answered()),
        Event(TCallEvent::Charge, Answered()), Event(TCallEvent::End, Answered()),
        Event(TCallEvent::Ring, Hostile()),    Event(TCallEvent::End, Hostile()),
        Event(TCallEvent::Call, Outgoing()),   Event(TCallEvent::End, Outgoing())};
    QList<QByteArray> expected;
    for (const TCallEvent& e : events) {
        expected += ncid::EventLines(e, FClock.Time);
        server->Publish(e);
    }
    QCOMPARE(expected.size(), 12);
    for (TNcidTestClient* client : {&first, &second}) {
        QVERIFY(QTest::qWaitFor([&] { return client->Events().size() >= expected.size(); }));
        QCOMPARE(client->Events(), expected);
        QVERIFY(!client->BareLineEnd);
    }
    // Events while a client is in its startup come after its 300 line.
    TNcidTestClient late(server->Port());
    QVERIFY(late.WaitLines(2));
    server->Publish(events[0]);
    QVERIFY(QTest::qWaitFor([&] { return late.Events().size() >= 2; }));
    QCOMPARE(late.Events(), ncid::EventLines(events[0], FClock.Time));
}

void TestNcidServer::stuckClientIsDropped() {
    auto server = Listening();
    TNcidTestClient reader(server->Port());
    QVERIFY(reader.WaitStartup());
    QList<QByteArray> notes;
    server->SetOnDebugLine([&](const QByteArray& Line) { notes.append(Line); });
    TStuckClient stuck(server->Port());
    QVERIFY(stuck.Fd >= 0);
    // Past the stuck client's startup (the server holds back its events
    // until then).
    sockaddr_in local{};
    socklen_t length = sizeof local;
    QCOMPARE(::getsockname(stuck.Fd, reinterpret_cast<sockaddr*>(&local), &length), 0);
    const QByteArray startupSent =
        "client 127.0.0.1:" + QByteArray::number(ntohs(local.sin_port)) + ": startup sent";
    QVERIFY(QTest::qWaitFor([&] {
        for (const QByteArray& note : notes)
            if (note.contains(startupSent))
                return true;
        return false;
    }));
    QCOMPARE(server->Clients(), 2);
    const TCallEvent ring = Event(TCallEvent::Ring, Answered());
    const qsizetype perEvent = ncid::EventLines(ring, FClock.Time).size();
    qint64 published = 0;
    qint64 most = 0;
    // Far more than the kernel's buffers and our bound together hold.
    while (server->Clients() == 2 && published < 200'000) {
        for (int i = 0; i < 100; ++i)
            server->Publish(ring);
        published += 100;
        most = std::max(most, server->BytesWaiting());
        QVERIFY(QTest::qWaitFor([&] { return reader.Events().size() >= published * perEvent; }));
    }
    QCOMPARE(server->Clients(), 1);
    QVERIFY(!reader.Closed);
    // The stuck client costs at most its bound and the startup (the reader
    // a batch of events at most).
    QVERIFY2(most <= 2 * TNcidServer::MaxOutput + 4096,
             qPrintable(QStringLiteral("%1 bytes waiting").arg(most)));
    // The reader has every line of every event.
    for (int i = 0; i < 100; ++i)
        server->Publish(ring);
    published += 100;
    QVERIFY(QTest::qWaitFor([&] { return reader.Events().size() >= published * perEvent; }));
    QCOMPARE(reader.Events().size(), published * perEvent);
    qsizetype cids = 0;
    for (const QByteArray& line : reader.Events())
        cids += line.startsWith("CID: ") ? 1 : 0;
    QCOMPARE(cids, published);
    qInfo("stuck client dropped after %lld events, at most %lld bytes waiting", published, most);
}

void TestNcidServer::the33rdClientIsRefused() {
    auto server = Listening();
    std::vector<std::unique_ptr<TNcidTestClient>> clients;
    for (int i = 0; i < TNcidServer::MaxClients; ++i)
        clients.push_back(std::make_unique<TNcidTestClient>(server->Port()));
    for (auto& client : clients)
        QVERIFY(client->WaitStartup());
    QCOMPARE(server->Clients(), TNcidServer::MaxClients);
    TNcidTestClient refused(server->Port());
    QVERIFY(QTest::qWaitFor([&] { return refused.Closed; }));
    QVERIFY(refused.Lines.isEmpty() && refused.Partial.isEmpty());
    QCOMPARE(server->Clients(), TNcidServer::MaxClients);
    // One leaves: another is welcome.
    clients.back()->Socket.disconnectFromHost();
    QVERIFY(QTest::qWaitFor([&] { return server->Clients() == TNcidServer::MaxClients - 1; }));
    TNcidTestClient next(server->Port());
    QVERIFY(next.WaitStartup());
    QCOMPARE(server->Clients(), TNcidServer::MaxClients);
}

void TestNcidServer::clientLinesChangeNothing() {
    auto server = Listening();
    QList<QByteArray> notes;
    server->SetOnDebugLine([&](const QByteArray& Line) { notes.append(Line); });
    TNcidTestClient client(server->Port());
    TNcidTestClient other(server->Port());
    QVERIFY(client.WaitStartup());
    QVERIFY(other.WaitStartup());
    // After the startup: HELLO is an unknown line; garbage, control bytes,
    // keep-alives and lines far over the bound are passed over.
    client.Send("HELLO: CMD: no_log\r\n\n\nMSG: hello\n\x01\x02\xff garbage\r\n");
    client.Send(QByteArray(100'000, 'A') + "\n");
    client.Send(QByteArray(3000, '*') + "\r\nREQ: YO\n");
    const auto noted = [&](const QByteArray& Text) {
        for (const QByteArray& note : notes)
            if (note.contains(Text))
                return true;
        return false;
    };
    // The last line read: every line before it was read too.
    QVERIFY(QTest::qWaitFor([&] { return noted("line passed over: REQ: YO"); }));
    QVERIFY(noted("line passed over: HELLO: CMD: no_log"));
    QVERIFY(noted("line passed over: ??? garbage"));
    QVERIFY(noted("a line longer than 1024 bytes dropped"));
    QVERIFY(!noted("line passed over: AAAA"));
    QVERIFY(!noted("line passed over: ***"));
    const TCallEvent ring = Event(TCallEvent::Ring, Answered());
    server->Publish(ring);
    for (TNcidTestClient* c : {&client, &other}) {
        QVERIFY(QTest::qWaitFor([&] { return c->Events().size() >= 2; }));
        QCOMPARE(c->Events(), ncid::EventLines(ring, FClock.Time));
        QVERIFY(!c->Closed);
    }
    QCOMPARE(server->Clients(), 2);
}

QTEST_GUILESS_MAIN(TestNcidServer)
#include "tst_NcidServer.moc"
