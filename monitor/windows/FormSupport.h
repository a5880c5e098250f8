#pragma once

#include "MSOfficeCaption.h"

namespace monitor {

// The filter of the save-file dialogs of the "&Save log" commands.
constexpr const char* LogFileFilter = "Log files|*.log|Text files|*.txt|Any files|*.*";

// The caption strip and the centring are the caption library's.
using platform::CentreOnScreen;
using platform::CreateCaptionStrip;

} // namespace monitor
