#pragma once

// A router's call monitor as a source of calls: a TCP connection to the
// router's text service (port 1012), each line turned into the call core's
// events. The stream carries no charge, no cause and no clock: a call ends
// without a cause, and nothing is invented for it.
//
// How it lives: on the GUI thread, with Qt's asynchronous socket (nothing
// here ever waits). Connecting, it gives the router ConnectTimeoutMs; once
// connected, the TCP keepalive of the CAPI worker finds a router that has
// gone silently. A connection that fails or ends is tried again after the
// CAPI worker's back-off (1 s doubling up to 60 s; a connection that came
// up starts the row again). Every received line is shown on the debug
// screen as it came, with the time of receipt; a line that is no event (an
// unknown kind, a malformed line, a line cut off at 4 KB) is said so there
// and otherwise passed over. Each call id is bound to a call reference of
// its own from its RING or CALL to its DISCONNECT; a lost link forgets them
// all (the core closes the calls that were busy).

#include "CallMonitorLine.h"
#include "SourceLink.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

class QTcpSocket;
class TReconnectBackoff;

namespace sources {

class TCallMonitorSource : public QObject {
    Q_OBJECT
public:
    using TOnCall =
        std::function<void(QObject* Sender, int32_t CallReference, const QByteArray& CalledNumber,
                           const QByteArray& CallingNumber)>;
    using TOnCallReference = std::function<void(QObject* Sender, int32_t CallReference)>;

    static constexpr int ConnectTimeoutMs = 10'000;
    static constexpr quint16 DefaultPort = 1012;

    TCallMonitorSource(QObject* AOwner, const QString& Host, quint16 Port,
                       int FirstBackoffMs = 1000, int LimitBackoffMs = 60'000);
    ~TCallMonitorSource() override;

    void SetOnIncomingCall(TOnCall Value) { FOnIncomingCall = std::move(Value); }
    void SetOnOutgoingCall(TOnCall Value) { FOnOutgoingCall = std::move(Value); }
    void SetOnConnect(TOnCallReference Value) { FOnConnect = std::move(Value); }
    // The call has ended; its cause is not known.
    void SetOnCallEnded(TOnCallReference Value) { FOnCallEnded = std::move(Value); }
    void SetOnLinkEvent(TOnLinkEvent Value) { FOnLinkEvent = std::move(Value); }
    void SetOnDebugLine(TOnDebugLine Value) { FOnDebugLine = std::move(Value); }

    void Start();

    // Handles received bytes as if they came from the router (for tests of
    // the line handling without a socket).
    void Receive(QByteArrayView Bytes);

private:
    void Connect();
    void Connected();
    void Gone();
    void ReadyRead();
    void HandleLine(const QByteArray& Line, bool Cut);
    void Debug(const QByteArray& Text);
    void Link(TLinkEvent Event);

    QString FHost;
    quint16 FPort;
    QTcpSocket* FSocket = nullptr;
    QTimer FRetryTimer;
    QTimer FConnectTimer;
    std::unique_ptr<TReconnectBackoff> FBackoff;
    TLineSplitter FSplitter;
    std::map<QByteArray, int32_t> FCalls; // call id -> call reference
    int32_t FLastReference = 0;
    bool FUp = false;
    bool FFirst = true;
    bool FDown = false; // StartFailed or Lost told, Restored not yet

    TOnCall FOnIncomingCall;
    TOnCall FOnOutgoingCall;
    TOnCallReference FOnConnect;
    TOnCallReference FOnCallEnded;
    TOnLinkEvent FOnLinkEvent;
    TOnDebugLine FOnDebugLine;
};

} // namespace sources
