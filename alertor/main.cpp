// Alertor: alerts every incoming call on controller 1 and never answers.
// No options but --help and --version, no window; SIGTERM, SIGINT and SIGHUP
// end it.
#include "Alertor.h"
#include "CommandLine.h"
#include "MessageBox.h"
#include "TerminationSignals.h"
#include "WidgetMessageBox.h"

#include <QApplication>
#include <QThread>

#include <cstdio>
#include <cstdlib>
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

// Widgets live on the main thread: a box asked for by the worker is shown
// there, and the worker waits until it is closed.
void RouteBoxesToMainThread() {
    platform::InstallWidgetMessageBox();
    platform::MessageBoxHandler widgetBox = platform::SetMessageBoxHandler({});
    platform::SetMessageBoxHandler([widgetBox](const platform::MessageBoxRequest& request) {
        if (QThread::currentThread() == qApp->thread())
            return widgetBox(request);
        platform::MessageResult result = platform::MessageResult::Ok;
        QMetaObject::invokeMethod(
            qApp, [&] { result = widgetBox(request); }, Qt::BlockingQueuedConnection);
        return result;
    });
}

} // namespace

int main(int argc, char* argv[]) {
    if (const auto answered = platform::AnswerHelpOrVersion(argc, argv, "alertor", Help))
        return *answered;
    std::unique_ptr<QCoreApplication> app;
    if (HasDisplay()) {
        app = std::make_unique<QApplication>(argc, argv);
        RouteBoxesToMainThread();
    } else {
        app = std::make_unique<QCoreApplication>(argc, argv);
    }

    TAlertor alertor(platform::DefaultCapiDriver());
    platform::QuitOnTerminationSignals([&alertor] { alertor.Quit(); });
    alertor.Run();

    // The worker is not waited for: it ends with the process.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(0);
}
