// Alertor: alerts every incoming call on controller 1 and never answers.
// No options but --help and --version, no window; SIGTERM, SIGINT and SIGHUP
// end it.
#include "Alertor.h"
#include "CommandLine.h"
#include "DefaultCapiDriver.h"
#include "TerminationSignals.h"
#include "WidgetMessageBox.h"

#include <QApplication>

#include <memory>

namespace {

constexpr const char* Help =
    "Usage: alertor [--help | --version]\n"
    "\n"
    "Alertor, Vigilon's companion: registers with the CAPI 2.0 controller\n"
    "through libcapi20, listens on controller 1 for calls of every service and\n"
    "alerts each incoming call without ever answering it. It has no window and\n"
    "no settings; SIGTERM, SIGINT or SIGHUP ends it.\n"
    "\n"
    "  --help     show this text and exit\n"
    "  --version  show the version and exit\n"
    "\n"
    "More in the manual page: man alertor\n";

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
    if (const auto answered = platform::AnswerHelpOrVersion(argc, argv, "alertor", Help))
        return *answered;
    std::unique_ptr<QCoreApplication> app;
    if (HasDisplay()) {
        app = std::make_unique<QApplication>(argc, argv);
        // Boxes are shown by the main thread (the worker hands them over).
        platform::InstallWidgetMessageBox();
    } else {
        app = std::make_unique<QCoreApplication>(argc, argv);
    }

    TAlertor alertor(capi::DefaultCapiDriver());
    platform::QuitOnTerminationSignals([&alertor] { alertor.Quit(); });
    return alertor.Run();
}
