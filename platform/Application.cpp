#include "Application.h"

#include "ErrorHandler.h"
#include "Exception.h"
#include "WidgetMessageBox.h"

#include "TerminationSignals.h"

#include <exception>

namespace platform {

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {
    InstallWidgetMessageBox();
    FTerminationSignals = new TTerminationSignals(
        [this](int Signal) {
            FQuitSignal = Signal;
            // exit, not quit: it also ends a modal box that is shown after
            // the message loop has ended (quit would leave it open).
            exit(0);
        },
        this);
}

// The signal watcher goes while the application object is still whole.
TApplication::~TApplication() {
    delete FTerminationSignals;
}

void TApplication::ShowException(const QString& Message) {
    ShowError(Message);
}

bool TApplication::notify(QObject* Receiver, QEvent* Event) {
    bool result = false;
    const bool handled = HandleErrors([&] { result = QApplication::notify(Receiver, Event); });
    if (!handled)
        ++FEscapedErrorCount;
    return result;
}

} // namespace platform
