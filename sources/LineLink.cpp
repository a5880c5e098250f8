#include "LineLink.h"

#include "Backoff.h"
#include "KeepAlive.h"

#include <QTcpSocket>

namespace sources {

TLineLink::TLineLink(QObject* AOwner, const QString& Host, quint16 Port, int FirstBackoffMs,
                     int LimitBackoffMs)
    : QObject(AOwner), FHost(Host), FPort(Port),
      FBackoff(std::make_unique<TReconnectBackoff>(FirstBackoffMs, LimitBackoffMs)) {
    FRetryTimer.setSingleShot(true);
    connect(&FRetryTimer, &QTimer::timeout, this, &TLineLink::Connect);
    FConnectTimer.setSingleShot(true);
    FConnectTimer.setInterval(ConnectTimeoutMs);
    connect(&FConnectTimer, &QTimer::timeout, this, [this] {
        if (FSocket)
            FSocket->abort(); // counts as a failed attempt
        Gone();
    });
    FHeldTimer.setSingleShot(true);
    FHeldTimer.setInterval(HeldUpMs);
    connect(&FHeldTimer, &QTimer::timeout, this, &TLineLink::Up);
}

TLineLink::~TLineLink() {
    if (FSocket) {
        FSocket->disconnect(this);
        FSocket->abort();
    }
}

void TLineLink::Start() {
    Connect();
}

void TLineLink::Connect() {
    if (FSocket) {
        FSocket->disconnect(this);
        FSocket->abort();
        FSocket->deleteLater();
    }
    FSocket = new QTcpSocket(this);
    FSocket->setReadBufferSize(ReadBufferSize);
    connect(FSocket, &QTcpSocket::connected, this, &TLineLink::Connected);
    connect(FSocket, &QTcpSocket::readyRead, this, &TLineLink::ReadyRead);
    connect(FSocket, &QTcpSocket::disconnected, this, &TLineLink::Gone);
    connect(FSocket, &QTcpSocket::errorOccurred, this, &TLineLink::Gone);
    FConnectTimer.start();
    FSocket->connectToHost(FHost, FPort);
}

void TLineLink::Connected() {
    FConnectTimer.stop();
    (void)EnableKeepAlive(int(FSocket->socketDescriptor()));
    FHeldTimer.start();
}

void TLineLink::Up() {
    FHeldTimer.stop();
    if (FUp || !FSocket)
        return;
    FUp = true;
    FFirst = false;
    FBackoff->Reset();
    if (FDown) {
        FDown = false;
        Link(TLinkEvent::Restored);
    }
}

void TLineLink::Gone() {
    if (!FSocket || FRetryTimer.isActive())
        return; // told already (an error and the disconnection both come)
    FConnectTimer.stop();
    FHeldTimer.stop();
    FSocket->disconnect(this);
    FSocket->abort();
    FSocket->deleteLater();
    FSocket = nullptr;
    FSplitter.Reset();
    if (FOnGone)
        FOnGone();
    if (FUp) {
        FUp = false;
        FDown = true;
        Link(TLinkEvent::Lost);
    } else if (FFirst) {
        FFirst = false;
        FDown = true;
        Link(TLinkEvent::StartFailed);
    }
    FRetryTimer.start(FBackoff->Next());
}

void TLineLink::ReadyRead() {
    if (!FSocket)
        return;
    const QByteArray bytes = FSocket->readAll();
    Receive(bytes);
}

void TLineLink::Receive(QByteArrayView Bytes) {
    FSplitter.Feed(Bytes, [this](const QByteArray& Line, bool Cut) {
        if (FOnLine)
            FOnLine(Line, Cut);
    });
}

void TLineLink::Link(TLinkEvent Event) {
    if (FOnLink)
        FOnLink(Event);
}

} // namespace sources
