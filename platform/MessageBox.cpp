/*
 * Shows modal boxes through a replaceable handler and holds back Ok-only boxes that arrive while
 * another is open. The first caller becomes the owner: it shows its own box, then works through
 * the queue on its own thread, while later Ok callers add an entry and return. Handler and queue
 * share one mutex, which is released before a handler runs, so a handler can come back into
 * ShowMessageBox.
 */
#include "MessageBox.h"

#include <QCoreApplication>
#include <QList>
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

// The boxes asked for while one is open, each once with how often it came.
struct TPendingBox {
    MessageBoxRequest Request;
    int Count = 0;
};
struct TBoxQueue {
    bool Open = false;
    QList<TPendingBox> Pending;
};

TBoxQueue& BoxQueue() {
    static TBoxQueue queue;
    return queue;
}

bool SameBox(const MessageBoxRequest& a, const MessageBoxRequest& b) {
    return a.text == b.text && a.caption == b.caption && a.buttons == b.buttons && a.icon == b.icon;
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
    const auto show = [](const MessageBoxRequest& shown) {
        MessageBoxHandler handler;
        {
            QMutexLocker lock(&handlerMutex());
            // The copy is called after unlocking, so SetMessageBoxHandler can swap the handler
            // while a box is still open.
            handler = currentHandler();
        }
        return handler ? handler(shown) : StderrMessageBox(shown);
    };
    bool question = false;
    {
        QMutexLocker lock(&handlerMutex());
        TBoxQueue& queue = BoxQueue();
        if (queue.Open && request.buttons == MessageButtons::Ok) {
            for (TPendingBox& pending : queue.Pending) {
                if (SameBox(pending.Request, request)) {
                    ++pending.Count;
                    return MessageResult::Ok;
                }
            }
            // The box now open is not compared: if it is asked for twice more, it comes up once
            // again with a count of 2.
            queue.Pending.append({request, 1});
            return MessageResult::Ok;
        }
        // Past this point a set Open means a Yes/No request; it is shown nested and leaves the
        // flag and the queue to the owner.
        question = queue.Open;
        queue.Open = true;
    }
    if (question)
        return show(request);
    // This call owns the open box until the queue is empty.
    struct TCloser {
        // Runs on an exception from a handler too; a flag left set would make later Ok boxes queue
        // with no one to show them.
        ~TCloser() {
            QMutexLocker lock(&handlerMutex());
            BoxQueue().Open = false;
            BoxQueue().Pending.clear();
        }
    } closer;
    const MessageResult result = show(request);
    for (;;) {
        TPendingBox next;
        {
            QMutexLocker lock(&handlerMutex());
            if (BoxQueue().Pending.isEmpty())
                break;
            next = BoxQueue().Pending.takeFirst();
        }
        if (next.Count > 1)
            //: Under a message that came several times while its box was open.
            next.Request.text +=
                QCoreApplication::translate("MessageBox", "\n(%1 times)").arg(next.Count);
        // Open is still set here, so Ok boxes asked for meanwhile join the queue and wait for a
        // later round.
        show(next.Request);
    }
    return result;
}

MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler) {
    QMutexLocker lock(&handlerMutex());
    MessageBoxHandler previous = std::move(currentHandler());
    currentHandler() = std::move(handler);
    return previous;
}

} // namespace platform
