#pragma once

namespace platform {

// Installs a handler that shows a real QMessageBox (application modal, no
// owner window). Call on the GUI thread after the QApplication exists.
void InstallWidgetMessageBox();

} // namespace platform
