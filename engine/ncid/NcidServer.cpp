#include "NcidServer.h"

#include "CallMonitorLine.h"
#include "NcidLines.h"
#include "SystemClock.h"

#include <QCoreApplication>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace {

QDateTime Now() {
    platform::TSystemTime st;
    platform::GetLocalTime(st);
    return QDateTime(QDate(st.Year, st.Month, st.Day),
                     QTime(st.Hour, st.Minute, st.Second, st.Milliseconds));
}

QByteArray PeerOf(const QTcpSocket* Socket) {
    return Socket->peerAddress().toString().toLatin1() + ':' +
           QByteArray::number(Socket->peerPort());
}

// Bytes from a client as the debug screen may show them.
QByteArray Printable(QByteArrayView Text) {
    QByteArray out;
    for (const char c : Text.first(std::min<qsizetype>(Text.size(), 80))) {
        const auto u = static_cast<unsigned char>(c);
        out += u < 0x20 || u >= 0x7F ? '?' : c;
    }
    return out;
}

} // namespace

struct TNcidServer::TClient {
    QTcpSocket* Socket = nullptr;
    QByteArray Peer;
    // The client's lines; one longer than MaxClientLine is dropped.
    sources::TLineSplitter Lines{TNcidServer::MaxClientLine};
    bool Started = false;   // the startup has been sent
    bool NoLog = false;     // HELLO: CMD: no_log
    QList<QByteArray> Held; // events during the startup
    qint64 HeldBytes = 0;
    qint64 StartupLeft = 0; // startup bytes not yet taken by the kernel
    QTimer Hello;
};

TNcidServer::TNcidServer(QObject* AOwner) : QObject(AOwner), FServer(new QTcpServer(this)) {
    connect(FServer, &QTcpServer::newConnection, this, &TNcidServer::Accept);
}

TNcidServer::~TNcidServer() {
    for (auto& client : FClients) {
        client->Socket->disconnect(this);
        client->Socket->abort();
    }
}

bool TNcidServer::Listen(const QHostAddress& Address, quint16 Port, QString& Why) {
    if (FServer->listen(Address, Port))
        return true;
    Why = FServer->errorString();
    return false;
}

quint16 TNcidServer::Port() const {
    return FServer->serverPort();
}

QHostAddress TNcidServer::Address() const {
    return FServer->serverAddress();
}

qint64 TNcidServer::BytesWaiting() const {
    qint64 total = 0;
    for (const auto& client : FClients)
        total += client->Socket->bytesToWrite() + client->HeldBytes;
    return total;
}

void TNcidServer::Debug(const QByteArray& Text) {
    if (FOnDebugLine)
        FOnDebugLine("NCID server: " + Text);
}

TNcidServer::TClient* TNcidServer::Find(QTcpSocket* Socket) {
    for (auto& client : FClients)
        if (client->Socket == Socket)
            return client.get();
    return nullptr;
}

void TNcidServer::Accept() {
    while (QTcpSocket* socket = FServer->nextPendingConnection()) {
        if (int(FClients.size()) >= MaxClients) {
            Debug("client " + PeerOf(socket) + " refused: " + QByteArray::number(MaxClients) +
                  " clients connected");
            socket->abort();
            socket->deleteLater();
            continue;
        }
        auto owned = std::make_unique<TClient>();
        TClient* client = owned.get();
        client->Socket = socket;
        client->Peer = PeerOf(socket);
        // What one pass of the event loop takes from a client is bounded.
        socket->setReadBufferSize(MaxClientLine);
        FClients.push_back(std::move(owned));
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
            if (TClient* c = Find(socket))
                Read(*c);
        });
        connect(socket, &QTcpSocket::bytesWritten, this, [this, socket](qint64 Bytes) {
            if (TClient* c = Find(socket))
                c->StartupLeft = std::max<qint64>(0, c->StartupLeft - Bytes);
        });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            if (TClient* c = Find(socket))
                Drop(c, "gone");
        });
        connect(socket, &QTcpSocket::errorOccurred, this, [this, socket] {
            if (TClient* c = Find(socket))
                Drop(c, "gone: " + socket->errorString().toLocal8Bit());
        });
        Debug("client " + client->Peer + " connected");
        const QByteArray greeting = "200 Server: vigilon (Vigilon) " +
                                    (QCoreApplication::applicationVersion().isEmpty()
                                         ? QByteArray("0")
                                         : QCoreApplication::applicationVersion().toLatin1()) +
                                    "\r\n" + ncid::ApiLine + "\r\n";
        client->StartupLeft = greeting.size();
        socket->write(greeting);
        client->Hello.setSingleShot(true);
        // Queued: the startup may drop the client, and with it this timer.
        connect(
            &client->Hello, &QTimer::timeout, this,
            [this, socket] {
                if (TClient* c = Find(socket))
                    StartupDone(*c);
            },
            Qt::QueuedConnection);
        client->Hello.start(HelloWaitMs);
    }
}

