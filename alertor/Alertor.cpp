#include "Alertor.h"

#include "CapiMessage.h"
#include "CapiReceiver.h"
#include "HandOver.h"
#include "MessageBox.h"

#include <cstdio>
#include <mutex>
#include <optional>

namespace {

// Every indication answered here carries its PLCI at offset 8.
constexpr size_t OffPlci = 8;
constexpr size_t IndicationWithPlci = 12;

// An answer repeats the indication's ApplID, message number and PLCI.
QByteArray Answer(std::span<const uint8_t> Ind, uint8_t Command, uint8_t Subcommand) {
    if (Ind.size() < IndicationWithPlci)
        return {};
    QByteArray m = platform::CapiMessageHeader(
        platform::CapiU16(Ind, platform::CapiOffApplID), Command, Subcommand,
        platform::CapiU16(Ind, platform::CapiOffMessageNumber));
    platform::AddCapiU32(m, platform::CapiU32(Ind, OffPlci));
    return m;
}

} // namespace

// The main thread's loop, told by the worker when it has ended by itself;
// the receiver of the session's hand-over.
class TAlertorLoop : public QEventLoop {
    Q_OBJECT
Q_SIGNALS:
    void WorkerEnded();
};

// Alertor's session on the CAPI receive worker. The worker answers the
// indications itself; what the user is to see (error boxes, lines about the
// link) it hands to the main thread as copies in a first-in first-out
// hand-over (THandOver) and never waits for them, so a box that is open
// does not stop the alerting.
class TAlertorSession final : public ICapiSession {
public:
    struct TItem {
        bool Error = false; // a box; otherwise a line
        QString Text;
    };

    // Show: shows one item, on the main thread.
    TAlertorSession(TAlertorLoop* Loop, std::function<void(const TItem&)> Show)
        : FItems(
              Loop, MaxWaiting, [Show = std::move(Show)](TItem& Item) { Show(Item); },
              [](int64_t Dropped) {
                  return TItem{false, QStringLiteral("alertor: %1 reports dropped while the "
                                                     "earlier ones waited to be shown")
                                          .arg(Dropped)};
              }) {}

    // On the main thread, once the worker has stopped: what it handed over
    // is still shown; a worker left behind hands over nothing more.
    void ShowWaitingAndDetach() {
        FItems.DeliverWaiting();
        FItems.Close();
    }
    // On the main thread, when its wait for the first registration ended
    // without it: the line that says so, unless the link has come up since.
    void StillConnecting() {
        std::lock_guard lock(FMutex);
        if (FUp)
            return;
        FNoConnectionShown = true;
        Post({false, TAlertor::NoConnectionLine}, true);
    }

    uint32_t Open(platform::ICapiDriver& Driver, uint32_t ApplID) override {
        const QByteArray listen = TAlertor::ListenRequest(ApplID, TAlertor::CipAnyService);
        return Driver.PutMessage(ApplID, platform::CapiBytes(listen));
    }

    TRefusal OpenRefusedAtStart(uint32_t /*Info*/) override {
        ShowError(QStringLiteral("Fehler beim Senden der LISTEN_REQ"));
        return TRefusal::GiveUp;
    }

    void Handle(platform::ICapiDriver& Driver, std::span<const uint8_t> m) override {
        if (m.size() < platform::CapiHeaderSize)
            return;
        const uint8_t command = m[platform::CapiOffCommand];
        const uint8_t subcommand = m[platform::CapiOffSubcommand];
        // Indications too short to hold their PLCI are not answered.
        if (command == platform::CapiCmdConnect && subcommand == platform::CapiSubInd) {
            const QByteArray alert = TAlertor::AlertRequest(m);
            if (!alert.isEmpty() && Driver.PutMessage(platform::CapiU16(m, platform::CapiOffApplID),
                                                      platform::CapiBytes(alert)) != 0)
                ShowError(QStringLiteral("Fehler beim Senden der ALERT_REQ"));
        } else if (command == platform::CapiCmdDisconnect && subcommand == platform::CapiSubInd) {
            const QByteArray response = TAlertor::DisconnectResponse(m);
            if (!response.isEmpty() &&
                Driver.PutMessage(platform::CapiU16(m, platform::CapiOffApplID),
                                  platform::CapiBytes(response)) != 0)
                ShowError(QStringLiteral("Fehler beim Senden der DISCONNECT_RESP"));
        }
    }

    void LinkChanged(TCapiLinkEvent Event) override {
        switch (Event) {
        case TCapiLinkEvent::StartFailed:
            ShowError(QStringLiteral("Fehler beim Registrieren"), true);
            break;
        case TCapiLinkEvent::Lost:
            ShowNote(TAlertor::LostLine, true);
            break;
        case TCapiLinkEvent::Restored:
            ShowNote(TAlertor::RestoredLine, true);
            break;
        }
    }

    // Told only where "no connection" was said.
    void FirstOpened() override {
        std::lock_guard lock(FMutex);
        FUp = true;
        if (FNoConnectionShown)
            Post({false, TAlertor::RestoredLine}, true);
    }

