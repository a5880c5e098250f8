#pragma once

#include "Backoff.h"
#include "CapiDriver.h"
#include "Worker.h"

#include <QByteArray>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>

// The CAPI receive worker that the trace add-on and Alertor share: one
// thread that holds one registration at a time, waits for and fetches its
// messages and hands each to the program's session.
//
// How it lives: the link is a state of the worker.
// - Connecting: register, then send the session's opening request (the
//   trace-on, the LISTEN_REQ).
// - Up: wait, fetch, hand over, one message per wake-up. Wake-ups that keep
//   failing are spaced out (TFailureBackoff) so a broken driver does not
//   make it spin.
// - Lost: the driver said the application is no longer valid (libcapi20:
//   the controller's connection closed or timed out); the registration is
//   released, and the next attempt follows after TReconnectBackoff.
// A first registration that fails is retried the same way, and so is one
// whose opening request finds the registration gone (IllAppNr: the
// controller closed it, or did not confirm the request in time). At the
// very first attempt an opening request refused otherwise is the session's
// to decide: it may stay inert (keep the registration, receive nothing) or
// give up (release and end); after a reconnect it counts as a lost link.
// The session hears FirstOpened once the first registration and its opening
// request have succeeded, however long that took.
//
// The owner's thread only starts and stops (TCapiReceiver). Stopping takes
// over the registration the worker holds, up or being opened: the owner
// sends the session's closing request, whose confirmation wakes the worker,
// waits for it (bounded), releases, waits once more (bounded) and leaves a
// worker that is stuck inside the driver (a registration blocked in
// connect) to end on its own, its thread held by TWorker's keeper of stuck
// threads (Worker.h) until it has; such a worker releases whatever it
// registers after the stop. The release never comes while the worker holds a fetched
// message: the driver's buffer stays valid until its handler has returned.
//
// The thread is a TWorker's std::thread and every hand-over between the threads goes
// through a standard mutex, so ThreadSanitizer sees all of them (Qt's own
// thread and wait-condition hand-overs sit in an uninstrumented library).

// CAPI_REGISTER's values.
struct TCapiRegistration {
    uint32_t MessageBufferSize = 0;
    uint32_t MaxLogicalConnection = 0;
    uint32_t MaxBDataBlocks = 0;
    uint32_t MaxBDataLen = 0;
};

// What the link did, as told to the session.
enum class TCapiLinkEvent {
    StartFailed, // the first registration failed; retrying in the background
    Lost,        // a registration that was up has gone; reconnecting
    Restored     // up again after StartFailed or Lost
};

// What one program does with a registration. Every method but CloseRequest
// and CloseWithoutRegistration runs on the worker thread.
class ICapiSession {
public:
    enum class TRefusal {
        StayInert, // keep the registration, receive nothing until stopped
        GiveUp     // release and end the worker
    };

    virtual ~ICapiSession() = default;

    // Sends the opening request on a fresh registration; returns the put's
    // result (0 = sent).
    virtual uint32_t Open(platform::ICapiDriver& Driver, uint32_t ApplID) = 0;
    // The opening request of the very first registration was refused.
    virtual TRefusal OpenRefusedAtStart(uint32_t Info) = 0;
    // One fetched message; its bytes are valid only during the call.
    virtual void Handle(platform::ICapiDriver& Driver, std::span<const uint8_t> Message) = 0;
    // Whether Message shows the registration serves what the session wants
    // (the trace add-on: a trace record). A registration that gave such a
    // message, or held HeldUpMilliseconds, starts the back-off's row again;
    // one lost before either lets the pauses grow.
    virtual bool Delivers(std::span<const uint8_t> /*Message*/) const { return true; }
    virtual void LinkChanged(TCapiLinkEvent Event) = 0;
    // The very first registration and its opening request have succeeded
    // (once per worker, never after StartFailed).
    virtual void FirstOpened() {}

    // The request that ends the session (trace off, stop listening) for
    // ApplID; empty for none. Called on the stopping thread, or on the
    // worker for a registration it still holds when it sees the stop.
    virtual QByteArray CloseRequest(uint32_t ApplID) = 0;
    // True: the closing request and the release go out at the stop even
    // when no registration is held, with ApplID 0.
    virtual bool CloseWithoutRegistration() const { return false; }
};

// The worker: the state of one receive thread and its body. Owned jointly
// by its TCapiReceiver and by the thread, so a thread left stuck inside the
// driver after a stop keeps what it uses.
class TCapiReceiveWorker {
public:
    enum class TState {
        Connecting, // registering; no registration, or one being opened
        Up,         // receiving
        Lost,       // no registration; waiting for the next attempt
        Inert,      // the first opening request was refused; registration kept
        Ended       // gave up, or stopped
    };

