// Vigilon: the ISDN D-channel call monitor. It starts in the notification
// area; the monitor window is opened from the tray icon.
#include "Application.h"
#include "InstanceLock.h"
#include "VigilonMainUnit.h"
#include "VigilonWindows.h"

#include <QDir>
#include <QSystemTrayIcon>

namespace {

// The settings file of this run, as TConfigRead finds it.
QString SettingsFile() {
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("Vigilon.ini"));
}

} // namespace

int main(int argc, char* argv[]) {
    platform::TApplication app(argc, argv);
    // The title is the application's name (the tray tip, the error box's
    // caption); no display name is set, so each window's title bar shows its
    // own caption alone.
    app.SetTitle(QStringLiteral("Morvane Vigilon"));
    // Hiding the last visible window does not end the program; closing the
    // hidden start-up window (or the tray's Exit, or a signal) does.
    QApplication::setQuitOnLastWindowClosed(false);

    // One Vigilon per settings file: a second one says so and ends before it
    // reads or writes anything. The lock is held until the process ends.
    const platform::TInstanceLock instanceLock(SettingsFile());
    if (!instanceLock.Acquired()) {
        instanceLock.ReportHeldElsewhere(QStringLiteral("Vigilon"));
        return 0;
    }

    TVigilonWindows windows;
    // No window is shown; without a notification area the monitor window is
    // the only way in.
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        windows.VigilonForm->show();
    return app.exec();
}
