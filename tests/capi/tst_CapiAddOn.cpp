/*
 * Drives the trace add-on against a scripted CAPI driver and checks both ends: the operations and
 * bytes the driver logs, and the records, link changes and boxes the owner gets. A test pushes
 * messages into the driver, the add-on's worker thread fetches them, and the results are handed to
 * the main thread, where they arrive once its event loop runs. The QTRY macros run that loop while
 * they wait, so a plain compare in their place could look too early. Messages are handled in
 * order, so a record pushed last often serves as a marker: once it arrives, everything before it
 * has been dealt with.
 */
#include "CapiAddOn.h"
#include "MessageBox.h"
#include "ScriptedCapiDriver.h"

#include <QtTest>

using platform::MessageBoxRequest;

namespace {

constexpr uint16_t ApplID = 7;

// MANUFACTURER_IND of the trace: controller 1, "AVM!", class 0, function 1,
// then the bytes given (normally a length byte and the record).
QByteArray TraceIndication(const QByteArray& Tail, uint16_t Number = 1) {
    // An 8-byte CAPI header and four 4-byte fields (controller, "AVM!", class, function) put the
    // tail at offset 24. It is passed raw so that a test can send a wrong length byte or none at
    // all.
    return CapiMessage(ApplID, 0xFF, 0x82, Number,
                       QByteArray::fromHex("01000000") + "AVM!" +
                           QByteArray::fromHex("0000000001000000") + Tail);
}

// The length is a single byte, so the data may be at most 255 bytes long. A size of 255 gives FF
// as a plain length, with no longer form behind it.
QByteArray Record(const QByteArray& D3Data) {
    return char(D3Data.size()) + D3Data;
}

// Same layout as the indication, but offset 24 holds a structure of two bytes: its length 02, then
// Info with the low byte first. Info 0x300B goes out as 02 0B 30.
QByteArray Confirmation(uint16_t Info) {
    return CapiMessage(ApplID, 0xFF, 0x81, 1,
                       QByteArray::fromHex("01000000") + "AVM!" +
                           QByteArray::fromHex("000000000100000002") + char(Info & 0xFF) +
                           char(Info >> 8));
}

// Command and subcommand are at offsets 4 and 5 of the header. The size is tested first so that a
// shorter message is not indexed past its end, and the casts keep bytes above 7F from comparing as
// negative chars.
bool IsManufacturerRequest(const QByteArray& m) {
    return m.size() >= 6 && uint8_t(m[4]) == 0xFF && uint8_t(m[5]) == 0x80;
}

// A driver whose controller confirms every MANUFACTURER_REQ.
std::shared_ptr<TScriptedCapiDriver> ConfirmingDriver() {
    auto driver = std::make_shared<TScriptedCapiDriver>();
    // The hook is stored in the driver itself, so it captures a bare pointer. A captured
    // shared_ptr would make the driver own itself and never be freed.
    TScriptedCapiDriver* d = driver.get();
    driver->OnPut = [d](const QByteArray& m) {
        if (IsManufacturerRequest(m))
            d->Push(Confirmation(0));
    };
    return driver;
}

// Written out byte by byte, so a mistake in CapiMessage cannot hide here. 20 00 is the total
// length of 32, 07 00 the application ID, FF 80 command and subcommand. The 04 02 at offset 24 is
// what the tests look for to recognise a trace-on.
const QByteArray TraceOn =
    QByteArray::fromHex("20000700ff8001000100000041564d2100000000010000000402030000");
// Differs from TraceOn from offset 24 on, where 01 00 stands instead of 04 02. The literal is 31
// bytes long, so comparisons cut it to 29.
const QByteArray TraceOff =
    QByteArray::fromHex("20000700ff8001000100000041564d21000000000100000001000000000000");

} // namespace

// The lists have no lock because the handlers that fill them are expected on the main thread, the
// same one that runs the tests.
class TestCapiAddOn : public QObject {
    Q_OBJECT

    struct TReceived {
        QObject* Sender;
        QByteArray D3Data;
        // Taken down during the call, since the thread cannot be found out afterwards; the test
        // bodies assert it.
        bool OnMainThread;
    };
    QList<TReceived> FReceived;
    QList<MessageBoxRequest> FBoxes;
    // Records and link changes in the order the owner saw them.
    QStringList FSeen;

