#include "Alertor.h"

#include "CapiReceiver.h"
#include "MessageBox.h"

#include <cstdio>

namespace {

// Every indication answered here carries its PLCI at offset 8.
constexpr size_t OffPlci = 8;
constexpr size_t IndicationWithPlci = 12;

constexpr int ListenRequestSize = 26;
constexpr int AlertRequestSize = 13;
constexpr int DisconnectResponseSize = 12;

void PutHeader(QByteArray& m, uint16_t ApplID, uint8_t Command, uint8_t Subcommand,
               uint16_t Number) {
    auto b = platform::CapiWritable(m);
    platform::PutCapiU16(b, platform::CapiOffLength, uint16_t(m.size()));
    platform::PutCapiU16(b, platform::CapiOffApplID, ApplID);
    b[platform::CapiOffCommand] = Command;
    b[platform::CapiOffSubcommand] = Subcommand;
    platform::PutCapiU16(b, platform::CapiOffMessageNumber, Number);
}

// An answer repeats the indication's ApplID, message number and PLCI.
QByteArray Answer(std::span<const uint8_t> Ind, int Size, uint8_t Command, uint8_t Subcommand) {
    if (Ind.size() < IndicationWithPlci)
        return {};
    QByteArray m(Size, '\0');
    PutHeader(m, platform::CapiU16(Ind, platform::CapiOffApplID), Command, Subcommand,
              platform::CapiU16(Ind, platform::CapiOffMessageNumber));
    platform::PutCapiU32(platform::CapiWritable(m), OffPlci, platform::CapiU32(Ind, OffPlci));
    return m;
}

} // namespace

// Alertor's session on the CAPI receive worker.
class TAlertorSession final : public ICapiSession {
public:
    TAlertorSession(TAlertor::TShowError ShowError, TAlertor::TShowNote ShowNote)
        : FShowError(std::move(ShowError)), FShowNote(std::move(ShowNote)) {}

    uint32_t Open(platform::ICapiDriver& Driver, uint32_t ApplID) override {
        const QByteArray listen = TAlertor::ListenRequest(ApplID, TAlertor::CipAnyService);
        return Driver.PutMessage(ApplID, platform::CapiBytes(listen));
    }

    TRefusal OpenRefusedAtStart(uint32_t /*Info*/) override {
        FShowError(QStringLiteral("Fehler beim Senden der LISTEN_REQ"));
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
                FShowError(QStringLiteral("Fehler beim Senden der ALERT_REQ"));
        } else if (command == platform::CapiCmdDisconnect && subcommand == platform::CapiSubInd) {
            const QByteArray response = TAlertor::DisconnectResponse(m);
            if (!response.isEmpty() &&
                Driver.PutMessage(platform::CapiU16(m, platform::CapiOffApplID),
                                  platform::CapiBytes(response)) != 0)
                FShowError(QStringLiteral("Fehler beim Senden der DISCONNECT_RESP"));
        }
    }

    void LinkChanged(TCapiLinkEvent Event) override {
        switch (Event) {
        case TCapiLinkEvent::StartFailed:
            FShowError(QStringLiteral("Fehler beim Registrieren"));
            break;
        case TCapiLinkEvent::Lost:
            FShowNote(TAlertor::LostLine);
            break;
        case TCapiLinkEvent::Restored:
            FShowNote(TAlertor::RestoredLine);
            break;
        }
    }

    // Stop listening; nothing when no registration is held.
    QByteArray CloseRequest(uint32_t ApplID) override {
        return ApplID != 0 ? TAlertor::ListenRequest(ApplID, TAlertor::CipNoService) : QByteArray();
    }

private:
    TAlertor::TShowError FShowError;
    TAlertor::TShowNote FShowNote;
};

const QString TAlertor::LostLine =
    QStringLiteral("alertor: lost the connection to the ISDN controller; reconnecting");
const QString TAlertor::RestoredLine =
    QStringLiteral("alertor: connected to the ISDN controller; listening for calls");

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
    QByteArray m(ListenRequestSize, '\0');
    PutHeader(m, uint16_t(ApplID), platform::CapiCmdListen, platform::CapiSubReq, 1);
    auto b = platform::CapiWritable(m);
    platform::PutCapiU32(b, 8, 1);
    platform::PutCapiU32(b, 12, 0);
    platform::PutCapiU32(b, 16, CipMask);
    platform::PutCapiU32(b, 20, 0);
    return m;
}

QByteArray TAlertor::AlertRequest(std::span<const uint8_t> ConnectInd) {
    // PLCI, then an empty additional-info structure at offset 12.
    return Answer(ConnectInd, AlertRequestSize, platform::CapiCmdAlert, platform::CapiSubReq);
}

QByteArray TAlertor::DisconnectResponse(std::span<const uint8_t> DisconnectInd) {
    return Answer(DisconnectInd, DisconnectResponseSize, platform::CapiCmdDisconnect,
                  platform::CapiSubResp);
}

int TAlertor::Run() {
    TCapiReceiver receiver(
        FDriver, std::make_shared<TAlertorSession>(FShowError, FShowNote),
        TCapiRegistration{MessageBufferSize, MaxLogicalConnection, MaxBDataBlocks, MaxBDataLen});
    QEventLoop loop;
    // The worker ends by itself only when the first LISTEN_REQ was refused.
    QObject::connect(receiver.Thread(), &QThread::finished, &loop, &QEventLoop::quit);
    receiver.Start(FirstAttemptMilliseconds);
    if (!FQuitRequested) {
        FLoop = &loop;
        loop.exec();
        FLoop = nullptr;
    }
    receiver.Stop();
    return 0;
}

void TAlertor::Quit() {
    FQuitRequested = true;
    if (FLoop)
        FLoop->quit();
}
