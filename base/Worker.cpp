#include "Worker.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <list>
#include <mutex>
#include <thread>
#include <utility>

struct TWorker::TThread {
    std::mutex Mutex;
    std::condition_variable Ended;
    bool Returned = false;
    std::thread Thread;

    bool WaitReturned(std::chrono::steady_clock::time_point Deadline) {
        std::unique_lock lock(Mutex);
        return Ended.wait_until(lock, Deadline, [this] { return Returned; });
    }
};

namespace {

// The threads handed over stuck. Made once and never destroyed: a thread
// that is still inside its call at the end of the program keeps a valid
// std::thread until the process has gone.
class TStuckThreadKeeper {
public:
    static TStuckThreadKeeper& Instance() {
        static TStuckThreadKeeper* keeper = [] {
            auto* made = new TStuckThreadKeeper;
            std::atexit([] { Instance().End(); });
            return made;
        }();
        return *keeper;
    }

    template <class TThread> void Take(std::shared_ptr<TThread> Thread) {
        std::lock_guard lock(FMutex);
        JoinReturned();
        FThreads.push_back([Thread]() -> bool {
            {
                std::lock_guard inner(Thread->Mutex);
                if (!Thread->Returned)
                    return false;
            }
            Thread->Thread.join();
            return true;
        });
        FWaits.push_back([Thread](std::chrono::steady_clock::time_point Deadline) {
            return Thread->WaitReturned(Deadline);
        });
    }

    int Count() {
        std::lock_guard lock(FMutex);
        JoinReturned();
        return int(FThreads.size());
    }

private:
    // FMutex held.
    void JoinReturned() {
        auto wait = FWaits.begin();
        for (auto it = FThreads.begin(); it != FThreads.end();) {
            if ((*it)()) {
                it = FThreads.erase(it);
                wait = FWaits.erase(wait);
            } else {
                ++it;
                ++wait;
            }
        }
    }

    // The end of the program: a bounded wait for all of them together.
    void End() {
        std::lock_guard lock(FMutex);
        const auto deadline = std::chrono::steady_clock::now() +
                              std::chrono::milliseconds(TWorker::StuckThreadsEndMilliseconds);
        for (auto& wait : FWaits)
            (void)wait(deadline);
        JoinReturned();
    }

    std::mutex FMutex;
    // Each: joins the thread if its body has returned (true), else false.
    std::list<std::function<bool()>> FThreads;
    std::list<std::function<bool(std::chrono::steady_clock::time_point)>> FWaits;
};

} // namespace

TWorker::TWorker() = default;

TWorker::~TWorker() {
    (void)Stop(0);
}

void TWorker::Start(std::function<void()> Body) {
    if (FThread)
        return;
    auto thread = std::make_shared<TThread>();
    thread->Thread = std::thread([thread = thread.get(), Body = std::move(Body)] {
        Body();
        std::lock_guard lock(thread->Mutex);
        thread->Returned = true;
        thread->Ended.notify_all();
    });
    FThread = std::move(thread);
}

bool TWorker::Stop(int Milliseconds) {
    if (!FThread)
        return true;
    std::shared_ptr<TThread> thread = std::exchange(FThread, nullptr);
    if (thread->WaitReturned(std::chrono::steady_clock::now() +
                             std::chrono::milliseconds(Milliseconds))) {
        thread->Thread.join();
        return true;
    }
    TStuckThreadKeeper::Instance().Take(std::move(thread));
    return false;
}

bool TWorker::Started() const {
    return FThread != nullptr;
}

int TWorker::StuckThreads() {
    return TStuckThreadKeeper::Instance().Count();
}
