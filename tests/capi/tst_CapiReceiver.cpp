// The CAPI receive worker that the trace add-on and Alertor share: its
// link states, reconnection and bounded stop, with a scripted driver and a
// session that records what it is asked to do.
#include "CapiReceiver.h"
#include "ScriptedCapiDriver.h"

#include <QElapsedTimer>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace {

// A session that records every call; its opening and closing requests are
// LISTEN_REQ-like messages of 12 bytes, told apart by their last byte.
class TRecordingSession final : public ICapiSession {
public:
    TRefusal Refusal = TRefusal::StayInert;
    bool CloseAlways = false;

    uint32_t Open(platform::ICapiDriver& Driver, uint32_t ApplID) override {
        Note(QStringLiteral("Open %1").arg(ApplID));
        const QByteArray open = Request(ApplID, 1);
        return Driver.PutMessage(ApplID, platform::CapiBytes(open));
    }
    TRefusal OpenRefusedAtStart(uint32_t Info) override {
        Note(QStringLiteral("Refused %1").arg(Info, 0, 16));
        return Refusal;
    }
    void Handle(platform::ICapiDriver&, std::span<const uint8_t> Message) override {
        Note(QStringLiteral("Handle %1").arg(platform::CapiU16(Message, 6)));
    }
    void LinkChanged(TCapiLinkEvent Event) override {
        Note(Event == TCapiLinkEvent::StartFailed ? QStringLiteral("StartFailed")
             : Event == TCapiLinkEvent::Lost      ? QStringLiteral("Lost")
                                                  : QStringLiteral("Restored"));
    }
    QByteArray CloseRequest(uint32_t ApplID) override {
        return ApplID != 0 || CloseAlways ? Request(ApplID, 0) : QByteArray();
    }
    bool CloseWithoutRegistration() const override { return CloseAlways; }

    QStringList Notes() const {
        std::lock_guard lock(FMutex);
        return QStringList(FNotes.cbegin(), FNotes.cend()); // not shared with the worker
    }
    // The notes that say what the link did.
    QStringList LinkNotes() const {
        QStringList r;
        for (const QString& n : Notes())
            if (n == QLatin1String("StartFailed") || n == QLatin1String("Lost") ||
                n == QLatin1String("Restored"))
                r << n;
        return r;
    }

    static QByteArray Request(uint32_t ApplID, uint8_t Kind) {
        return CapiMessage(uint16_t(ApplID), 0x05, 0x80, 1, QByteArray(3, '\0') + char(Kind));
    }

private:
    void Note(const QString& Text) {
        std::lock_guard lock(FMutex);
        FNotes << Text;
    }
    mutable std::mutex FMutex;
    QStringList FNotes;
};

// A session whose handler is still reading its message when the stop comes:
// it waits until the registration is released (at most 2 s), then reads the
// message again.
class TSlowSession final : public ICapiSession {
public:
    explicit TSlowSession(const TScriptedCapiDriver& Driver) : FDriver(Driver) {}

    uint32_t Open(platform::ICapiDriver& Driver, uint32_t ApplID) override {
        const QByteArray open = TRecordingSession::Request(ApplID, 1);
        return Driver.PutMessage(ApplID, platform::CapiBytes(open));
    }
    TRefusal OpenRefusedAtStart(uint32_t) override { return TRefusal::GiveUp; }
    void Handle(platform::ICapiDriver&, std::span<const uint8_t> Message) override {
        const QByteArray before(reinterpret_cast<const char*>(Message.data()),
                                qsizetype(Message.size()));
        Handling = true;
        QDeadlineTimer deadline(2000);
        while (!FDriver.Operations().contains(QStringLiteral("Release")) && !deadline.hasExpired())
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const QByteArray after(reinterpret_cast<const char*>(Message.data()),
                               qsizetype(Message.size()));
        Intact = after == before;
        Handled = true;
    }
    void LinkChanged(TCapiLinkEvent) override {}
    QByteArray CloseRequest(uint32_t ApplID) override {
        return TRecordingSession::Request(ApplID, 0);
    }