    TAVMCapiAddOn::TOnD3Message Collector() {
        return [this](QObject* Sender, const QByteArray& D3Data) {
            FReceived.append({Sender, D3Data, QThread::currentThread() == qApp->thread()});
        };
    }

    // An owner that notes records ("record HEX") and link changes ("lost",
    // "connected"), each checked to arrive on the GUI thread.
    void Watch(TAVMCapiAddOn& AddOn) {
        // A failed QVERIFY in a handler marks the test as failed but returns only from the lambda.
        // The note is then missing from FSeen while the test body runs on.
        AddOn.SetOnD3Message([this, &AddOn](QObject* Sender, const QByteArray& D3Data) {
            QVERIFY(Sender == &AddOn && QThread::currentThread() == qApp->thread());
            FSeen << QStringLiteral("record ") + QString::fromLatin1(D3Data.toHex());
        });
        AddOn.SetOnLinkState([this, &AddOn](QObject* Sender, bool Connected) {
            QVERIFY(Sender == &AddOn && QThread::currentThread() == qApp->thread());
            FSeen << (Connected ? QStringLiteral("connected") : QStringLiteral("lost"));
        });
    }

private slots:
    // Runs before each test and again before each data row, so no row sees the events of the one
    // before. The handler answers a box at once, so nothing waits for a click.
    void init() {
        FReceived.clear();
        FBoxes.clear();
        FSeen.clear();
        platform::SetMessageBoxHandler([this](const MessageBoxRequest& r) {
            FBoxes.append(r);
            return platform::MessageResult::Ok;
        });
    }
    void cleanup() { platform::SetMessageBoxHandler({}); }

    void registersAndSwitchesTraceOnAndOff();
    void deliversRecordWhole_data();
    void deliversRecordWhole();
    void keepsOrderAndRepeats();
    void unknownMessageShowsBox_data();
    void unknownMessageShowsBox();
    void confirmationsAreSilent();
    void withoutHandlerRecordsAreDropped();
    void inertWhenCapiFails_data();
    void inertWhenCapiFails();
    void stopsWithoutConfirmation_data();
    void stopsWithoutConfirmation();
    void noEventAfterDestructionBegan();
    void failingDriverDoesNotSpin();
    void reconnectsAndSwitchesTraceOnAgain();
    void firstRegistrationFailsThenConnects();
    void destructionDuringOutageIsBounded_data();
    void destructionDuringOutageIsBounded();
};

void TestCapiAddOn::registersAndSwitchesTraceOnAndOff() {
    QCOMPARE(TraceOn.size(), 29); // + 3 padding bytes below
    auto driver = ConfirmingDriver();
    auto* addOn = new TAVMCapiAddOn(nullptr, driver);
    // A waiting worker has registered and reached its receive loop, so the delete below ends a
    // running link and not one that is still starting.
    QTRY_VERIFY(driver->Waiting());
    delete addOn;

    const auto calls = driver->Calls();
    QCOMPARE(calls.first().Operation, QStringLiteral("Register"));
    QCOMPARE(calls.first().Values, (QList<uint32_t>{2048, 1, 10, 128}));
    const QList<QByteArray> sent = driver->Sent();
    QCOMPARE(sent.size(), 2);
    QCOMPARE(sent[0].size(), 32);
    QCOMPARE(sent[0].left(29), TraceOn);
    QCOMPARE(sent[1].size(), 32);
    QCOMPARE(sent[1].left(29), TraceOff.left(29));

    // The worker fetched the confirmation of the trace-off before the
    // registration was released.
    const QStringList ops = driver->Operations();
    // Two messages were sent, so the last Put is the trace-off.
    const int off = int(ops.lastIndexOf(QStringLiteral("Put")));
    const int release = int(ops.indexOf(QStringLiteral("Release")));
    QVERIFY(off > 0 && release > off);
    QVERIFY(ops.mid(off, release - off).contains(QStringLiteral("Get")));
    QCOMPARE(calls[release].ApplID, uint32_t(ApplID));
    // Nothing may follow the release, not even a failed fetch: with the trace-off confirmed, the
    // worker has ended before the registration goes.
    QCOMPARE(release, int(ops.size()) - 1);
    QVERIFY(!driver->Waiting());
    QVERIFY(FBoxes.isEmpty());
}

