// Any bytes as a scenario file: a clear error or events, never a crash.
#include "Scenario.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    QString error;
    const auto scenario = linesim::TScenario::Parse(
        QByteArray(reinterpret_cast<const char*>(Data), qsizetype(Size)), "fuzz", error);
    if (scenario) {
        for (const auto& e : scenario->Events())
            if (e.Record.size() > 255 || e.AtMs < 0)
                __builtin_trap();
    } else if (error.isEmpty()) {
        __builtin_trap();
    }
    return 0;
}