    TCapiReceiveWorker(std::shared_ptr<platform::ICapiDriver> Driver,
                       std::shared_ptr<ICapiSession> Session, TCapiRegistration Registration,
                       TReconnectBackoff Reconnect);

    TState State() const;

    // How long a registration that delivers nothing must hold to count as
    // up for the back-off (a quiet line sends no trace record for hours).
    static constexpr int HeldUpMilliseconds = 10'000;

    // The thread's body: the link's states until the stop, or until the
    // session gives up or stays inert; then OnEnded.
    void Run();

    // Called when the thread ends by itself (the session gave up or stays
    // inert), on the thread, under the worker's lock: it may only post.
    std::function<void()> OnEnded;

    // Called by TCapiReceiver on its own thread.
    uint32_t TakeOver();
    // From now on no message is fetched; waits until the one being fetched
    // and handled (if any) has been handled.
    void HoldOffFetches();
    bool WaitFirstAttempt(int Milliseconds);
    // Waits until Run() has returned; true if it has.
    bool WaitEnded(int Milliseconds);

private:
    // The body of Run().
    void Work();
    // Runs the Up state until the link is lost (true: the registration has
    // been released) or the stop is seen (false). Delivered: a message came
    // that the session takes as proof of a working link.
    bool Receive(uint32_t ApplID, bool& Delivered);
    // After a registration came in: records it (true), or, when the stop
    // came first, leaves it to the caller (false).
    bool Adopt(uint32_t ApplID);
    // Moves from opening to State (Up or Inert); false when the stop came first.
    bool Settle(TState State);
    // Releases a registration that is lost; false when the stopping thread
    // has taken it over.
    bool Drop(uint32_t ApplID, TState Next);
    // Closes and releases a registration the worker still holds at the stop.
    void CloseOwn(uint32_t ApplID);
    void FirstAttemptDone();
    // Marks a fetch and its handling; false once the stop holds them off.
    bool BeginFetch();
    void EndFetch();
    bool Stopping() const;
    // Waits Milliseconds or until the stop.
    void Pause(int Milliseconds);

    const std::shared_ptr<platform::ICapiDriver> FDriver;
    const std::shared_ptr<ICapiSession> FSession;
    const TCapiRegistration FRegistration;
    TReconnectBackoff FReconnect;

    mutable std::mutex FMutex;
    std::condition_variable FWake;
    bool FStop = false;
    bool FFirstAttemptDone = false;
    bool FEnded = false;
    bool FFetching = false;  // a message is being fetched or handled
    bool FReleasing = false; // the stop releases: no more fetches
    TState FState = TState::Connecting;
    uint32_t FApplID = 0; // the registration the worker holds, 0 for none
};

// The owner's handle on one worker: starts its thread, stops it (bounded)
// and disposes of it.
class TCapiReceiver {
public:
    TCapiReceiver(std::shared_ptr<platform::ICapiDriver> Driver,
                  std::shared_ptr<ICapiSession> Session, TCapiRegistration Registration,
                  TReconnectBackoff Reconnect = TReconnectBackoff());
    ~TCapiReceiver();
    TCapiReceiver(const TCapiReceiver&) = delete;
    TCapiReceiver& operator=(const TCapiReceiver&) = delete;

    // Starts the worker and waits up to FirstAttemptMilliseconds for its
    // first registration to come up or fail (and for what the session is
    // told of it), so that in the ordinary case the program starts as if it
    // had registered itself. OnEnded: see TCapiReceiveWorker.
    void Start(int FirstAttemptMilliseconds, std::function<void()> OnEnded = {});
    // Stops the worker; returns within CloseWaitMilliseconds +
    // ReleaseWaitMilliseconds plus what the closing request, the release and
    // a handler that is running take, whatever the worker is blocked in.
    // Calling it again does nothing.
    void Stop();

    TCapiReceiveWorker::TState State() const;

    // How long the stop waits for the confirmation of the closing request,
    // and then for the worker once the registration is released.
    static constexpr int CloseWaitMilliseconds = 800;
    static constexpr int ReleaseWaitMilliseconds = 400;

private:
    std::shared_ptr<platform::ICapiDriver> FDriver;
    std::shared_ptr<ICapiSession> FSession;
    std::shared_ptr<TCapiReceiveWorker> FWorker;
    TWorker FThread;
    bool FStopped = false;
};