    std::atomic<bool> Handling{false};
    std::atomic<bool> Handled{false};
    std::atomic<bool> Intact{false};

private:
    const TScriptedCapiDriver& FDriver;
};

QByteArray Indication(uint16_t Number) {
    return CapiMessage(7, 0x08, 0x82, Number, QByteArray(4, '\0'));
}

// A short reconnect row keeps the tests quick; the production row is
// checked on its own.
TReconnectBackoff QuickReconnect() {
    return TReconnectBackoff(20, 200);
}

TCapiRegistration Values() {
    return {1024, 1, 2, 128};
}

} // namespace

class TestCapiReceiver : public QObject {
    Q_OBJECT

private slots:
    void reconnectPausesDoubleToAMinute();
    void losesAndRegainsTheLink();
    void retriesAFailedFirstRegistration();
    void linkThatDeliversNothingLetsThePausesGrow();
    void openingRefusedAfterReconnectIsALostLink();
    void openingRefusedAtStart_data();
    void openingRefusedAtStart();
    void stopIsBounded_data();
    void stopIsBounded();
    void registrationAfterTheStopIsReleased();
    void stopReleasesOnlyAfterTheHandlerReturned();
};

void TestCapiReceiver::reconnectPausesDoubleToAMinute() {
    TReconnectBackoff backoff;
    QList<int> pauses;
    for (int i = 0; i < 9; ++i)
        pauses << backoff.Next();
    QCOMPARE(pauses, (QList<int>{1000, 2000, 4000, 8000, 16000, 32000, 60000, 60000, 60000}));
    backoff.Reset();
    QCOMPARE(backoff.Next(), 1000);
}

void TestCapiReceiver::losesAndRegainsTheLink() {
    auto driver = std::make_shared<TScriptedCapiDriver>();
    auto session = std::make_shared<TRecordingSession>();
    TCapiReceiver receiver(driver, session, Values(), QuickReconnect());
    receiver.Start(5000);
    QCOMPARE(receiver.State(), TCapiReceiveWorker::TState::Up);
    driver->Push(Indication(1));
    driver->Push(Indication(2));
    QTRY_VERIFY(session->Notes().contains(QStringLiteral("Handle 2")));
    QVERIFY(session->LinkNotes().isEmpty()); // nothing told while the link is up

    // Two messages already received, then the connection ends: both are
    // handed over before the loss is seen.
    driver->Push(Indication(3));
    driver->Push(Indication(4));
    driver->Lose();
    QTRY_COMPARE(session->LinkNotes(), (QStringList{"Lost", "Restored"}));
    driver->Push(Indication(5));
    QTRY_VERIFY(session->Notes().contains(QStringLiteral("Handle 5")));
    QCOMPARE(session->Notes(), (QStringList{"Open 7", "Handle 1", "Handle 2", "Handle 3",
                                            "Handle 4", "Lost", "Open 7", "Restored", "Handle 5"}));

    // Released before it registered again; the opening request went out
    // again on the new registration.
    const QStringList ops = driver->Operations();
    const int second = int(ops.lastIndexOf(QStringLiteral("Register")));
    QVERIFY(second > 0);
    QVERIFY(ops.mid(0, second).contains(QStringLiteral("Release")));
    QCOMPARE(ops.count(QStringLiteral("Register")), 2);
    QCOMPARE(driver->Sent(), (QList<QByteArray>{TRecordingSession::Request(7, 1),
                                                TRecordingSession::Request(7, 1)}));

    receiver.Stop();
    QCOMPARE(driver->Sent().last(), TRecordingSession::Request(7, 0));
    QCOMPARE(driver->Operations().count(QStringLiteral("Release")), 2);
}

