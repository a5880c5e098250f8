#include "CapiReceiver.h"

#include <QDeadlineTimer>
#include <QMutexLocker>

#include <utility>

TCapiReceiveWorker::TCapiReceiveWorker(std::shared_ptr<platform::ICapiDriver> Driver,
                                       std::shared_ptr<ICapiSession> Session,
                                       TCapiRegistration Registration, TReconnectBackoff Reconnect)
    : QThread(nullptr), FDriver(std::move(Driver)), FSession(std::move(Session)),
      FRegistration(Registration), FReconnect(Reconnect) {}

TCapiReceiveWorker::TState TCapiReceiveWorker::State() const {
    QMutexLocker lock(&FMutex);
    return FState;
}

void TCapiReceiveWorker::run() {
    bool first = true;
    bool down = false; // StartFailed or Lost told, Restored not yet
    while (!Stopping()) {
        uint32_t id = 0;
        const uint32_t registered =
            FDriver->Register(FRegistration.MessageBufferSize, FRegistration.MaxLogicalConnection,
                              FRegistration.MaxBDataBlocks, FRegistration.MaxBDataLen, id);
        if (registered != 0) {
            {
                QMutexLocker lock(&FMutex);
                FState = TState::Lost;
            }
            if (first) {
                first = false;
                down = true;
                FirstAttemptDone();
                FSession->LinkChanged(TCapiLinkEvent::StartFailed);
            }
            Pause(FReconnect.Next());
            continue;
        }
        if (!Adopt(id)) {
            (void)FDriver->Release(id); // registered after the stop: never opened
            break;
        }

        const uint32_t opened = FSession->Open(*FDriver, id);
        if (opened != 0 && first) {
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
            Pause(FReconnect.Next());
            continue;
        }
        if (!Settle(TState::Up)) {
            CloseOwn(id);
            break;
        }
        FReconnect.Reset();
        if (first) {
            first = false;
            FirstAttemptDone();
        }
        if (down) {
            down = false;
            FSession->LinkChanged(TCapiLinkEvent::Restored);
        }

        if (!Receive(id))
            break;
        down = true;
        FSession->LinkChanged(TCapiLinkEvent::Lost);
        Pause(FReconnect.Next());
    }
    QMutexLocker lock(&FMutex);
    FState = TState::Ended;
    FFirstAttemptDone = true;
    FWake.wakeAll();
}

bool TCapiReceiveWorker::Receive(uint32_t ApplID) {
    platform::TFailureBackoff failures;
    for (;;) {
        const uint32_t waited = FDriver->WaitForSignal(ApplID);
        std::span<const uint8_t> message;
        const uint32_t fetched = FDriver->GetMessage(ApplID, message);
        if (fetched == 0)
            FSession->Handle(*FDriver, message);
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
    QMutexLocker lock(&FMutex);
    if (FStop)
        return false;
    FApplID = ApplID;
    FState = TState::Connecting;
    return true;
}

bool TCapiReceiveWorker::Settle(TState State) {
    QMutexLocker lock(&FMutex);
    if (FStop)
        return false;
    FState = State;
    return true;
}

bool TCapiReceiveWorker::Drop(uint32_t ApplID, TState Next) {
    {
        QMutexLocker lock(&FMutex);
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
        QMutexLocker lock(&FMutex);
        FApplID = 0;
    }
    const QByteArray request = FSession->CloseRequest(ApplID);
    if (!request.isEmpty())
        (void)FDriver->PutMessage(ApplID, platform::CapiBytes(request));
    (void)FDriver->Release(ApplID);
}

void TCapiReceiveWorker::FirstAttemptDone() {
    QMutexLocker lock(&FMutex);
    FFirstAttemptDone = true;
    FWake.wakeAll();
}

bool TCapiReceiveWorker::Stopping() const {
    QMutexLocker lock(&FMutex);
    return FStop;
}

void TCapiReceiveWorker::Pause(int Milliseconds) {
    QMutexLocker lock(&FMutex);
    const QDeadlineTimer deadline(Milliseconds);
    while (!FStop && FWake.wait(&FMutex, deadline)) {
    }
}

uint32_t TCapiReceiveWorker::TakeOver() {
    QMutexLocker lock(&FMutex);
    FStop = true;
    FWake.wakeAll();
    if (FState != TState::Up && FState != TState::Inert)
        return 0;
    return std::exchange(FApplID, 0);
}

bool TCapiReceiveWorker::WaitFirstAttempt(int Milliseconds) {
    QMutexLocker lock(&FMutex);
    const QDeadlineTimer deadline(Milliseconds);
    while (!FFirstAttemptDone && FWake.wait(&FMutex, deadline)) {
    }
    return FFirstAttemptDone;
}

// ---------------------------------------------------------------------------

TCapiReceiver::TCapiReceiver(std::shared_ptr<platform::ICapiDriver> Driver,
                             std::shared_ptr<ICapiSession> Session, TCapiRegistration Registration,
                             TReconnectBackoff Reconnect)
    : FDriver(Driver), FSession(Session),
      FWorker(
          new TCapiReceiveWorker(std::move(Driver), std::move(Session), Registration, Reconnect)) {}

TCapiReceiver::~TCapiReceiver() {
    Stop();
}

void TCapiReceiver::Start(int FirstAttemptMilliseconds) {
    if (!FWorker || FStarted)
        return;
    FStarted = true;
    FWorker->start(QThread::NormalPriority);
    if (FirstAttemptMilliseconds > 0)
        (void)FWorker->WaitFirstAttempt(FirstAttemptMilliseconds);
}

TCapiReceiveWorker::TState TCapiReceiver::State() const {
    return FWorker ? FWorker->State() : TCapiReceiveWorker::TState::Ended;
}

void TCapiReceiver::Stop() {
    if (!FWorker)
        return;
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
    bool ended = !FStarted || FWorker->isFinished();
    if (!ended && closed == 0)
        ended = FWorker->wait(QDeadlineTimer(CloseWaitMilliseconds));
    if (closing)
        (void)FDriver->Release(id);
    if (!ended)
        ended = FWorker->wait(QDeadlineTimer(ReleaseWaitMilliseconds));

    TCapiReceiveWorker* worker = std::exchange(FWorker, nullptr);
    if (ended) {
        delete worker;
        return;
    }
    // Still inside the driver: it disposes of itself when it ends. It is
    // never a child of the owner, so it outlives the owner harmlessly.
    QObject::connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    if (worker->isFinished())
        delete worker;
}
