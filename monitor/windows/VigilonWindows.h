#pragma once

#include "VigilonMainUnit.h"

#include <memory>

class TStartupForm;
class TDebugScreenForm;
class TCallDisplayForm;
class TCallerListForm;
class TConfigForm;

// The six windows of Vigilon. They are created at start in a fixed order and
// live until the program ends; none is shown. They are destroyed the last
// created first, so the debug screen detaches from the decoder before the
// monitor window (which owns the decoder) writes its logs and settings.
struct TVigilonWindows {
    std::unique_ptr<TStartupForm> StartupForm;
    std::unique_ptr<TVigilonForm> VigilonForm;
    std::unique_ptr<TDebugScreenForm> DebugScreenForm;
    std::unique_ptr<TCallDisplayForm> CallDisplayForm;
    std::unique_ptr<TCallerListForm> CallerListForm;
    std::unique_ptr<TConfigForm> ConfigForm;

    explicit TVigilonWindows(const TVigilonFormSetup& Setup = {});
    ~TVigilonWindows();
    TVigilonWindows(const TVigilonWindows&) = delete;
    TVigilonWindows& operator=(const TVigilonWindows&) = delete;
};
