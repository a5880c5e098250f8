#pragma once

#include <QApplication>
#include <QString>

namespace platform {

// The application object of our GUI programs.
//
// Errors are shown by the default error handler of ErrorHandler.h, where
// each handler catches them. Its notify is only the last net behind that: an
// exception that escaped a command, event or timer handler all the same (our
// Exception or any std::exception) is caught at the edge of event delivery,
// shown the same way, counted, and the program goes on with the next event.
//
// SIGTERM, SIGINT and SIGHUP (shutdown, Ctrl-C, log-out) end the message loop
// through exit(0), so the program shuts down normally and writes what it keeps.
//
// At construction it installs the widget message box for platform::ShowMessageBox.
// Only one instance may exist at a time.
class TApplication : public QApplication {
    Q_OBJECT
public:
    TApplication(int& argc, char** argv);
    ~TApplication() override;

    // The application title (the application's name): the caption of the
    // default error handler's box and the tray icon's tip.
    QString Title() const { return applicationName(); }
    void SetTitle(const QString& Value) { setApplicationName(Value); }

    bool notify(QObject* Receiver, QEvent* Event) override;

    // Shows an exception's message the way the default error handler does.
    void ShowException(const QString& Message);

    // How many exceptions got as far as notify: each is a handler that let
    // one escape into Qt's event code.
    int EscapedErrorCount() const { return FEscapedErrorCount; }

    // The signal that ended the message loop last, 0 if none.
    int QuitSignal() const { return FQuitSignal; }

private:
    QObject* FTerminationSignals = nullptr;
    int FQuitSignal = 0;
    int FEscapedErrorCount = 0;
};

} // namespace platform
