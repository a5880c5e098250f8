#pragma once

#include "MSOfficeCaption.h"

#include <QtGlobal>

namespace monitor {

// The filter of the save-file dialogs of the "&Save log" commands.
// It is shown in the language in force.
constexpr const char* LogFileFilter =
    QT_TRANSLATE_NOOP("TLogSaveDialog", "Log files|*.log|Text files|*.txt|Any files|*.*");

// The caption strip and the centring are the caption library's.
using platform::CentreOnScreen;
using platform::CreateCaptionStrip;

} // namespace monitor
