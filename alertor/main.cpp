// Alertor: alerts every incoming call on controller 1 and never answers.
// No options, no window; SIGTERM, SIGINT and SIGHUP end it.
#include "Alertor.h"
#include "TerminationSignals.h"
#include "WidgetMessageBox.h"

#include <QApplication>

#include <memory>

namespace {

// A desktop box needs a display; otherwise a box is one line on stderr.
bool HasDisplay() {
    const QByteArray platformName = qgetenv("QT_QPA_PLATFORM");
    if (platformName.startsWith("offscreen") || platformName.startsWith("minimal"))
        return false;
    return !qEnvironmentVariableIsEmpty("DISPLAY") ||
           !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

} // namespace

int main(int argc, char* argv[]) {
    std::unique_ptr<QCoreApplication> app;
    if (HasDisplay()) {
        app = std::make_unique<QApplication>(argc, argv);
        // A box asked for by the worker is shown by the main thread.
        platform::InstallWidgetMessageBox();
    } else {
        app = std::make_unique<QCoreApplication>(argc, argv);
    }

    TAlertor alertor(platform::DefaultCapiDriver());
    platform::QuitOnTerminationSignals([&alertor] { alertor.Quit(); });
    return alertor.Run();
}
