#include "ErrorHandler.h"

#include "MessageBox.h"

#include <QCoreApplication>

namespace platform {

void ShowError(const QString& Message) {
    ShowMessageBox(
        {Message, QCoreApplication::applicationName(), MessageButtons::Ok, MessageIcon::Error});
}

} // namespace platform
