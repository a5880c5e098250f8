#pragma once

#include <QObject>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

// The items worker threads hand to one receiving thread (the GUI thread, a
// program's main loop), first in first out, as copies under a standard
// mutex, so ThreadSanitizer sees every hand-over (Qt's own queued signals
// carry no data here, only the wake-up).
//
// - The receiver is a QObject living on the receiving thread; every item is
//   delivered there, through the Deliver function, in the order it was
//   posted.
// - The wake-up is one queued invocation per batch: the first item posted
//   while none is pending queues it; the items that follow before it runs
//   ride along. The wake-up clears its pending flag (under the lock) before
//   it takes the batch, so an item posted while the batch is delivered
//   queues a wake-up of its own and is never left behind. While a batch is
//   delivered, a wake-up stays queued for the items after the one being
//   delivered: a delivery that opens a nested loop (a modal message box)
//   has them delivered inside that loop, in order, as each item with a
//   wake-up of its own would be. A batch therefore costs at most two
//   queued invocations, the second finding nothing left when no nested
//   loop took the rest.
// - The bound: at most Bound items wait. An item that finds the queue full
//   is dropped and counted, unless it is kept (items the user must not
//   lose, such as changes of the link, go in all the same); the first item
//   that finds room again is preceded by the one item that DroppedNote
//   makes of the count, so the user says it once.
// - Close() ends the hand-over: nothing is posted after it, and what still
//   waits (and a wake-up on its way) is dropped. DeliverWaiting() delivers
//   at once, on the receiving thread, what has been posted so far: a user
//   that stops its worker first and then calls it loses nothing the worker
//   posted.
//
// Post may be called from any thread; DeliverWaiting and Close on the
// receiving thread only. The receiver must outlive the hand-over or be
// closed with it: a wake-up queued to a receiver that is gone is dropped by
// Qt with the receiver.

// The queued wake-up's sender (one per hand-over).
class THandOverSignal : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void Pending();
};

template <class T> class THandOver {
public:
    using TDeliver = std::function<void(T& Item)>;
    using TDroppedNote = std::function<T(int64_t Dropped)>;

    THandOver(QObject* Receiver, size_t Bound, TDeliver Deliver, TDroppedNote DroppedNote = {})
        : FState(std::make_shared<TState>(Bound, std::move(Deliver), std::move(DroppedNote))) {
        FState->Signal = &FSignal;
        // The connection holds the state: a wake-up that runs after the
        // hand-over has gone finds it closed.
        QObject::connect(
            &FSignal, &THandOverSignal::Pending, Receiver,
            [state = FState] { state->DeliverBatch(); }, Qt::QueuedConnection);
    }
    ~THandOver() { Close(); }
    THandOver(const THandOver&) = delete;
    THandOver& operator=(const THandOver&) = delete;

    // Appends Item (always when Keep), or drops and counts it; false when
    // it was dropped or the hand-over is closed.
    bool Post(T Item, bool Keep = false) {
        TState& s = *FState;
        std::lock_guard lock(s.Mutex);
        if (s.Closed)
            return false;
        if (s.Items.size() >= s.Bound && !Keep) {
            ++s.Dropped;
            return false;
        }
        if (s.Dropped > 0) {
            const int64_t dropped = std::exchange(s.Dropped, 0);
            if (s.DroppedNote)
                s.Items.push_back(s.DroppedNote(dropped));
        }
        s.Items.push_back(std::move(Item));
        s.Wake();
        return true;
    }

    // Delivers now everything posted so far, then what is posted while it
    // delivers, until none waits.
    void DeliverWaiting() {
        while (FState->DeliverOne()) {
        }
    }

    void Close() {
        std::lock_guard lock(FState->Mutex);
        FState->Closed = true;
        FState->Signal = nullptr;
        FState->Items.clear();
        FState->Dropped = 0;
    }

    // The items waiting now (for tests and benchmarks).
    size_t Waiting() const {
        std::lock_guard lock(FState->Mutex);
        return FState->Items.size();
    }

private:
    struct TState {
        TState(size_t ABound, TDeliver ADeliver, TDroppedNote ANote)
            : Bound(ABound), Deliver(std::move(ADeliver)), DroppedNote(std::move(ANote)) {}

        // The wake-up: the items waiting when it runs, one at a time, each
        // taken under the lock and delivered outside it.
        void DeliverBatch() {
            size_t count = 0;
            {
                std::lock_guard lock(Mutex);
                WakePending = false;
                count = Items.size();
            }
            for (size_t i = 0; i < count; ++i)
                if (!DeliverOne())
                    return;
        }
        bool DeliverOne() {
            std::optional<T> item;
            {
                std::lock_guard lock(Mutex);
                if (Closed || Items.empty())
                    return false;
                item.emplace(std::move(Items.front()));
                Items.pop_front();
                // The rest keep a wake-up of their own while this one is
                // delivered (it may open a nested loop).
                if (!Items.empty())
                    Wake();
            }
            Deliver(*item);
            return true;
        }

        // Mutex held: queues the wake-up unless one is pending. Under the
        // lock, so Close() never returns while a wake-up is being queued.
        void Wake() {
            if (Signal != nullptr && !std::exchange(WakePending, true))
                Q_EMIT Signal->Pending();
        }

        const size_t Bound;
        const TDeliver Deliver;
        const TDroppedNote DroppedNote;
        mutable std::mutex Mutex;
        std::deque<T> Items;
        int64_t Dropped = 0;
        bool WakePending = false;
        bool Closed = false;
        THandOverSignal* Signal = nullptr; // null once closed
    };

    std::shared_ptr<TState> FState;
    THandOverSignal FSignal;
};