void TestCapiAddOn::deliversRecordWhole_data() {
    QTest::addColumn<QByteArray>("Tail");
    QTest::addColumn<QByteArray>("Expected");
    QByteArray full;
    // The bytes 00 to FE. The record starts with 00 01, so a reader that took the length FF as the
    // mark of a two-byte length would find 256 there and start the record too late.
    for (int i = 0; i < 255; ++i)
        full += char(i);
    // The compiler joins the two literals before they are decoded, so the pair 90 may be split
    // between them. The result is 11 bytes.
    const QByteArray setup = QByteArray::fromHex("0201080105050403809"
                                                 "0a3");
    QTest::newRow("setup") << Record(setup) << setup;
    QTest::newRow("length 0") << Record({}) << QByteArray();
    QTest::newRow("length 255, zero bytes inside") << Record(full) << full;
    // The length byte claims 10 bytes but three follow, so the record is cut to those three.
    QTest::newRow("length past the message")
        << QByteArray::fromHex("0a020108") << QByteArray::fromHex("020108");
    QTest::newRow("length 255, nothing after it") << QByteArray::fromHex("ff") << QByteArray();
    // An indication without any tail is still expected to give one event, with an empty record.
    QTest::newRow("no length byte") << QByteArray() << QByteArray();
}

void TestCapiAddOn::deliversRecordWhole() {
    QFETCH(QByteArray, Tail);
    QFETCH(QByteArray, Expected);
    auto driver = ConfirmingDriver();
    TAVMCapiAddOn addOn(nullptr, driver);
    addOn.SetOnD3Message(Collector());
    driver->Push(TraceIndication(Tail));
    // The size is compared, not just tested for content, because the rows with an empty record
    // must raise an event as well.
    QTRY_COMPARE(FReceived.size(), 1);
    QCOMPARE(FReceived[0].D3Data, Expected);
    QCOMPARE(FReceived[0].Sender, &addOn);
    QVERIFY(FReceived[0].OnMainThread);
    QVERIFY(FBoxes.isEmpty());
}

void TestCapiAddOn::keepsOrderAndRepeats() {
    auto driver = ConfirmingDriver();
    TAVMCapiAddOn addOn(nullptr, driver);
    addOn.SetOnD3Message(Collector());
    QList<QByteArray> expected;
    for (int i = 0; i < 500; ++i) {
        // Records 100 and 101 are the same message twice.
        const int n = i == 101 ? 100 : i;
        // The counter goes in low byte first, so record 300 is 02 01 2C 01.
        expected << QByteArray::fromHex("0201") + char(n & 0xFF) + char(n >> 8);
        // Message numbers run on through the repeat: records 100 and 101 are equal, but their
        // messages carry the numbers 100 and 101. Dropping either one would leave 499 events.
        driver->Push(TraceIndication(Record(expected.last()), uint16_t(i)));
    }
    QTRY_COMPARE(FReceived.size(), expected.size());
    for (int i = 0; i < expected.size(); ++i) {
        QCOMPARE(FReceived[i].D3Data, expected[i]);
        QVERIFY(FReceived[i].OnMainThread);
    }
}

void TestCapiAddOn::unknownMessageShowsBox_data() {
    QTest::addColumn<QByteArray>("Message");
    QTest::addColumn<QString>("Text");
    // Command and subcommand appear as four upper-case hex digits each, parted by a bare carriage
    // return.
    QTest::newRow("INFO_IND") << CapiMessage(ApplID, 0x08, 0x82, 3, QByteArray(8, '\0'))
                              << QStringLiteral("Command: 0008\rSubcommand: 0082");
    QTest::newRow("manufacturer subcommand 0x83")
        << CapiMessage(ApplID, 0xFF, 0x83, 3, QByteArray(16, '\0'))
        << QStringLiteral("Command: 00FF\rSubcommand: 0083");
    QTest::newRow("bare header of CONNECT_IND")
        << CapiMessage(ApplID, 0x02, 0x82, 3, {})
        << QStringLiteral("Command: 0002\rSubcommand: 0082");
}

void TestCapiAddOn::unknownMessageShowsBox() {
    QFETCH(QByteArray, Message);
    QFETCH(QString, Text);
    auto driver = ConfirmingDriver();
    TAVMCapiAddOn addOn(nullptr, driver);
    addOn.SetOnD3Message(Collector());
    driver->Push(Message);
    // Literals passed to Record end at their first zero byte, so short records like this one must
    // not contain any.
    driver->Push(TraceIndication(Record("\x02\x01")));
    QTRY_COMPARE(FReceived.size(), 1); // tracing goes on after the box
    // No waiting is needed here: the unknown message was pushed before the record, so its box has
    // been shown by the time the record arrives.
    QCOMPARE(FBoxes.size(), 1);
    QCOMPARE(FBoxes[0].text, Text);
    QCOMPARE(FBoxes[0].caption, QStringLiteral("unknown capi message"));
    QCOMPARE(FBoxes[0].buttons, platform::MessageButtons::Ok);
    QCOMPARE(FBoxes[0].icon, platform::MessageIcon::None);
}

