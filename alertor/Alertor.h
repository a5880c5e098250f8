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
// How it lives: Run() starts the CAPI receive worker (shared with the
// trace add-on), which registers, sends the listening LISTEN_REQ and answers
// the indications, and runs the main thread's loop until Quit(); then it
// stops the worker: the stopping LISTEN_REQ goes out, the worker is waited
// for (bounded) and the registration released. A lost controller is
// registered again in the background, the LISTEN_REQ sent again, and one
// line on standard error tells the loss and one the return; a first
// registration that fails shows its box once and is retried the same way.
// A start that has no listening registration after its wait says so in a
// line ("no connection") until the registration comes. A first LISTEN_REQ
// that is refused shows its box and ends the program. The worker hands its
// boxes and lines to the main thread and never waits for them.
class TAlertor {
public:
    // Shows one error box; the default goes through platform::ShowMessageBox
    // with the caption "Capi Error!". Called on the main thread, never
    // waited for by the worker.
    using TShowError = std::function<void(const QString& Text)>;
    // Writes one line about the controller's link; the default writes it on
    // standard error. Called on the main thread.
    using TShowNote = std::function<void(const QString& Line)>;

    explicit TAlertor(std::shared_ptr<platform::ICapiDriver> Driver, TShowError ShowError = {},
                      TShowNote ShowNote = {});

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

    // How long Run() waits for the first registration and LISTEN_REQ
    // before its loop runs.
    static constexpr int FirstAttemptMilliseconds = 500;

    // The lines written when the controller is lost and when it is back,
    // and when the start has found no controller yet (RestoredLine follows
    // once it is there).
    static const QString LostLine;
    static const QString RestoredLine;
    static const QString NoConnectionLine;

    // The 26-byte LISTEN_REQ on controller 1.
    static QByteArray ListenRequest(uint32_t ApplID, uint32_t CipMask);
    // The answers; empty when the indication is too short to hold its PLCI.
    static QByteArray AlertRequest(std::span<const uint8_t> ConnectInd);
    static QByteArray DisconnectResponse(std::span<const uint8_t> DisconnectInd);

    static void ShowCapiError(const QString& Text);
    static void WriteNote(const QString& Line);

private:
    std::shared_ptr<platform::ICapiDriver> FDriver;
    TShowError FShowError;
    TShowNote FShowNote;
    QEventLoop* FLoop = nullptr;
    bool FQuitRequested = false;
};
