#pragma once

#include <QByteArray>
#include <QObject>

#include <functional>

// What a source of calls tells its owner besides the calls, on the GUI
// thread, in the order it happened.
namespace sources {

// A change of the link, as the CAPI worker reports its own.
enum class TLinkEvent {
    StartFailed, // the first attempt failed; retrying in the background
    Lost,        // a link that was up has gone; retrying
    Restored     // up again after StartFailed or Lost
};

using TOnLinkEvent = std::function<void(QObject* Sender, TLinkEvent Event)>;
// A line for the debug screen (plain English; bytes from outside escaped).
using TOnDebugLine = std::function<void(QObject* Sender, const QByteArray& Line)>;

// The time of day of the platform clock as "HH:MM:SS.mmm", the time of
// receipt that the debug screen shows.
QByteArray ReceiptTime();

} // namespace sources
