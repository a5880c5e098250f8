#include "CapiReceiver.h"

#include <chrono>
#include <utility>

TCapiReceiveWorker::TCapiReceiveWorker(std::shared_ptr<platform::ICapiDriver> Driver,
                                       std::shared_ptr<ICapiSession> Session,
                                       TCapiRegistration Registration, TReconnectBackoff Reconnect)
    : FDriver(std::move(Driver)), FSession(std::move(Session)), FRegistration(Registration),
      FReconnect(Reconnect) {}

TCapiReceiveWorker::TState TCapiReceiveWorker::State() const {
    std::lock_guard lock(FMutex);
    return FState;
}

void TCapiReceiveWorker::Run() {
    Work();
    std::lock_guard lock(FMutex);
    const bool byItself = !FStop;
    if (FState != TState::Inert)
        FState = TState::Ended;
    FFirstAttemptDone = true;
    FEnded = true;
    FWake.notify_all();
    if (byItself && OnEnded)
        OnEnded();
}

void TCapiReceiveWorker::Work() {
    bool first = true;
    bool down = false; // StartFailed or Lost told, Restored not yet
    while (!Stopping()) {
        uint32_t id = 0;
        const uint32_t registered =
            FDriver->Register(FRegistration.MessageBufferSize, FRegistration.MaxLogicalConnection,
                              FRegistration.MaxBDataBlocks, FRegistration.MaxBDataLen, id);
        if (registered != 0) {
            {
                std::lock_guard lock(FMutex);
                FState = TState::Lost;
            }
            if (first) {
                first = false;
                down = true;
                FSession->LinkChanged(TCapiLinkEvent::StartFailed);
                FirstAttemptDone();
            }
            Pause(FReconnect.Next());
            continue;
        }
        if (!Adopt(id)) {
            (void)FDriver->Release(id); // registered after the stop: never opened
            break;
        }

        const uint32_t opened = FSession->Open(*FDriver, id);
        // A registration that ended while it was being opened (the
        // controller closed it, or never confirmed the request) is a lost
        // link, not a refusal, also at the first attempt.
        const bool lostWhileOpening = opened == platform::capi_info::IllAppNr;
        if (opened != 0 && first && !lostWhileOpening) {
            const ICapiSession::TRefusal refusal = FSession->OpenRefusedAtStart(opened);
            if (refusal == ICapiSession::TRefusal::StayInert) {
                if (!Settle(TState::Inert))
                    CloseOwn(id);
                FirstAttemptDone();
                return;
            }
            (void)Drop(id, TState::Ended);
            FirstAttemptDone();
            return;
        }
        if (opened != 0) {
            // A reconnect whose opening request failed: lost again.
            if (!Drop(id, TState::Lost))
                break;
            if (first) {
                first = false;
                down = true;
                FSession->LinkChanged(TCapiLinkEvent::StartFailed);
                FirstAttemptDone();
            }
            Pause(FReconnect.Next());
            continue;
        }
        if (!Settle(TState::Up)) {
            CloseOwn(id);
            break;
        }
        if (first) {
            first = false;
            FSession->FirstOpened();
            FirstAttemptDone();
        }
        if (down) {
            down = false;
            FSession->LinkChanged(TCapiLinkEvent::Restored);
        }

        const auto upSince = std::chrono::steady_clock::now();
        bool delivered = false;
        if (!Receive(id, delivered))
            break;
        // A registration that came up and failed before it gave anything
        // (a controller that closes or sends garbage after the trace-on)
        // is no working link: the pauses keep growing.
        if (delivered || std::chrono::steady_clock::now() - upSince >=
                             std::chrono::milliseconds(HeldUpMilliseconds))
            FReconnect.Reset();
        down = true;
        FSession->LinkChanged(TCapiLinkEvent::Lost);
        Pause(FReconnect.Next());
    }
}

bool TCapiReceiveWorker::Receive(uint32_t ApplID, bool& Delivered) {
    TFailureBackoff failures;
    for (;;) {
        const uint32_t waited = FDriver->WaitForSignal(ApplID);
        // Fetching and handling one message holds off the release of the
        // registration (and so of the driver's buffer) by the stop.
        if (!BeginFetch())
            return false;
        std::span<const uint8_t> message;
        const uint32_t fetched = FDriver->GetMessage(ApplID, message);
        if (fetched == 0) {
            FSession->Handle(*FDriver, message);
            Delivered = Delivered || FSession->Delivers(message);
        }
        EndFetch();
        // The stop is seen only after a wake-up has been handled.
        if (Stopping())
            return false;
        if (waited == platform::capi_info::IllAppNr || fetched == platform::capi_info::IllAppNr)
            return Drop(ApplID, TState::Lost);
        if (waited == 0 && fetched == 0 && !message.empty()) {
            failures.Succeeded();
            continue;
        }
        if (const int pause = failures.Failed(); pause > 0)
            Pause(pause);
    }
}

bool TCapiReceiveWorker::Adopt(uint32_t ApplID) {
    std::lock_guard lock(FMutex);
    if (FStop)
        return false;
    FApplID = ApplID;
    FState = TState::Connecting;
    return true;
}

