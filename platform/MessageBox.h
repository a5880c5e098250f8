#pragma once

#include <QString>
#include <functional>

// Modal message boxes go through one hook so that tests can record them
// instead of waiting on a real box. The default shows nothing and writes one
// line on standard error; a GUI program installs the widget box at start
// (InstallWidgetMessageBox from platform_gui).
namespace platform {

enum class MessageButtons { Ok, YesNo };
enum class MessageIcon { None, Information, Warning, Error, Question };
enum class MessageResult { Ok, Yes, No };

struct MessageBoxRequest {
    QString text;
    QString caption;
    MessageButtons buttons = MessageButtons::Ok;
    MessageIcon icon = MessageIcon::None;
};

using MessageBoxHandler = std::function<MessageResult(const MessageBoxRequest&)>;

// Shows a modal box through the installed handler and returns the button pressed.
//
// One box at a time: a modal box runs the event loop, so more errors can come
// while it is open. A box with only Ok asked for then is not opened inside the
// open one: it is queued (the call answers Ok at once, and the caller goes
// on), and the queue is shown, one box after the other, when the open box has
// closed. The same box asked for more than once meanwhile is shown once, its
// text followed by a line "(N times)". A question (Yes/No) needs its answer
// at once and is shown as asked.
MessageResult ShowMessageBox(const MessageBoxRequest& request);

// Replaces the handler; returns the previous one. An empty handler restores
// the standard-error default.
MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler);

// Writes "caption: text" as one line on standard error and answers Ok/No.
MessageResult StderrMessageBox(const MessageBoxRequest& request);

} // namespace platform
