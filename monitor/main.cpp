// Vigilon: the ISDN D-channel call monitor. It starts in the notification
// area; the monitor window is opened from the tray icon.
#include "Application.h"
#include "VigilonMainUnit.h"
#include "VigilonWindows.h"

#include <QSystemTrayIcon>

int main(int argc, char* argv[]) {
    const QString title = QStringLiteral("Morvane Vigilon");
    platform::TApplication app(argc, argv);
    app.SetTitle(title);
    // The tray icon takes the title as its tip when it is created.
    QApplication::setApplicationDisplayName(title);
    // Hiding the last visible window does not end the program; closing the
    // hidden start-up window (or the tray's Exit, or a signal) does.
    QApplication::setQuitOnLastWindowClosed(false);

    TVigilonWindows windows;
    // Each window's title bar shows its own caption alone: withdrawn, the
    // title is no longer appended to it (" — Morvane Vigilon" on X11).
    QApplication::setApplicationDisplayName(QString());
    // No window is shown; without a notification area the monitor window is
    // the only way in.
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        windows.VigilonForm->show();
    return app.exec();
}