// Confirmations of three kinds, refusing, accepting and cut short, must neither show a box nor
// stop the worker. The record behind them proves that it got past all three.
void TestCapiAddOn::confirmationsAreSilent() {
    auto driver = ConfirmingDriver();
    TAVMCapiAddOn addOn(nullptr, driver);
    addOn.SetOnD3Message(Collector());
    driver->Push(Confirmation(0x300B)); // a refused trace: no indications follow
    driver->Push(Confirmation(0));
    driver->Push(CapiMessage(ApplID, 0xFF, 0x81, 9, {})); // too short to hold any field
    driver->Push(TraceIndication(Record("\x02\x02")));
    QTRY_COMPARE(FReceived.size(), 1);
    QCOMPARE(FReceived[0].D3Data, QByteArray("\x02\x02"));
    QVERIFY(FBoxes.isEmpty());
}

void TestCapiAddOn::withoutHandlerRecordsAreDropped() {
    auto driver = ConfirmingDriver();
    TAVMCapiAddOn addOn(nullptr, driver);
    driver->Push(TraceIndication(Record("\x02\x01\x08")));
    // The two fetches are the confirmation of the trace-on and the record. Waiting for both, then
    // running the event loop, gives the record its chance to be delivered while no handler is set.
    QTRY_VERIFY(driver->Operations().count(QStringLiteral("Get")) >= 2);
    QCoreApplication::processEvents();
    // Setting a handler later must not bring the earlier record back, so the first one to arrive
    // is 02 02 08.
    addOn.SetOnD3Message(Collector());
    driver->Push(TraceIndication(Record("\x02\x02\x08")));
    QTRY_COMPARE(FReceived.size(), 1);
    QCOMPARE(FReceived[0].D3Data, QByteArray("\x02\x02\x08"));
    QVERIFY(FBoxes.isEmpty());
}

void TestCapiAddOn::inertWhenCapiFails_data() {
    QTest::addColumn<bool>("RegisterFails");
    QTest::addColumn<QStringList>("Operations");
    // The one Put here is the trace-off, sent and followed by a release although no registration
    // was obtained; its application ID is then 0. With the trace-on refused, the ID is 7 and both
    // requests appear.
    QTest::newRow("registration refused") << true << QStringList{"Register", "Put", "Release"};
    QTest::newRow("trace-on refused") << false << QStringList{"Register", "Put", "Put", "Release"};
}

void TestCapiAddOn::inertWhenCapiFails() {
    QFETCH(bool, RegisterFails);
    QFETCH(QStringList, Operations);
    auto driver = ConfirmingDriver();
    if (RegisterFails)
        driver->RegisterResult = 0x1009;
    else
        driver->PutResult = [](const QByteArray& m) {
            // Refuses the trace-on only; the trace-off sent by the destructor is still accepted.
            return m.mid(24, 2) == "\x04\x02" ? 0x1108u : 0u;
        };
    {
        TAVMCapiAddOn addOn(nullptr, driver);
        addOn.SetOnD3Message(Collector());
        driver->Push(TraceIndication(Record("\x02\x01")));
        // Time for a worker to show itself if one were running. It must stay shorter than the
        // pause before a new registration, since the expected operations hold a single Register.
        QTest::qWait(50);
    }
    QCoreApplication::processEvents();
    QCOMPARE(driver->Operations(), Operations); // no worker ever waited or fetched
    QCOMPARE(driver->Waits(), 0);
    QVERIFY(FReceived.isEmpty());
    QVERIFY(FBoxes.isEmpty());
    // The trace-off request goes out even so, as the last message.
    QCOMPARE(driver->Sent().last().left(29),
             TraceOff.left(29).replace(2, 1, QByteArray(1, RegisterFails ? '\0' : '\x07')));
}

void TestCapiAddOn::stopsWithoutConfirmation_data() {
    QTest::addColumn<bool>("OffRefused");
    QTest::newRow("controller never confirms") << false;
    QTest::newRow("trace-off refused") << true;
}

