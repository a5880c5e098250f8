#pragma once

// Pauses between attempts to reach something that went away (a CAPI
// registration, a capture, a router's call monitor, an MQTT broker): the
// first pause, then each one twice the one before, up to the limit. An
// attempt that succeeded starts the row again (Reset).

#include <algorithm>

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
