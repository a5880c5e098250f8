/*
 * Runs the real TAlertor against a scripted CAPI driver and compares the octets it sends with
 * hand-written messages. A test scripts indications or refusals, builds the Alertor with hooks for
 * its error and note texts, and drives it through Run(), whose event loop also serves the timer
 * that posts Quit(). The worker fetches and answers meanwhile, so the tests watch the driver's
 * record of calls to see how far it has come. Once Run() has returned, that record and the
 * collected texts are compared. Deadlines end a run that never reaches the awaited state, so the
 * comparisons can fail instead of the test hanging.
 */
#include "Alertor.h"
#include "MessageBox.h"
#include "ScriptedCapiDriver.h"

#include <QtTest>

#include <mutex>

namespace {

// Must agree with the octets 07 00 at offset 2 of Listen and StopListen, which are written out by
// hand.
constexpr uint16_t ApplID = 7;

QByteArray ConnectInd(uint16_t Appl, uint16_t Number, uint32_t Plci) {
    // PLCI, CIP 16, called 81 "5551001", calling 01 83 "0301234567", five empty structs.
    QByteArray p;
    // CAPI numbers go low octet first: PLCI 0x00010101 becomes 01 01 01 00, and 0x0201 becomes 01
    // 02 00 00.
    for (int i = 0; i < 4; ++i)
        p += char((Plci >> (8 * i)) & 0xFF);
    // The literals are split after the hex escapes because an escape takes in every hexadecimal
    // digit that follows: "\x81" joined to "555" would be read as one oversized character. The
    // leading octets are struct lengths: 08 covers 81 and seven digits, 0c covers 01 83 and ten
    // digits.
    p += QByteArray::fromHex("1000") +
         "\x08\x81"
         "5551001" +
         "\x0c\x01\x83"
         "0301234567" +
         QByteArray(7, '\0');
    return CapiMessage(Appl, 0x02, 0x82, Number, p);
}

QByteArray DisconnectInd(uint16_t Appl, uint16_t Number, uint32_t Plci) {
    QByteArray p;
    for (int i = 0; i < 4; ++i)
        p += char((Plci >> (8 * i)) & 0xFF);
    // The two octets after the PLCI are the reason, 0x3490 low octet first.
    return CapiMessage(Appl, 0x04, 0x82, Number, p + QByteArray::fromHex("9034"));
}

// LISTEN_REQ laid out by hand: length 0x1a (26), ApplID 7, command 05 80, message number 1,
// controller 1, info mask 0, CIP mask 1, second CIP mask 0, and two empty structs. The 8 octets of
// the header, four fields of 4 and the 2 empty structs make up the 26.
const QByteArray Listen = QByteArray::fromHex("1a0007000580010001000000000000000100000000000000"
                                              "0000");
// Differs from Listen in the octet at offset 16 alone, the low octet of the CIP mask. With the
// mask at 0 no calls are signalled any more.
const QByteArray StopListen = QByteArray::fromHex("1a0007000580010001000000000000000000000000000000"
                                                  "0000");

} // namespace

class TestAlertor : public QObject {
    Q_OBJECT

    // Texts that the worker hands to a hook of Alertor's, in order.
    class TTexts {
    public:
        // The hook keeps a pointer to this object, so the object must outlive the Alertor that
        // holds the hook. The fixture's members do, since the Alertors are locals of the test
        // functions.
        std::function<void(const QString&)> Hook() {
            return [this](const QString& Text) {
                std::lock_guard lock(FMutex);
                FTexts << Text;
            };
        }
        // A copy of its own: the worker may append while the test reads.
        QStringList Texts() const {
            std::lock_guard lock(FMutex);
            // Returning FTexts itself would share its storage through Qt's implicit sharing until
            // one side changes; building from the iterators gives the caller a separate list while
            // the lock is still held.
            return QStringList(FTexts.cbegin(), FTexts.cend());
        }
        void Clear() {
            std::lock_guard lock(FMutex);
            FTexts.clear();
        }

    private:
        // Mutable so that the const Texts() can lock it.
        mutable std::mutex FMutex;
        QStringList FTexts;
    };
    TTexts FBoxes;
    TTexts FNotes;

    TAlertor::TShowError Recorder() { return FBoxes.Hook(); }
    TAlertor::TShowNote NoteRecorder() { return FNotes.Hook(); }
    QStringList Boxes() const { return FBoxes.Texts(); }
    QStringList Notes() const { return FNotes.Texts(); }