void TestCapiReceiver::retriesAFailedFirstRegistration() {
    auto driver = std::make_shared<TScriptedCapiDriver>();
    driver->RegisterResults = {0x1009, 0x1009, 0x1009};
    auto session = std::make_shared<TRecordingSession>();
    TCapiReceiver receiver(driver, session, Values(), QuickReconnect());
    receiver.Start(5000);
    // The first attempt's outcome is known when Start returns.
    QCOMPARE(session->LinkNotes(), QStringList{"StartFailed"});
    QTRY_COMPARE(receiver.State(), TCapiReceiveWorker::TState::Up);
    QTRY_COMPARE(session->LinkNotes(), (QStringList{"StartFailed", "Restored"}));
    QCOMPARE(driver->Operations().count(QStringLiteral("Register")), 4);
    // Nothing to release or close while no registration was held.
    QCOMPARE(driver->Operations().mid(0, 4), QStringList(4, QStringLiteral("Register")));
    driver->Push(Indication(1));
    QTRY_VERIFY(session->Notes().contains(QStringLiteral("Handle 1")));
}

// A controller that confirms the opening request and drops the connection
// at once, every time: each registration comes up, but none delivers, so
// the pauses between them keep doubling instead of starting again.
void TestCapiReceiver::linkThatDeliversNothingLetsThePausesGrow() {
    auto driver = std::make_shared<TScriptedCapiDriver>();
    std::mutex mutex;
    QList<qint64> opened; // milliseconds since the start
    QElapsedTimer clock;
    clock.start();
    driver->OnPut = [&](const QByteArray& m) {
        if (!m.endsWith('\1'))
            return;
        {
            std::lock_guard lock(mutex);
            opened << clock.elapsed();
        }
        driver->Lose();
    };
    auto session = std::make_shared<TRecordingSession>();
    TCapiReceiver receiver(driver, session, Values(), QuickReconnect());
    receiver.Start(5000);
    // A copy of its own: a shared one would leave the worker's next append
    // racing with the release of the copy.
    const auto opens = [&] {
        std::lock_guard lock(mutex);
        return QList<qint64>(opened.cbegin(), opened.cend());
    };
    QTRY_VERIFY_WITH_TIMEOUT(opens().size() >= 5, 10'000);
    receiver.Stop();
    const QList<qint64> at = opens();
    // 20, 40, 80, 160 ms: the fourth pause would be 20 ms had each
    // registration started the row again.
    QVERIFY2(at[4] - at[3] >= 150, qPrintable(QString::number(at[4] - at[3])));
}

void TestCapiReceiver::openingRefusedAfterReconnectIsALostLink() {
    auto driver = std::make_shared<TScriptedCapiDriver>();
    int opens = 0;
    // The opening request after the first reconnect is refused once.
    driver->PutResult = [&opens](const QByteArray& m) {
        return m.endsWith('\1') && ++opens == 2 ? 0x1108u : 0u;
    };
    auto session = std::make_shared<TRecordingSession>();
    TCapiReceiver receiver(driver, session, Values(), QuickReconnect());
    receiver.Start(5000);
    driver->Lose();
    QTRY_COMPARE(session->LinkNotes(), (QStringList{"Lost", "Restored"}));
    QCOMPARE(session->Notes().count(QStringLiteral("Open 7")), 3);
    QVERIFY(!session->Notes().join(' ').contains(QStringLiteral("Refused")));
    QCOMPARE(driver->Operations().count(QStringLiteral("Release")), 2);
    receiver.Stop();
}

void TestCapiReceiver::openingRefusedAtStart_data() {
    QTest::addColumn<bool>("GiveUp");
    QTest::addColumn<QStringList>("Operations");
    QTest::newRow("stay inert") << false << QStringList{"Register", "Put", "Put", "Release"};
    QTest::newRow("give up") << true << QStringList{"Register", "Put", "Release"};
}

void TestCapiReceiver::openingRefusedAtStart() {
    QFETCH(bool, GiveUp);
    QFETCH(QStringList, Operations);
    auto driver = std::make_shared<TScriptedCapiDriver>();
    driver->PutResult = [](const QByteArray& m) { return m.endsWith('\1') ? 0x1108u : 0u; };
    auto session = std::make_shared<TRecordingSession>();
    session->Refusal = GiveUp ? ICapiSession::TRefusal::GiveUp : ICapiSession::TRefusal::StayInert;
    TCapiReceiver receiver(driver, session, Values(), QuickReconnect());
    std::atomic<bool> ended{false};
    receiver.Start(5000, [&ended] { ended = true; });
    QTRY_VERIFY(ended); // the worker ends by itself
    QCOMPARE(receiver.State(),
             GiveUp ? TCapiReceiveWorker::TState::Ended : TCapiReceiveWorker::TState::Inert);
    receiver.Stop();
    // Inert: the stop closes and releases the registration it kept; given
    // up: the worker released it, and the stop has nothing to do.
    QCOMPARE(driver->Operations(), Operations);
    QCOMPARE(driver->Waits(), 0);
    QCOMPARE(session->Notes(), (QStringList{"Open 7", "Refused 1108"}));
}

void TestCapiReceiver::stopIsBounded_data() {
    QTest::addColumn<QString>("Where");
    QTest::newRow("blocked in the registration") << QStringLiteral("register");
    QTest::newRow("between two attempts") << QStringLiteral("pause");
    QTest::newRow("waiting, closing request never confirmed") << QStringLiteral("silent");
}

void TestCapiReceiver::stopIsBounded() {
    QFETCH(QString, Where);
    auto driver = std::make_shared<TScriptedCapiDriver>();
    auto session = std::make_shared<TRecordingSession>();
    // A minute between attempts: only the stop can end the pause.
    auto receiver = std::make_unique<TCapiReceiver>(driver, session, Values(),
                                                    TReconnectBackoff(60'000, 60'000));
    if (Where == QLatin1String("register"))
        driver->BlockRegistrations();
    if (Where == QLatin1String("pause"))
        driver->RegisterResult = 0x1009;
    std::atomic<bool> ended{false};
    receiver->Start(100, [&ended] { ended = true; });
    if (Where == QLatin1String("register"))
        QVERIFY(driver->InRegister());
    if (Where == QLatin1String("pause"))
        QCOMPARE(session->LinkNotes(), QStringList{"StartFailed"});
    if (Where == QLatin1String("silent"))
        QTRY_VERIFY(driver->Waiting());

    QElapsedTimer clock;
    clock.start();
    receiver->Stop();
    QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(!ended); // told only when it ends by itself
    receiver.reset();
    driver->Unblock();
}

void TestCapiReceiver::registrationAfterTheStopIsReleased() {
    auto driver = std::make_shared<TScriptedCapiDriver>();
    auto session = std::make_shared<TRecordingSession>();
    driver->BlockRegistrations();
    {
        TCapiReceiver receiver(driver, session, Values(), QuickReconnect());
        receiver.Start(50);
        QVERIFY(driver->InRegister());
    } // stopped while the registration hangs: the worker is left to end alone
    QCOMPARE(driver->Operations(), QStringList{"Register"});
    driver->Unblock();
    // The registration that comes in after the stop is released at once,
    // never opened.
    QTRY_COMPARE(driver->Operations(), (QStringList{"Register", "Release"}));
    QVERIFY(session->Notes().isEmpty());
}

void TestCapiReceiver::stopReleasesOnlyAfterTheHandlerReturned() {
    auto driver = std::make_shared<TScriptedCapiDriver>();
    driver->PoisonOnRelease = true;
    auto session = std::make_shared<TSlowSession>(*driver);
    TCapiReceiver receiver(driver, session, Values(), QuickReconnect());
    receiver.Start(5000);
    driver->Push(Indication(1));
    QTRY_VERIFY(session->Handling);
    // The stop comes while the handler still holds the driver's buffer; the
    // closing request is never confirmed, so the stop's own waits run out
    // long before the handler returns.
    receiver.Stop();
    QVERIFY(session->Handled);
    QVERIFY(session->Intact);
    QCOMPARE(driver->Operations().last(), QStringLiteral("Release"));
}

QTEST_GUILESS_MAIN(TestCapiReceiver)
#include "tst_CapiReceiver.moc"
