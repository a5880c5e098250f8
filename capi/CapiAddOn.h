#pragma once

#include "CapiDriver.h"
#include "CapiReceiver.h"

#include <QByteArray>
#include <QObject>

#include <functional>
#include <memory>

// The CAPI trace add-on: registers with CAPI, switches on AVM's D-channel
// trace on controller 1 and hands every trace record to its owner through
// OnD3Message, on the GUI thread, in the order the controller sent them.
//
// How it lives: the constructor starts the worker, which registers and
// sends the trace-on request, and waits (bounded) for that first attempt.
// A trace-on request refused at that first attempt leaves the add-on inert
// (no records, nothing shown). The worker only waits and fetches; records,
// reports of unknown messages and changes of the link cross to the GUI
// thread as copies in a first-in first-out hand-over (THandOver, one
// queued wake-up per batch), in the order they happened. A lost link (the
// controller's connection closed or gone silent) is released and
// registered again with a back-off, and the trace switched on again; a
// first registration that fails is retried the same way. The destructor
// stops the hand-over first, then stops the worker (trace off, bounded
// wait, release).

// The add-on's worker: the CAPI receive worker shared with Alertor.
using TCapiAddOnMessageHandler = TCapiReceiveWorker;

class TCapiAddOnLink;
struct TCapiAddOnItem;

class TAVMCapiAddOn : public QObject {
    Q_OBJECT
public:
    using TOnD3Message = std::function<void(QObject* Sender, const QByteArray& D3Data)>;
    // Connected false: the link to the controller is gone (or the first
    // registration failed) and the add-on is trying to get it back;
    // true: it is back and the trace is on again, or the first registration
    // came up after the construction had returned without it. Raised only
    // on a change of Connected(): never while the link is up and was never
    // lost.
    using TOnLinkState = std::function<void(QObject* Sender, bool Connected)>;

    // Uses the system's CAPI driver (libcapi20).
    explicit TAVMCapiAddOn(QObject* AOwner);
    // Uses the given driver (tests pass a scripted one).
    TAVMCapiAddOn(QObject* AOwner, std::shared_ptr<platform::ICapiDriver> Driver);
    ~TAVMCapiAddOn() override;

    TOnD3Message OnD3Message() const { return FOnD3Message; }
    void SetOnD3Message(TOnD3Message Value) { FOnD3Message = std::move(Value); }
    TOnLinkState OnLinkState() const { return FOnLinkState; }
    void SetOnLinkState(TOnLinkState Value) { FOnLinkState = std::move(Value); }
    // True from a first registration that failed until the link first comes
    // up, as the changes reach the GUI thread: inside OnLinkState(false) it
    // tells a start without a controller (no link ever, nothing to lose)
    // from a link that was up and is gone.
    bool NeverConnected() const { return FNeverConnected; }
    // Whether the link is up (registered, trace switched on), as the
    // changes reach the GUI thread. Right after the construction: whether
    // the first registration and its trace-on request succeeded within the
    // construction's wait; false while they are still on their way.
    bool Connected() const { return FConnected; }

private:
    friend class TCapiAddOnLink;

    // Registration values.
    static constexpr uint32_t MessageBufferSize = 2048;
    static constexpr uint32_t MaxLogicalConnection = 1;
    static constexpr uint32_t MaxBDataBlocks = 10;
    static constexpr uint32_t MaxBDataLen = 128;

    // How long the constructor waits for the first registration and
    // trace-on request before it lets the worker go on alone.
    static constexpr int FirstAttemptMilliseconds = 500;
    // Items that may wait for the GUI thread; a controller that sends faster
    // than they are handled loses the ones beyond, counted on stderr.
    static constexpr size_t MaxWaitingItems = 10'000;

    // The two MANUFACTURER_REQ messages, 32 bytes each.
    static QByteArray TraceOnRequest(uint32_t ApplID);
    static QByteArray TraceOffRequest(uint32_t ApplID);
    // The text of the box shown for an unexpected message.
    static QString UnknownMessageText(uint8_t Command, uint8_t Subcommand);

    // On the GUI thread: raises the event of one item of the hand-over (or
    // shows the unknown-message box).
    void HandOver(const TCapiAddOnItem& Item);

    std::shared_ptr<TCapiAddOnLink> FLink;
    std::unique_ptr<TCapiReceiver> FReceiver;
    TOnD3Message FOnD3Message;
    TOnLinkState FOnLinkState;
    bool FNeverConnected = false;
    bool FConnected = false;
    bool FDestroying = false;
};