void TNcidServer::StartupDone(TClient& Client) {
    if (Client.Started)
        return;
    QList<QByteArray> lines;
    const QString path = Client.NoLog || !FCallLogFile ? QString() : FCallLogFile();
    const char* status = ncid::LogNotSent;
    if (!path.isEmpty())
        lines = ncid::CallLogLines(path, MaxLogCalls, status);
    lines.append(status);
    lines.append(ncid::StartupEnd);
    QByteArray startup;
    for (const QByteArray& line : lines)
        startup += line + "\r\n";
    Client.StartupLeft += startup.size();
    Client.Socket->write(startup);
    Client.Started = true;
    Debug("client " + Client.Peer + ": startup sent (" + QByteArray::number(lines.size() - 2) +
          " call log lines, " + status + ")");
    const QList<QByteArray> held = std::exchange(Client.Held, {});
    Client.HeldBytes = 0;
    for (const QByteArray& line : held)
        if (!Send(Client, line)) {
            Drop(&Client, "dropped: does not read");
            return;
        }
}

void TNcidServer::Read(TClient& Client) {
    // The bytes are taken in bounded pieces; no client line drops its
    // client.
    QTcpSocket* socket = Client.Socket;
    while (socket->bytesAvailable() > 0) {
        Client.Lines.Feed(socket->read(MaxClientLine), [&](const QByteArray& Line, bool Cut) {
            if (Cut)
                Debug("client " + Client.Peer + ": a line longer than " +
                      QByteArray::number(MaxClientLine) + " bytes dropped");
            else
                ClientLine(Client, Line);
        });
    }
}

void TNcidServer::ClientLine(TClient& Client, const QByteArray& Line) {
    if (Line.trimmed().isEmpty())
        return; // the keep-alive
    if (!Client.Started && Line.startsWith("HELLO:")) {
        const QByteArray what = Line.mid(6).trimmed();
        if (what.startsWith("IDENT:"))
            Debug("client " + Client.Peer + " is " + Printable(what.mid(6).trimmed()));
        else if (what.startsWith("CMD:") && what.mid(4).trimmed() == "no_log")
            Client.NoLog = true;
        return;
    }
    Debug("client " + Client.Peer + ": line passed over: " + Printable(Line));
}

bool TNcidServer::Send(TClient& Client, const QByteArray& Line) {
    const QByteArray bytes = Line + "\r\n";
    if (!Client.Started) {
        Client.Held.append(Line);
        Client.HeldBytes += bytes.size();
        return Client.HeldBytes <= MaxOutput;
    }
    if (Client.Socket->bytesToWrite() + bytes.size() > MaxOutput + Client.StartupLeft)
        return false;
    Client.Socket->write(bytes);
    return true;
}

void TNcidServer::Drop(TClient* Client, const QByteArray& Why) {
    const auto it = std::find_if(FClients.begin(), FClients.end(),
                                 [Client](const auto& c) { return c.get() == Client; });
    if (it == FClients.end())
        return;
    std::unique_ptr<TClient> owned = std::move(*it);
    FClients.erase(it);
    Debug("client " + owned->Peer + " " + Why);
    owned->Socket->disconnect(this);
    owned->Socket->abort();
    owned->Socket->deleteLater();
}

void TNcidServer::Publish(const TCallEvent& Event) {
    const QList<QByteArray> lines = ncid::EventLines(Event, Now());
    if (lines.isEmpty())
        return;
    std::vector<TClient*> stuck;
    for (auto& client : FClients)
        for (const QByteArray& line : lines)
            if (!Send(*client, line)) {
                stuck.push_back(client.get());
                break;
            }
    for (TClient* client : stuck)
        Drop(client, "dropped: does not read");
}
