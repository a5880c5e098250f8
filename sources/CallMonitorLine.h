#pragma once

// The text stream of a router's call monitor (TCP port 1012): one line per
// event, fields separated by ';', each line ending in ';' and "\n" (some
// routers send "\r\n"), the time as "DD.MM.YY HH:MM:SS" (or "DD.MM.YYYY
// HH:MM:SS"):
//   TIME;RING;ID;CALLER;CALLED OWN NUMBER;TRUNK;        an incoming call
//   TIME;CALL;ID;EXTENSION;OWN NUMBER;CALLED NUMBER;TRUNK;  an outgoing call
//   TIME;CONNECT;ID;EXTENSION;REMOTE NUMBER;           answered
//   TIME;DISCONNECT;ID;SECONDS CONNECTED;              ended
// ID ties the lines of one call together while it lasts; it is a number of
// any length, so "007" and "7" are one id. The caller is empty when withheld.

#include <QByteArray>
#include <QByteArrayView>

#include <cstdint>
#include <functional>
#include <optional>

namespace sources {

// Cuts the stream into lines, whatever the reads look like: a line may come
// in pieces or several in one read. A line ends at "\n"; a "\r" before it is
// taken off. A line longer than its bound (MaxLineLength unless given) is
// cut off: its first bytes up to the bound are handed on marked as cut, the
// rest up to its end is dropped, so memory stays bounded whatever the peer
// sends.
class TLineSplitter {
public:
    static constexpr qsizetype MaxLineLength = 4096;
    using TOnLine = std::function<void(const QByteArray& Line, bool Cut)>;

    explicit TLineSplitter(qsizetype MaxLength = MaxLineLength) : FMaxLength(MaxLength) {}

    void Feed(QByteArrayView Bytes, const TOnLine& OnLine);
    // Forgets a line begun (the connection ended).
    void Reset();

private:
    qsizetype FMaxLength;
    QByteArray FLine;
    bool FCut = false;
};

struct TCallMonitorEvent {
    enum class TKind { Ring, Call, Connect, Disconnect };
    TKind Kind = TKind::Ring;
    QByteArray Id; // the call id's digits without leading zeros (CallIdKey)
    // Ring: the caller and the own number called; Call: the number dialled
    // and the own number used; Connect: the remote number.
    QByteArray RemoteNumber;
    QByteArray OwnNumber;
};

// The key of a call id: its digits without leading zeros ("0" for zero).
QByteArray CallIdKey(QByteArrayView Digits);

// One line without its end. Nothing and Why set for a line that is not an
// event: "unknown event kind" or "malformed line" with what is wrong.
// Recognised: the line is the stream's own, an event or a well-formed line
// of a kind not known here.
std::optional<TCallMonitorEvent> ParseCallMonitorLine(QByteArrayView Line, QByteArray& Why,
                                                      bool& Recognised);

} // namespace sources