bool TCapiReceiveWorker::Settle(TState State) {
    std::lock_guard lock(FMutex);
    if (FStop)
        return false;
    FState = State;
    return true;
}

bool TCapiReceiveWorker::Drop(uint32_t ApplID, TState Next) {
    {
        std::lock_guard lock(FMutex);
        if (FApplID != ApplID)
            return false; // taken over by the stop
        FApplID = 0;
        FState = Next;
    }
    (void)FDriver->Release(ApplID);
    return true;
}

void TCapiReceiveWorker::CloseOwn(uint32_t ApplID) {
    {
        std::lock_guard lock(FMutex);
        if (FApplID != ApplID)
            return; // taken over by the stop
        FApplID = 0;
    }
    const QByteArray request = FSession->CloseRequest(ApplID);
    if (!request.isEmpty())
        (void)FDriver->PutMessage(ApplID, platform::CapiBytes(request));
    (void)FDriver->Release(ApplID);
}

void TCapiReceiveWorker::FirstAttemptDone() {
    std::lock_guard lock(FMutex);
    FFirstAttemptDone = true;
    FWake.notify_all();
}

bool TCapiReceiveWorker::Stopping() const {
    std::lock_guard lock(FMutex);
    return FStop;
}

void TCapiReceiveWorker::Pause(int Milliseconds) {
    std::unique_lock lock(FMutex);
    FWake.wait_for(lock, std::chrono::milliseconds(Milliseconds), [this] { return FStop; });
}

bool TCapiReceiveWorker::BeginFetch() {
    std::lock_guard lock(FMutex);
    if (FReleasing)
        return false;
    FFetching = true;
    return true;
}

void TCapiReceiveWorker::EndFetch() {
    std::lock_guard lock(FMutex);
    FFetching = false;
    FWake.notify_all();
}

uint32_t TCapiReceiveWorker::TakeOver() {
    std::lock_guard lock(FMutex);
    FStop = true;
    FWake.notify_all();
    // A registration being opened is taken over too: its release ends a
    // wait for the confirmation of the opening request.
    return std::exchange(FApplID, 0);
}

void TCapiReceiveWorker::HoldOffFetches() {
    std::unique_lock lock(FMutex);
    FReleasing = true;
    FWake.wait(lock, [this] { return !FFetching; });
}

bool TCapiReceiveWorker::WaitFirstAttempt(int Milliseconds) {
    std::unique_lock lock(FMutex);
    return FWake.wait_for(lock, std::chrono::milliseconds(Milliseconds),
                          [this] { return FFirstAttemptDone; });
}

bool TCapiReceiveWorker::WaitEnded(int Milliseconds) {
    std::unique_lock lock(FMutex);
    return FWake.wait_for(lock, std::chrono::milliseconds(Milliseconds), [this] { return FEnded; });
}

// ---------------------------------------------------------------------------

TCapiReceiver::TCapiReceiver(std::shared_ptr<platform::ICapiDriver> Driver,
                             std::shared_ptr<ICapiSession> Session, TCapiRegistration Registration,
                             TReconnectBackoff Reconnect)
    : FDriver(Driver), FSession(Session),
      FWorker(std::make_shared<TCapiReceiveWorker>(std::move(Driver), std::move(Session),
                                                   Registration, Reconnect)) {}

TCapiReceiver::~TCapiReceiver() {
    Stop();
}

void TCapiReceiver::Start(int FirstAttemptMilliseconds, std::function<void()> OnEnded) {
    if (FThread.Started() || FStopped)
        return;
    FWorker->OnEnded = std::move(OnEnded);
    FThread.Start([worker = FWorker] { worker->Run(); });
    if (FirstAttemptMilliseconds > 0)
        (void)FWorker->WaitFirstAttempt(FirstAttemptMilliseconds);
}

TCapiReceiveWorker::TState TCapiReceiver::State() const {
    return FWorker->State();
}

void TCapiReceiver::Stop() {
    if (FStopped)
        return;
    FStopped = true;
    const uint32_t id = FWorker->TakeOver();
    const bool closing = id != 0 || FSession->CloseWithoutRegistration();
    uint32_t closed = platform::capi_info::IllAppNr;
    if (closing) {
        const QByteArray request = FSession->CloseRequest(id);
        if (!request.isEmpty())
            closed = FDriver->PutMessage(id, platform::CapiBytes(request));
    }
    // The confirmation of the closing request is what wakes a worker that
    // is waiting for a message; without one sent, the release does.
    const bool started = FThread.Started();
    bool ended = !started || (closed == 0 && FWorker->WaitEnded(CloseWaitMilliseconds));
    if (closing) {
        // Not while the worker holds a message of the registration: its
        // handler reads the driver's buffer until it returns.
        FWorker->HoldOffFetches();
        (void)FDriver->Release(id);
    }
    if (!ended)
        ended = FWorker->WaitEnded(ReleaseWaitMilliseconds);
    if (!started)
        return;
    // An ended worker's thread is about to return: joined. One stuck inside
    // the driver goes to the keeper of stuck threads and ends on its own.
    (void)FThread.Stop(ended ? ReleaseWaitMilliseconds : 0);
}
