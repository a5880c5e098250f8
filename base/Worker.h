#pragma once

#include <functional>
#include <memory>

// One worker thread with a bounded stop: the CAPI receive worker, the
// capture source, the sound player and the opening of a media device each
// run their body on one.
//
// Stopping: the owner first asks the body to end its own way (a flag, an
// eventfd, a closing request to the driver), then calls Stop(bound), which
// waits at most that long for the body to return.
//
// A thread stuck in a blocking call (a driver that hangs in a connect, a
// file that never answers its open) is never detached and never waited for
// without a bound: a thread whose body has not returned when Stop's wait is
// over is handed, still joinable, to the process's keeper of stuck threads.
// The keeper joins it once its body has returned (it looks at every later
// hand-in, and when the program ends). When the program ends, the keeper
// waits at most StuckThreadsEndMilliseconds, all together, for the threads
// it still holds; one still inside its call then ends with the process. The
// body must therefore own (shared) everything it uses after the stop.
class TWorker {
public:
    TWorker();
    // Stop(0): joins a body that has returned, hands over one that has not.
    ~TWorker();
    TWorker(const TWorker&) = delete;
    TWorker& operator=(const TWorker&) = delete;

    // Runs Body on a new thread; does nothing while one runs.
    void Start(std::function<void()> Body);
    // Waits up to Milliseconds for the body to return. True: it has, and the
    // thread is joined; false: it is stuck and now the keeper's. Either way
    // the worker can be started again.
    bool Stop(int Milliseconds);
    // Whether a thread has been started and not stopped.
    bool Started() const;

    // The keeper's wait at the end of the program.
    static constexpr int StuckThreadsEndMilliseconds = 100;
    // Threads the keeper holds now, stuck in their call (for tests).
    static int StuckThreads();

private:
    struct TThread;
    std::shared_ptr<TThread> FThread;
};
