#include "WidgetMessageBox.h"

#include "MessageBox.h"

#include <QApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <QThread>

namespace platform {
namespace {

MessageResult showOnGuiThread(const MessageBoxRequest& request) {
    QMessageBox box;
    box.setWindowTitle(request.caption);
    // A message may quote what came from outside (a file name, a number):
    // it is never taken for markup.
    box.setTextFormat(Qt::PlainText);
    box.setText(request.text);
    switch (request.icon) {
    case MessageIcon::None:
        box.setIcon(QMessageBox::NoIcon);
        break;
    case MessageIcon::Information:
        box.setIcon(QMessageBox::Information);
        break;
    case MessageIcon::Warning:
        box.setIcon(QMessageBox::Warning);
        break;
    case MessageIcon::Error:
        box.setIcon(QMessageBox::Critical);
        break;
    case MessageIcon::Question:
        box.setIcon(QMessageBox::Question);
        break;
    }
    if (request.buttons == MessageButtons::YesNo) {
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        return box.exec() == QMessageBox::Yes ? MessageResult::Yes : MessageResult::No;
    }
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
    return MessageResult::Ok;
}

} // namespace

void InstallWidgetMessageBox() {
    SetMessageBoxHandler([](const MessageBoxRequest& request) {
        auto* app = QCoreApplication::instance();
        if (!app)
            return StderrMessageBox(request);
        if (QThread::currentThread() == app->thread())
            return showOnGuiThread(request);
        // A box asked for by a worker thread is shown by the GUI thread; the
        // worker waits for the answer, as it would on a modal box of its own.
        MessageResult result = MessageResult::Ok;
        QMetaObject::invokeMethod(
            app, [&] { result = showOnGuiThread(request); }, Qt::BlockingQueuedConnection);
        return result;
    });
}

} // namespace platform
