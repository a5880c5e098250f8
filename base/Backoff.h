#pragma once

#include <algorithm>

// The pauses of a loop that keeps trying something that fails: the CAPI
// receive worker, the capture source and the call-monitor client.

// Pauses between attempts to connect again: 1 s, doubling up to 60 s; an
// attempt that came up and showed itself working starts the row again.
class TReconnectBackoff {
public:
    explicit TReconnectBackoff(int FirstMilliseconds = 1000, int LimitMilliseconds = 60'000)
        : FFirst(FirstMilliseconds), FLimit(LimitMilliseconds) {}

    // The pause before the next attempt.
    int Next() {
        FDelay = FDelay == 0 ? FFirst : std::min(FDelay * 2, FLimit);
        return FDelay;
    }
    void Reset() { FDelay = 0; }

private:
    int FFirst;
    int FLimit;
    int FDelay = 0;
};

// Back-off for a receive loop whose wake-ups keep failing (a lost TCP
// connection makes every wait return at once). The first failure costs
// nothing; from the second on, the delay doubles from 20 ms up to 1 s.
// Any success resets it.
class TFailureBackoff {
public:
    // Returns the pause, in milliseconds, to make before the next wait.
    int Failed() {
        ++FFailures;
        if (FFailures < 2)
            return 0;
        FDelay = FDelay == 0 ? 20 : std::min(FDelay * 2, 1000);
        return FDelay;
    }
    void Succeeded() {
        FFailures = 0;
        FDelay = 0;
    }

private:
    int FFailures = 0;
    int FDelay = 0;
};
