#include "MessageBox.h"

#include <QMutex>
#include <QMutexLocker>
#include <cstdio>

namespace platform {
namespace {

QMutex& handlerMutex() {
    static QMutex mutex;
    return mutex;
}

MessageBoxHandler& currentHandler() {
    static MessageBoxHandler handler;
    return handler;
}

} // namespace

MessageResult StderrMessageBox(const MessageBoxRequest& request) {
    QString line = request.text;
    line.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    std::fprintf(stderr, "%s: %s\n", request.caption.toLocal8Bit().constData(),
                 line.toLocal8Bit().constData());
    std::fflush(stderr);
    return request.buttons == MessageButtons::YesNo ? MessageResult::No : MessageResult::Ok;
}

MessageResult ShowMessageBox(const MessageBoxRequest& request) {
    MessageBoxHandler handler;
    {
        QMutexLocker lock(&handlerMutex());
        handler = currentHandler();
    }
    return handler ? handler(request) : StderrMessageBox(request);
}

MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler) {
    QMutexLocker lock(&handlerMutex());
    MessageBoxHandler previous = std::move(currentHandler());
    currentHandler() = std::move(handler);
    return previous;
}

} // namespace platform