void TestCapiAddOn::stopsWithoutConfirmation() {
    QFETCH(bool, OffRefused);
    auto driver = std::make_shared<TScriptedCapiDriver>();
    TScriptedCapiDriver* d = driver.get();
    // Stays silent on the trace-off, so the destructor cannot count on a confirmation to wake the
    // worker.
    driver->OnPut = [d](const QByteArray& m) {
        if (m.mid(24, 2) == QByteArray("\x04\x02", 2))
            d->Push(Confirmation(0)); // only the trace-on is confirmed
    };
    if (OffRefused)
        driver->PutResult = [](const QByteArray& m) { return m[24] == 1 ? 0x1108u : 0u; };
    auto* addOn = new TAVMCapiAddOn(nullptr, driver);
    QTRY_VERIFY(driver->Waiting());
    delete addOn; // bounded: returns although nothing wakes the worker
    const QStringList ops = driver->Operations();
    const int release = int(ops.indexOf(QStringLiteral("Release")));
    QVERIFY(release > int(ops.lastIndexOf(QStringLiteral("Put"))));
    // One trace-on and one trace-off: a trace-off that is refused or left unconfirmed is not sent
    // again.
    QCOMPARE(ops.count(QStringLiteral("Put")), 2);
    // Woken by the release, the worker's last fetch failed and it ended.
    for (const QString& op : ops.mid(release + 1))
        QCOMPARE(op, QStringLiteral("GetFailed"));
    // The release ended the worker's wait; it is no longer inside the driver.
    QTRY_VERIFY(!driver->Waiting());
}

void TestCapiAddOn::noEventAfterDestructionBegan() {
    auto driver = ConfirmingDriver();
    TScriptedCapiDriver* d = driver.get();
    // An indication that arrives while the trace is being switched off.
    driver->OnPut = [d](const QByteArray& m) {
        // Pushed ahead of the confirmation, so the worker meets this record while the destructor
        // is still waiting for the trace-off to be confirmed.
        if (IsManufacturerRequest(m) && m[24] == 1)
            d->Push(TraceIndication(Record("\x02\x01\x08\x01\x7f\x45")));
        if (IsManufacturerRequest(m))
            d->Push(Confirmation(0));
    };
    auto* addOn = new TAVMCapiAddOn(nullptr, driver);
    addOn->SetOnD3Message(Collector());
    for (int i = 0; i < 50; ++i)
        driver->Push(TraceIndication(Record("\x02\x01")));
    driver->Push(CapiMessage(ApplID, 0x08, 0x82, 3, QByteArray(8, '\0')));
    // Let the worker fetch them all without serving the hand-over.
    QDeadlineTimer deadline(5000);
    // The 52 fetches are the trace-on confirmation, 50 records and the INFO_IND. Sleeping instead
    // of using QTRY keeps the event loop still, so all the events stay queued until the delete.
    while (driver->Operations().count(QStringLiteral("Get")) < 52 && !deadline.hasExpired())
        QThread::msleep(5);
    QVERIFY(FReceived.isEmpty());
    delete addOn;
    // Runs whatever is still queued. A record or box that outlived the add-on would show up here
    // or in the short wait after it.
    QCoreApplication::processEvents();
    QTest::qWait(20);
    QVERIFY(FReceived.isEmpty());
    QVERIFY(FBoxes.isEmpty());
}

void TestCapiAddOn::failingDriverDoesNotSpin() {
    auto driver = std::make_shared<TScriptedCapiDriver>();
    driver->Broken = true; // every wait returns at once, every fetch fails
    auto* addOn = new TAVMCapiAddOn(nullptr, driver);
    QTest::qWait(1000);
    // Read before the delete, so that waits caused by the stop itself are not counted.
    const int waits = driver->Waits();
    delete addOn;
    // Backing off from 20 ms to 1 s leaves a handful of wake-ups per second.
    QVERIFY2(waits >= 2 && waits < 40, qPrintable(QString::number(waits)));
}

