#pragma once

// A router's call monitor as a source of calls: a TCP connection to the
// router's text service (port 1012), each line turned into the call core's
// events. The stream carries no charge, no cause and no clock: a call ends
// without a cause, and nothing is invented for it.
//
// How it lives: on the GUI thread, on a TLineLink (LineLink.h: the timeouts,
// the keepalive, the bounded reads, the back-off, 1 s doubling up to 60 s).
// The link is up once a connection has shown itself the router's call
// monitor: a line of the stream came, or the connection has held for
// HeldUpMs.
//
// Every received line is shown on the debug screen as it came, with the
// time of receipt; a line that is no event (an unknown kind, a malformed
// line, a line cut off at 4 KB, a CONNECT or DISCONNECT of no open call)
// is said so there and otherwise passed over; beyond the first such note
// in a second, they are counted and said once at the end of the second.
//
// Each call id is bound to a call reference of its own from its RING or
// CALL to its DISCONNECT. At most MaxOpenCalls ids are open: a new one
// beyond them cuts off the oldest (one debug line; the owner hears
// OnCallCutOff). A lost link forgets them all (the core closes the calls
// that were busy).

#include "CallClient.h"
#include "CallMonitorLine.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <list>

namespace sources {

class TCallMonitorSource : public TCallClient {
    Q_OBJECT
public:
    // Open call ids per source; a router serves a handful at a time.
    static constexpr int MaxOpenCalls = 64;
    // The shortest time between two notes of lines passed over.
    static constexpr int PassedOverReportMs = 1000;
    static constexpr quint16 DefaultPort = 1012;

    TCallMonitorSource(QObject* AOwner, const QString& Host, quint16 Port,
                       int FirstBackoffMs = 1000, int LimitBackoffMs = 60'000);
    ~TCallMonitorSource() override;

    // The call ids open now (for tests).
    qsizetype OpenCalls() const { return FCalls.size(); }

private:
    struct TOpenCall {
        int32_t Reference = 0;
        std::list<QByteArray>::iterator Age; // its place in FAges
    };
    void HandleLine(const QByteArray& Line, bool Cut) override;
    void Forget() override;
    void PassedOver(const QByteArray& Note);
    void ReportPassedOver();
    void Bind(const QByteArray& Id, int32_t Reference);
    int32_t Unbind(QHash<QByteArray, TOpenCall>::iterator Call);

    QTimer FPassedOverTimer;
    qint64 FPassedOver = 0;              // lines passed over since the last note
    QByteArray FLastPassedOver;          // what was wrong with the last of them
    QHash<QByteArray, TOpenCall> FCalls; // call id (CallIdKey) -> its call
    std::list<QByteArray> FAges;         // the open ids, the oldest first
    int32_t FLastReference = 0;
};

} // namespace sources
