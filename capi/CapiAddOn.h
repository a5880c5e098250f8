#pragma once

#include "CapiDriver.h"

#include <QByteArray>
#include <QMutex>
#include <QObject>
#include <QThread>
#include <QWaitCondition>

#include <atomic>
#include <functional>
#include <memory>

// The CAPI trace add-on: registers with CAPI, switches on AVM's D-channel
// trace on controller 1 and hands every trace record to its owner through
// OnD3Message, on the GUI thread, in the order the controller sent them.
//
// How it lives: the constructor registers, sends the trace-on request and
// starts the worker; any CAPI failure leaves it inert (no worker, no events,
// nothing shown). The worker only waits and fetches; records and reports of
// unknown messages cross to the GUI thread as queued calls. The destructor
// stops the hand-over first, asks the worker to end, switches the trace off,
// waits (bounded) for the worker and releases the registration.

class TCapiAddOnLink;

// The worker: waits for CAPI messages of one application and calls
// OnMessageArrived once per wake-up. It checks for termination only after a
// wake-up has been handled. A wake-up that fetched nothing counts as a
// failure; repeated failures are spaced out so a broken connection does not
// make it spin.
class TCapiAddOnMessageHandler : public QThread {
    Q_OBJECT
public:
    // Called on the worker with the worker as Sender; answers whether the
    // wake-up fetched a message.
    using TMessageArrived = std::function<bool(QObject* Sender)>;

    TCapiAddOnMessageHandler(std::shared_ptr<platform::ICapiDriver> Driver);

    uint32_t ApplID() const { return FApplID; }
    void SetApplID(uint32_t Value) { FApplID = Value; }
    TMessageArrived OnMessageArrived() const { return FOnMessageArrived; }
    void SetOnMessageArrived(TMessageArrived Value) { FOnMessageArrived = std::move(Value); }

    // Sets the termination flag; cuts a back-off pause short.
    void Terminate();
    bool Terminated() const { return FTerminated.load(); }

protected:
    void run() override;

private:
    std::shared_ptr<platform::ICapiDriver> FDriver;
    uint32_t FApplID = 0;
    TMessageArrived FOnMessageArrived;
    std::atomic<bool> FTerminated{false};
    QMutex FPauseMutex;
    QWaitCondition FPauseWake;
};

class TAVMCapiAddOn : public QObject {
    Q_OBJECT
public:
    using TOnD3Message = std::function<void(QObject* Sender, const QByteArray& D3Data)>;

    // Uses the system's CAPI driver (libcapi20).
    explicit TAVMCapiAddOn(QObject* AOwner);
    // Uses the given driver (tests pass a scripted one).
    TAVMCapiAddOn(QObject* AOwner, std::shared_ptr<platform::ICapiDriver> Driver);
    ~TAVMCapiAddOn() override;

    TOnD3Message OnD3Message() const { return FOnD3Message; }
    void SetOnD3Message(TOnD3Message Value) { FOnD3Message = std::move(Value); }

private:
    // Registration values.
    static constexpr uint32_t MessageBufferSize = 2048;
    static constexpr uint32_t MaxLogicalConnection = 1;
    static constexpr uint32_t MaxBDataBlocks = 10;
    static constexpr uint32_t MaxBDataLen = 128;

    // How long destruction waits for the worker to see the trace-off
    // confirmation, and then for it to end once the registration is gone.
    static constexpr int StopWaitMilliseconds = 3000;
    static constexpr int ReleaseWaitMilliseconds = 1500;

    // The two MANUFACTURER_REQ messages, 32 bytes each.
    static QByteArray TraceOnRequest(uint32_t ApplID);
    static QByteArray TraceOffRequest(uint32_t ApplID);
    // The text of the box shown for an unexpected message.
    static QString UnknownMessageText(uint8_t Command, uint8_t Subcommand);

    // Runs on the worker: fetches one message and treats it.
    static bool HandleCapiMessage(TCapiAddOnLink& Link, QObject* Sender);
    void DeliverD3Message(const QByteArray& D3Data);
    void ShowUnknownMessage(uint8_t Command, uint8_t Subcommand);

    std::shared_ptr<platform::ICapiDriver> FDriver;
    std::shared_ptr<TCapiAddOnLink> FLink;
    uint32_t FApplID = 0;
    TOnD3Message FOnD3Message;
    TCapiAddOnMessageHandler* FWorker = nullptr;
    bool FWorkerStarted = false;
    bool FDestroying = false;
};