    // Runs Alertor until the worker has fetched Expected messages, then
    // posts the quit.
    int RunUntilFetched(TAlertor& Alertor, TScriptedCapiDriver& Driver, int Expected) {
        QTimer poll;
        QDeadlineTimer deadline(10000);
        // The timer belongs to the test's thread, so this runs inside the event loop of Run(). It
        // counts fetches and not answers, because some messages are meant to get no answer. After
        // the deadline it quits as well.
        connect(&poll, &QTimer::timeout, &poll, [&] {
            const QStringList ops = Driver.Operations();
            if (ops.count(QStringLiteral("Get")) >= Expected || deadline.hasExpired())
                Alertor.Quit();
        });
        poll.start(5);
        return Alertor.Run();
    }

private slots:
    // Qt Test calls this before each test function and each data row. The same fixture object
    // serves them all, so texts of an earlier row would otherwise be counted in the next.
    void init() {
        FBoxes.Clear();
        FNotes.Clear();
    }

    void listensAndStops();
    void answersIndications_data();
    void answersIndications();
    void reportsRefusedRequests_data();
    void reportsRefusedRequests();
    void refusedRegistrationShowsOneBox();
    void listensAgainAfterEachReconnect();
    void keepsAlertingWhileABoxIsOpen();
};

void TestAlertor::listensAndStops() {
    auto driver = std::make_shared<TScriptedCapiDriver>();
    TAlertor alertor(driver, Recorder());
    // The quit is due as soon as the event loop turns, yet the listen, the stop and the release
    // are all still expected.
    QTimer::singleShot(0, [&] { alertor.Quit(); });
    QCOMPARE(alertor.Run(), 0);
    const auto calls = driver->Calls();
    QCOMPARE(calls.first().Values, (QList<uint32_t>{1024, 1, 2, 128}));
    QCOMPARE(driver->Sent(), (QList<QByteArray>{Listen, StopListen}));
    // Register, listen, ... stop listening, release.
    const QStringList ops = driver->Operations();
    QCOMPARE(ops.first(), QStringLiteral("Register"));
    // Holds when the last Release comes directly after the last Put, so nothing may be called
    // between the stop and the release. With neither in the list it fails, as -1 is not 0.
    QCOMPARE(ops.lastIndexOf(QStringLiteral("Release")),
             ops.lastIndexOf(QStringLiteral("Put")) + 1);
    QVERIFY(Boxes().isEmpty());
}

void TestAlertor::answersIndications_data() {
    QTest::addColumn<QList<QByteArray>>("Indications");
    QTest::addColumn<QList<QByteArray>>("Answers");
    // ALERT_REQ of 13 octets: ApplID 9, command 01 80, number 0x1234 and PLCI 0x00010101 taken
    // over from the indication, then one empty struct.
    const QByteArray alert = QByteArray::fromHex("0d0009000180341201010100"
                                                 "00");
    QTest::newRow("CONNECT_IND") << QList<QByteArray>{ConnectInd(9, 0x1234, 0x00010101)}
                                 << QList<QByteArray>{alert};
    QTest::newRow("second call while the first is offered")
        << QList<QByteArray>{ConnectInd(9, 0x1234, 0x00010101), ConnectInd(9, 0x1235, 0x0201)}
        << QList<QByteArray>{alert, QByteArray::fromHex("0d000900018035120102000000")};
    // DISCONNECT_RESP of 12 octets (command 04 83) with the number 0x0042 and PLCI 0x0301 of the
    // indication. No CONNECT_IND came before it, so the answer must not depend on a known call.
    QTest::newRow("DISCONNECT_IND, never alerted")
        << QList<QByteArray>{DisconnectInd(9, 0x0042, 0x0301)}
        << QList<QByteArray>{QByteArray::fromHex("0c00090004834200"
                                                 "01030000")};
    // The last message has the command of CONNECT_IND (02) but the subcommand of a confirmation
    // (81), so a match on the command alone would answer it wrongly.
    QTest::newRow("confirmations and other indications are ignored")
        << QList<QByteArray>{CapiMessage(ApplID, 0x05, 0x81, 1,
                                         QByteArray::fromHex("010000000320")),
                             CapiMessage(ApplID, 0x01, 0x81, 2,
                                         QByteArray::fromHex("010100000000")),
                             CapiMessage(ApplID, 0x08, 0x82, 3,
                                         QByteArray::fromHex("01010000180100")),
                             CapiMessage(ApplID, 0x02, 0x81, 4, {})}
        << QList<QByteArray>{};
    // These hold 2 and 3 octets where a PLCI needs 4, and the third ends before its header is
    // complete. The good call at the end must still be alerted, which shows that the worker went
    // on past them.
    QTest::newRow("indications too short for their PLCI")
        << QList<QByteArray>{CapiMessage(9, 0x02, 0x82, 5, QByteArray::fromHex("0101")),
                             CapiMessage(9, 0x04, 0x82, 6, QByteArray::fromHex("010100")),
                             QByteArray::fromHex("0600"), ConnectInd(9, 7, 0x0401)}
        << QList<QByteArray>{QByteArray::fromHex("0d000900018007000104000000")};
}