void TestCapiAddOn::reconnectsAndSwitchesTraceOnAgain() {
    auto driver = ConfirmingDriver();
    TAVMCapiAddOn addOn(nullptr, driver);
    Watch(addOn);
    driver->Push(TraceIndication(Record("\x02\x01")));
    // The first connection is not reported: the list holds the record alone, without a "connected"
    // before it.
    QTRY_COMPARE(FSeen, QStringList{"record 0201"});
    // Two records are on their way when the controller's connection ends:
    // both reach the owner, in order, before the loss.
    driver->Push(TraceIndication(Record("\x02\x02")));
    driver->Push(TraceIndication(Record("\x02\x03")));
    driver->Lose();
    QTRY_COMPARE(FSeen.size(), 5);
    QCOMPARE(FSeen,
             (QStringList{"record 0201", "record 0202", "record 0203", "lost", "connected"}));
    driver->Push(TraceIndication(Record("\x02\x04")));
    QTRY_COMPARE(FSeen.size(), 6);
    QCOMPARE(FSeen.last(), QStringLiteral("record 0204"));

    // Released, registered again with the same values, the trace on again.
    const auto calls = driver->Calls();
    // The driver's log is sorted into the names of the operations and the trace-on requests, which
    // are picked out by the 04 02 at offset 24.
    QStringList ops;
    QList<QByteArray> traceOn;
    for (const auto& c : calls) {
        ops << c.Operation;
        if (c.Operation == QLatin1String("Register"))
            QCOMPARE(c.Values, (QList<uint32_t>{2048, 1, 10, 128}));
        if (c.Operation == QLatin1String("Put") && c.Message.mid(24, 2) == "\x04\x02")
            traceOn << c.Message;
    }
    QCOMPARE(ops.count(QStringLiteral("Register")), 2);
    // The first release must come before the second registration, so the add-on never holds two at
    // once.
    QVERIFY(ops.indexOf(QStringLiteral("Release")) < ops.lastIndexOf(QStringLiteral("Register")));
    QCOMPARE(traceOn.size(), 2);
    for (const QByteArray& m : traceOn)
        QCOMPARE(m.left(29), TraceOn);
    QVERIFY(FBoxes.isEmpty());
}

void TestCapiAddOn::firstRegistrationFailsThenConnects() {
    auto driver = ConfirmingDriver();
    // Holds one failure, for the first attempt only; the retry finds the list used up and
    // succeeds.
    driver->RegisterResults = {0x1009};
    TAVMCapiAddOn addOn(nullptr, driver);
    Watch(addOn);
    // One "lost" so the owner can show that it is not connected, then
    // "connected" when the retry gets through; no box either time.
    QTRY_COMPARE(FSeen, (QStringList{"lost", "connected"}));
    driver->Push(TraceIndication(Record("\x02\x05")));
    QTRY_COMPARE(FSeen.size(), 3);
    QCOMPARE(FSeen.last(), QStringLiteral("record 0205"));
    // The first message sent is a trace-on, so the failed attempt left no trace-off behind.
    QCOMPARE(driver->Sent().first().left(29), TraceOn);
    QVERIFY(FBoxes.isEmpty());
}

void TestCapiAddOn::destructionDuringOutageIsBounded_data() {
    QTest::addColumn<bool>("RegistrationHangs");
    QTest::newRow("waiting to register again") << false;
    QTest::newRow("registration hangs in connect") << true;
}

void TestCapiAddOn::destructionDuringOutageIsBounded() {
    QFETCH(bool, RegistrationHangs);
    auto driver = ConfirmingDriver();
    auto* addOn = new TAVMCapiAddOn(nullptr, driver);
    Watch(*addOn);
    if (RegistrationHangs)
        driver->BlockRegistrations();
    // Registrations are blocked before the link is cut. The other way round, the retry could slip
    // through and report "connected".
    driver->Lose();
    QTRY_COMPARE(FSeen, QStringList{"lost"});
    if (RegistrationHangs)
        QTRY_VERIFY(driver->InRegister());
    QElapsedTimer clock;
    clock.start();
    delete addOn;
    QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
    QCoreApplication::processEvents();
    // Still only the loss: neither the destruction nor a hanging registration may report anything
    // more to the owner.
    QCOMPARE(FSeen, QStringList{"lost"});
    // Lets the hanging registration return. The test still holds the driver, so its log can be
    // read after the add-on is gone.
    driver->Unblock();
    // A registration that came in after the destruction is given back.
    if (RegistrationHangs)
        QTRY_COMPARE(driver->Operations().last(), QStringLiteral("Release"));
    QVERIFY(FBoxes.isEmpty());
}

// Runs the tests under a QCoreApplication, so no display is needed. Its thread is the one the
// handlers are checked against.
QTEST_GUILESS_MAIN(TestCapiAddOn)
#include "tst_CapiAddOn.moc"
