// Vigilon: the ISDN D-channel call monitor. It starts in the notification
// area; the monitor window is opened from the tray icon.
#include "Application.h"
#include "CommandLine.h"
#include "InstanceLock.h"
#include "SettingsLocation.h"
#include "VigilonMainUnit.h"
#include "VigilonWindows.h"

#include <QSystemTrayIcon>

namespace {

constexpr const char* Help =
    "Usage: vigilon [--help | --version]\n"
    "\n"
    "Vigilon, the ISDN D-channel call monitor. It shows the two lines as LEDs\n"
    "in the notification area (without one, its monitor window opens) and logs\n"
    "the calls that a CAPI 2.0 controller's D-channel trace reports; libcapi20\n"
    "is told where the controller is in ~/.capi20rc or /etc/capi20.conf.\n"
    "\n"
    "Settings, name tables and the charge total are kept in Vigilon.ini: beside\n"
    "the program when its folder holds one or is a build tree, otherwise in\n"
    "$XDG_CONFIG_HOME/vigilon (~/.config/vigilon).\n"
    "\n"
    "  --help     show this text and exit\n"
    "  --version  show the version and exit\n"
    "\n"
    "More in the manual page: man vigilon\n";

} // namespace

int main(int argc, char* argv[]) {
    if (const auto answered = platform::AnswerHelpOrVersion(argc, argv, "vigilon", Help))
        return *answered;
    platform::TApplication app(argc, argv);
    // The title is the application's name (the tray tip, the error box's
    // caption); no display name is set, so each window's title bar shows its
    // own caption alone.
    app.SetTitle(QStringLiteral("Morvane Vigilon"));
    // Hiding the last visible window does not end the program; closing the
    // hidden start-up window (or the tray's Exit, or a signal) does.
    QApplication::setQuitOnLastWindowClosed(false);

    // Where the settings are is worked out here, once, and handed to every
    // part that needs it.
    TVigilonFormSetup setup;
    setup.Location = SettingsLocation();
    // One Vigilon per settings file: a second one says so and ends before it
    // reads or writes anything. The lock is held until the process ends.
    const platform::TInstanceLock instanceLock(setup.Location.SettingsFile());
    if (!instanceLock.Acquired()) {
        instanceLock.ReportHeldElsewhere(QStringLiteral("Vigilon"));
        return 0;
    }

    TVigilonWindows windows(setup);
    // No window is shown; without a notification area the monitor window is
    // the only way in.
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        windows.VigilonForm->show();
    return app.exec();
}