void TestAlertor::answersIndications() {
    QFETCH(QList<QByteArray>, Indications);
    QFETCH(QList<QByteArray>, Answers);
    auto driver = std::make_shared<TScriptedCapiDriver>();
    for (const QByteArray& m : Indications)
        driver->Push(m);
    TAlertor alertor(driver, Recorder());
    QCOMPARE(RunUntilFetched(alertor, *driver, int(Indications.size())), 0);

    const QList<QByteArray> sent = driver->Sent();
    QCOMPARE(sent.first(), Listen);
    QCOMPARE(sent.last(), StopListen);
    // Takes what lies between the listen and the stop; with those two alone the length is 0 and
    // the result equals an empty Answers.
    QCOMPARE(sent.mid(1, sent.size() - 2), Answers);
    // Each answer goes out under the indication's ApplID.
    for (const auto& c : driver->Calls())
        if (c.Operation == QLatin1String("Put") && c.Message != Listen && c.Message != StopListen)
            QCOMPARE(c.ApplID, 9u);
    QVERIFY(Boxes().isEmpty());
}

void TestAlertor::reportsRefusedRequests_data() {
    QTest::addColumn<uint8_t>("RefusedCommand");
    QTest::addColumn<QStringList>("ExpectedBoxes");
    // An exact list of calls, or empty where the number of messages sent is checked instead.
    QTest::addColumn<QStringList>("Operations");
    QTest::newRow("LISTEN_REQ") << uint8_t(0x05) << QStringList{"Fehler beim Senden der LISTEN_REQ"}
                                << QStringList{"Register", "Put", "Release"};
    QTest::newRow("ALERT_REQ") << uint8_t(0x01)
                               << QStringList{"Fehler beim Senden der ALERT_REQ",
                                              "Fehler beim Senden der ALERT_REQ"}
                               << QStringList{};
    QTest::newRow("DISCONNECT_RESP")
        << uint8_t(0x04) << QStringList{"Fehler beim Senden der DISCONNECT_RESP"} << QStringList{};
}

void TestAlertor::reportsRefusedRequests() {
    QFETCH(uint8_t, RefusedCommand);
    QFETCH(QStringList, ExpectedBoxes);
    QFETCH(QStringList, Operations);
    auto driver = std::make_shared<TScriptedCapiDriver>();
    // A stop has command 05 too, so the CIP mask at offset 16 tells it apart and it is accepted.
    // The order of the tests matters: offset 16 is read just for LISTEN_REQ, as ALERT_REQ (13
    // octets) and DISCONNECT_RESP (12) end before it.
    driver->PutResult = [RefusedCommand](const QByteArray& m) {
        return uint8_t(m[4]) == RefusedCommand && !(RefusedCommand == 0x05 && m[16] == 0) ? 0x1108u
                                                                                          : 0u;
    };
    // Two calls offered and one ended: the worker goes on after each box.
    driver->Push(ConnectInd(ApplID, 1, 0x0101));
    driver->Push(ConnectInd(ApplID, 2, 0x0201));
    driver->Push(DisconnectInd(ApplID, 3, 0x0101));
    TAlertor alertor(driver, Recorder());
    // With the listen refused no Get is expected, so the count of 3 cannot end that row; the
    // deadline does at the latest.
    QCOMPARE(RunUntilFetched(alertor, *driver, 3), 0);
    QCOMPARE(Boxes(), ExpectedBoxes);
    if (!Operations.isEmpty())
        QCOMPARE(driver->Operations(), Operations);
    else
        QCOMPARE(driver->Sent().size(), 5); // listen, two alerts, one response, stop
}

void TestAlertor::refusedRegistrationShowsOneBox() {
    std::mutex mutex;
    QList<platform::MessageBoxRequest> boxes;
    platform::SetMessageBoxHandler([&](const platform::MessageBoxRequest& r) {
        std::lock_guard lock(mutex);
        boxes << r;
        return platform::MessageResult::Ok;
    });
    auto driver = std::make_shared<TScriptedCapiDriver>();
    driver->RegisterResult = 0x1009;
    // Without a hook the error goes to the platform message box, where the handler set above
    // catches it.
    TAlertor alertor(driver); // the default box
    // The controller stays away: Alertor tries again in the background
    // without another box, until it is told to quit.
    QTimer poll;
    QDeadlineTimer deadline(10000);
    connect(&poll, &QTimer::timeout, &poll, [&] {
        if (driver->Operations().count(QStringLiteral("Register")) >= 2 || deadline.hasExpired())
            alertor.Quit();
    });
    poll.start(5);
    QCOMPARE(alertor.Run(), 0);
    // The handler refers to the locals mutex and boxes, so it must not stay installed after they
    // are gone.
    platform::SetMessageBoxHandler({});
    // Registrations only: no other CAPI call without a registration.
    const QStringList ops = driver->Operations();
    QVERIFY(ops.size() >= 2);
    QCOMPARE(ops, QStringList(ops.size(), QStringLiteral("Register")));
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes[0].text, QStringLiteral("Fehler beim Registrieren"));
    QCOMPARE(boxes[0].caption, QStringLiteral("Capi Error!"));
    QCOMPARE(boxes[0].buttons, platform::MessageButtons::Ok);
    QCOMPARE(boxes[0].icon, platform::MessageIcon::None);
}

