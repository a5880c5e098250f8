#pragma once

// The TCP link of a source whose server sends text lines (a router's call
// monitor, an NCID server): connecting, telling when the link is up, lost or
// could not be made, and trying again.
//
// How it lives: on the GUI thread, with Qt's asynchronous socket (nothing
// here ever waits). Connecting, it gives the server ConnectTimeoutMs; once
// connected, the TCP keepalive the CAPI transports use (KeepAlive.h) finds a
// server that has gone silently. What a pass of the event loop takes from
// the socket is bounded (ReadBufferSize): a flood waits in the kernel, and
// slows its sender, instead of in our memory, and a signal to end is handled
// between two reads. A connection that fails or ends is tried again after
// the reconnect back-off (Backoff.h). The link is up once the connection has
// shown itself the server it should be: the owner says so (Up) when a line
// of the server's own came, or the connection has held for HeldUpMs; only
// such a connection starts the back-off's row again and is "lost" when it
// ends. A peer that accepts and closes at once, or sends only garbage, lets
// the back-off grow and is never told as a link.

#include "CallMonitorLine.h"
#include "SourceLink.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>

class QTcpSocket;
class TReconnectBackoff;

namespace sources {

class TLineLink : public QObject {
    Q_OBJECT
public:
    static constexpr int ConnectTimeoutMs = 10'000;
    // How long a silent connection holds before it counts as up.
    static constexpr int HeldUpMs = 10'000;
    // The bytes taken from the socket at a time.
    static constexpr qint64 ReadBufferSize = 64 * 1024;

    // A received line (Cut: longer than TLineSplitter::MaxLineLength, cut).
    using TOnLine = std::function<void(const QByteArray& Line, bool Cut)>;
    // The connection ended (before the link event): what it carried is gone.
    using TOnGone = std::function<void()>;
    using TOnLink = std::function<void(TLinkEvent Event)>;

    TLineLink(QObject* AOwner, const QString& Host, quint16 Port, int FirstBackoffMs,
              int LimitBackoffMs);
    ~TLineLink() override;

    void SetOnLine(TOnLine Value) { FOnLine = std::move(Value); }
    void SetOnGone(TOnGone Value) { FOnGone = std::move(Value); }
    void SetOnLink(TOnLink Value) { FOnLink = std::move(Value); }

    void Start();
    // Handles received bytes as if they came from the server (for tests of
    // the line handling without a socket).
    void Receive(QByteArrayView Bytes);
    // The connection has shown itself the server it should be.
    void Up();

private:
    void Connect();
    void Connected();
    void Gone();
    void ReadyRead();
    void Link(TLinkEvent Event);

    QString FHost;
    quint16 FPort;
    QTcpSocket* FSocket = nullptr;
    QTimer FRetryTimer;
    QTimer FConnectTimer;
    QTimer FHeldTimer;
    std::unique_ptr<TReconnectBackoff> FBackoff;
    TLineSplitter FSplitter;
    bool FUp = false; // the connection has shown itself (Up())
    bool FFirst = true;
    bool FDown = false; // StartFailed or Lost told, Restored not yet
    TOnLine FOnLine;
    TOnGone FOnGone;
    TOnLink FOnLink;
};

} // namespace sources
