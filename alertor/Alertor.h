#pragma once

#include "CapiDriver.h"

#include <QByteArray>
#include <QEventLoop>
#include <QString>

#include <functional>
#include <memory>

// Alertor: listens on controller 1 for calls of every service, answers each
// CONNECT_IND with an ALERT_REQ (the controller then signals alerting to the
// network) and each DISCONNECT_IND with a DISCONNECT_RESP. It never accepts
// or rejects a call.
//
// How it lives: Run() registers, sends the listening LISTEN_REQ, starts the
// worker and runs the main thread's loop until Quit(); then it sets the stop
// flag, withdraws the LISTEN_REQ and releases. The worker is not waited for:
// it sees the stop flag at its next wake-up (the release provides one) and
// shares only the driver, the ApplID and the flag, which it holds itself.
class TAlertor {
public:
    // Shows one error box; the default goes through platform::ShowMessageBox
    // with the caption "Capi Error!".
    using TShowError = std::function<void(const QString& Text)>;

    explicit TAlertor(std::shared_ptr<platform::ICapiDriver> Driver, TShowError ShowError = {});

    // The whole program; returns the exit code, 0 on every path.
    int Run();
    // Ends the loop of Run() (the quit message). Call on the main thread.
    void Quit();

    // Registration values.
    static constexpr uint32_t MessageBufferSize = 1024;
    static constexpr uint32_t MaxLogicalConnection = 1;
    static constexpr uint32_t MaxBDataBlocks = 2;
    static constexpr uint32_t MaxBDataLen = 128;

    static constexpr uint32_t CipAnyService = 1;
    static constexpr uint32_t CipNoService = 0;

    // The 26-byte LISTEN_REQ on controller 1.
    static QByteArray ListenRequest(uint32_t ApplID, uint32_t CipMask);
    // The answers; empty when the indication is too short to hold its PLCI.
    static QByteArray AlertRequest(std::span<const uint8_t> ConnectInd);
    static QByteArray DisconnectResponse(std::span<const uint8_t> DisconnectInd);

    static void ShowCapiError(const QString& Text);

private:
    struct TShared;
    static void Work(std::shared_ptr<TShared> Shared);

    std::shared_ptr<TShared> FShared;
    QEventLoop* FLoop = nullptr;
    bool FQuitRequested = false;
};