void TestAlertor::listensAgainAfterEachReconnect() {
    auto driver = std::make_shared<TScriptedCapiDriver>();
    TAlertor alertor(driver, Recorder(), NoteRecorder());
    // Each step waits for the state before it, then acts.
    int step = 0;
    QTimer poll;
    QDeadlineTimer deadline(20000);
    // Counts exact matches, so a StopListen is not taken for a new listen.
    auto listens = [&] { return driver->Sent().count(Listen); };
    connect(&poll, &QTimer::timeout, &poll, [&] {
        if (deadline.hasExpired()) {
            alertor.Quit();
        } else if (step == 0 && listens() == 1) {
            driver->Lose();
            ++step;
        } else if (step == 1 && listens() == 2) {
            driver->Lose();
            ++step;
        } else if (step == 2 && listens() == 3) {
            // A call and the end of an earlier one after the reconnects.
            driver->Push(ConnectInd(ApplID, 0x21, 0x0501));
            driver->Push(DisconnectInd(ApplID, 0x22, 0x0401));
            // Five messages are then awaited: three listens, the alert for PLCI 0x0501 and the
            // response for 0x0401.
            ++step;
        } else if (step == 3 && driver->Sent().size() == 5) {
            alertor.Quit();
        }
    });
    poll.start(5);
    QCOMPARE(alertor.Run(), 0);

    QCOMPARE(driver->Sent(), (QList<QByteArray>{Listen, Listen, Listen,
                                                QByteArray::fromHex("0d000700018021000105000000"),
                                                QByteArray::fromHex("0c00070004832200"
                                                                    "01040000"),
                                                StopListen}));
    // Each loss released the registration before the next one.
    const QStringList ops = driver->Operations();
    QCOMPARE(ops.count(QStringLiteral("Register")), 3);
    // Two releases follow the losses and the third belongs to the quit.
    QCOMPARE(ops.count(QStringLiteral("Release")), 3);
    // One line for each loss and each return, nothing per attempt.
    QCOMPARE(Notes(), (QStringList{TAlertor::LostLine, TAlertor::RestoredLine, TAlertor::LostLine,
                                   TAlertor::RestoredLine}));
    QVERIFY(Boxes().isEmpty());
}

void TestAlertor::keepsAlertingWhileABoxIsOpen() {
    auto driver = std::make_shared<TScriptedCapiDriver>();
    // The first ALERT_REQ is refused; its box stays open until the second
    // call has been alerted (or 5 s have passed).
    driver->PutResult = [](const QByteArray& m) {
        // Offset 4 is the command and offset 6 the low octet of the message number, which an alert
        // takes from its call. The command must be tested too, since the listen also has number 1.
        return uint8_t(m[4]) == 0x01 && uint8_t(m[6]) == 1 ? 0x1108u : 0u;
    };
    const QByteArray secondAlert = QByteArray::fromHex("0d000700018002000102000000");
    bool alertedWhileOpen = false;
    QStringList boxes;
    // Blocks like an open box. If it ran on the thread that answers calls, the second alert could
    // not go out, the wait would last its full 5 s and the flag would stay false.
    TAlertor alertor(driver, [&](const QString& Text) {
        boxes << Text;
        QDeadlineTimer deadline(5000);
        while (!driver->Sent().contains(secondAlert) && !deadline.hasExpired())
            QThread::msleep(5);
        alertedWhileOpen = driver->Sent().contains(secondAlert);
    });
    driver->Push(ConnectInd(ApplID, 1, 0x0101));
    driver->Push(ConnectInd(ApplID, 2, 0x0201));
    QCOMPARE(RunUntilFetched(alertor, *driver, 2), 0);
    QCOMPARE(boxes, QStringList{"Fehler beim Senden der ALERT_REQ"});
    QVERIFY(alertedWhileOpen);
}

// Supplies a QCoreApplication, enough for timers and an event loop without a display.
QTEST_GUILESS_MAIN(TestAlertor)
#include "tst_Alertor.moc"
