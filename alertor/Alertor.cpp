#include "Alertor.h"

#include "MessageBox.h"

#include <atomic>
#include <chrono>
#include <thread>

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

struct TAlertor::TShared {
    std::shared_ptr<platform::ICapiDriver> Driver;
    TShowError ShowError;
    uint32_t ApplID = 0;
    std::atomic<bool> Stop{false};
};

TAlertor::TAlertor(std::shared_ptr<platform::ICapiDriver> Driver, TShowError ShowError)
    : FShared(std::make_shared<TShared>()) {
    FShared->Driver = std::move(Driver);
    FShared->ShowError = ShowError ? std::move(ShowError) : TShowError(&TAlertor::ShowCapiError);
}

void TAlertor::ShowCapiError(const QString& Text) {
    platform::ShowMessageBox({Text, QStringLiteral("Capi Error!"), platform::MessageButtons::Ok,
                              platform::MessageIcon::None});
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
    platform::ICapiDriver& driver = *FShared->Driver;
    uint32_t id = 0;
    if (driver.Register(MessageBufferSize, MaxLogicalConnection, MaxBDataBlocks, MaxBDataLen, id) !=
        0) {
        FShared->ShowError(QStringLiteral("Fehler beim Registrieren"));
        return 0;
    }
    QByteArray listen = ListenRequest(id, CipAnyService);
    if (driver.PutMessage(id, platform::CapiBytes(listen)) != 0) {
        FShared->ShowError(QStringLiteral("Fehler beim Senden der LISTEN_REQ"));
        (void)driver.Release(id);
        return 0;
    }
    FShared->ApplID = id;
    std::thread(&TAlertor::Work, FShared).detach();

    if (!FQuitRequested) {
        QEventLoop loop;
        FLoop = &loop;
        loop.exec();
        FLoop = nullptr;
    }

    FShared->Stop = true;
    listen = ListenRequest(id, CipNoService);
    (void)driver.PutMessage(id, platform::CapiBytes(listen));
    (void)driver.Release(id);
    return 0;
}

void TAlertor::Quit() {
    FQuitRequested = true;
    if (FLoop)
        FLoop->quit();
}

void TAlertor::Work(std::shared_ptr<TShared> Shared) {
    platform::ICapiDriver& driver = *Shared->Driver;
    platform::TFailureBackoff backoff;
    for (;;) {
        (void)driver.WaitForSignal(Shared->ApplID);
        std::span<const uint8_t> m;
        const bool fetched = driver.GetMessage(Shared->ApplID, m) == 0 && !m.empty();
        if (fetched && m.size() >= platform::CapiHeaderSize) {
            const uint8_t command = m[platform::CapiOffCommand];
            const uint8_t subcommand = m[platform::CapiOffSubcommand];
            // Indications too short to hold their PLCI are not answered.
            if (command == platform::CapiCmdConnect && subcommand == platform::CapiSubInd) {
                const QByteArray alert = AlertRequest(m);
                if (!alert.isEmpty() &&
                    driver.PutMessage(platform::CapiU16(m, platform::CapiOffApplID),
                                      platform::CapiBytes(alert)) != 0)
                    Shared->ShowError(QStringLiteral("Fehler beim Senden der ALERT_REQ"));
            } else if (command == platform::CapiCmdDisconnect &&
                       subcommand == platform::CapiSubInd) {
                const QByteArray response = DisconnectResponse(m);
                if (!response.isEmpty() &&
                    driver.PutMessage(platform::CapiU16(m, platform::CapiOffApplID),
                                      platform::CapiBytes(response)) != 0)
                    Shared->ShowError(QStringLiteral("Fehler beim Senden der DISCONNECT_RESP"));
            }
        }
        if (Shared->Stop)
            return;
        if (fetched) {
            backoff.Succeeded();
        } else if (const int pause = backoff.Failed(); pause > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(pause));
        }
    }
}
