#pragma once

#include "MSOfficeCaption.h"

#include <QColor>
#include <QString>
#include <optional>

class QWidget;

namespace monitor {

// The filter of the save-file dialogs of the "&Save log" commands.
constexpr const char* LogFileFilter = "Log files|*.log|Text files|*.txt|Any files|*.*";

// Puts a top-level window in the middle of the screen it is on.
void CentreOnScreen(QWidget* window);

// The caption strip of a window: company text "Vigilon" in bold italic, the
// window's own caption text when one is given, a gradient towards RightColor.
platform::TMSOfficeCaption* CreateCaptionStrip(QWidget* owner, const QString& captionText,
                                               const QColor& rightColor,
                                               std::optional<platform::TGradientEnabled> enabled);

} // namespace monitor
