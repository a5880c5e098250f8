#include "Application.h"

#include "Exception.h"
#include "MessageBox.h"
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
    ShowMessageBox({Message, Title(), MessageButtons::Ok, MessageIcon::Error});
}

bool TApplication::notify(QObject* Receiver, QEvent* Event) {
    try {
        return QApplication::notify(Receiver, Event);
    } catch (const Exception& error) {
        ShowException(error.Message());
    } catch (const std::exception& error) {
        ShowException(QString::fromLocal8Bit(error.what()));
    }
    return false;
}

} // namespace platform