    // Stop listening; nothing when no registration is held.
    QByteArray CloseRequest(uint32_t ApplID) override {
        return ApplID != 0 ? TAlertor::ListenRequest(ApplID, TAlertor::CipNoService) : QByteArray();
    }

private:
    void ShowError(const QString& Text, bool Keep = false) {
        std::lock_guard lock(FMutex);
        Post({true, Text}, Keep);
    }
    void ShowNote(const QString& Line, bool Keep) {
        std::lock_guard lock(FMutex);
        Post({false, Line}, Keep);
    }
    // FMutex held (it orders FUp against the items). Keep: a change of the
    // link, never dropped.
    void Post(TItem Item, bool Keep = false) { (void)FItems.Post(std::move(Item), Keep); }

    // Reports that may wait for the main thread (a box that is open holds
    // the ones after it).
    static constexpr size_t MaxWaiting = 64;

    std::mutex FMutex;
    THandOver<TItem> FItems;
    bool FUp = false;
    bool FNoConnectionShown = false;
};

const QString TAlertor::LostLine =
    QStringLiteral("alertor: lost the connection to the ISDN controller; reconnecting");
const QString TAlertor::RestoredLine =
    QStringLiteral("alertor: connected to the ISDN controller; listening for calls");
const QString TAlertor::NoConnectionLine =
    QStringLiteral("alertor: no connection to the ISDN controller; connecting");

TAlertor::TAlertor(std::shared_ptr<platform::ICapiDriver> Driver, TShowError ShowError,
                   TShowNote ShowNote)
    : FDriver(std::move(Driver)),
      FShowError(ShowError ? std::move(ShowError) : TShowError(&TAlertor::ShowCapiError)),
      FShowNote(ShowNote ? std::move(ShowNote) : TShowNote(&TAlertor::WriteNote)) {}

void TAlertor::ShowCapiError(const QString& Text) {
    platform::ShowMessageBox({Text, QStringLiteral("Capi Error!"), platform::MessageButtons::Ok,
                              platform::MessageIcon::None});
}

void TAlertor::WriteNote(const QString& Line) {
    std::fprintf(stderr, "%s\n", Line.toLocal8Bit().constData());
    std::fflush(stderr);
}

QByteArray TAlertor::ListenRequest(uint32_t ApplID, uint32_t CipMask) {
    // Controller 1, info mask 0, CIP mask, CIP mask 2 = 0, then empty calling
    // party number and subaddress structures.
    QByteArray m = platform::CapiMessageHeader(uint16_t(ApplID), platform::CapiCmdListen,
                                               platform::CapiSubReq, 1);
    platform::AddCapiU32(m, 1);
    platform::AddCapiU32(m, 0);
    platform::AddCapiU32(m, CipMask);
    platform::AddCapiU32(m, 0);
    platform::AddCapiStruct(m, {});
    platform::AddCapiStruct(m, {});
    platform::FixCapiLength(m);
    return m;
}

QByteArray TAlertor::AlertRequest(std::span<const uint8_t> ConnectInd) {
    // PLCI, then an empty additional-info structure.
    QByteArray m = Answer(ConnectInd, platform::CapiCmdAlert, platform::CapiSubReq);
    if (m.isEmpty())
        return m;
    platform::AddCapiStruct(m, {});
    platform::FixCapiLength(m);
    return m;
}

QByteArray TAlertor::DisconnectResponse(std::span<const uint8_t> DisconnectInd) {
    QByteArray m = Answer(DisconnectInd, platform::CapiCmdDisconnect, platform::CapiSubResp);
    if (!m.isEmpty())
        platform::FixCapiLength(m);
    return m;
}

int TAlertor::Run() {
    TAlertorLoop loop;
    // What the worker hands over is shown here.
    auto session =
        std::make_shared<TAlertorSession>(&loop, [this](const TAlertorSession::TItem& Item) {
            if (Item.Error)
                FShowError(Item.Text);
            else
                FShowNote(Item.Text);
        });
    TCapiReceiver receiver(
        FDriver, session,
        TCapiRegistration{MessageBufferSize, MaxLogicalConnection, MaxBDataBlocks, MaxBDataLen});
    // The worker ends by itself only when the first LISTEN_REQ was refused:
    // then the loop ends too. The queued slot reads the worker's state, so
    // it meets the worker under the worker's lock.
    QObject::connect(
        &loop, &TAlertorLoop::WorkerEnded, &loop,
        [&loop, &receiver] {
            if (receiver.State() == TCapiReceiveWorker::TState::Ended)
                loop.quit();
        },
        Qt::QueuedConnection);
    receiver.Start(FirstAttemptMilliseconds, [&loop] { Q_EMIT loop.WorkerEnded(); });
    if (const auto state = receiver.State();
        state != TCapiReceiveWorker::TState::Up && state != TCapiReceiveWorker::TState::Ended)
        session->StillConnecting();
    if (!FQuitRequested) {
        FLoop = &loop;
        loop.exec();
        FLoop = nullptr;
    }
    receiver.Stop();
    session->ShowWaitingAndDetach();
    return 0;
}

void TAlertor::Quit() {
    FQuitRequested = true;
    if (FLoop)
        FLoop->quit();
}

#include "Alertor.moc"
