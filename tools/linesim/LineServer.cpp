#include "LineServer.h"

#include "CapiFraming.h"
#include "CapiMessage.h"

#include <QCoreApplication>
#include <QTcpServer>
#include <QTcpSocket>

#include <cerrno>
#include <chrono>
#include <cstdio>

#include <linux/sockios.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

namespace linesim {
namespace {

// Playback pauses while an application has this much unsent data.
constexpr qint64 CongestionBytes = 256 * 1024;
// Whole frames handed to the kernel at once, at most.
constexpr int WriteChunkBytes = 8 * 1024;

} // namespace

void Log(const QString& Line) {
    std::fprintf(stderr, "linesim: %s\n", Line.toLocal8Bit().constData());
    std::fflush(stderr);
}

TLineServer::TLineServer(QHostAddress Address, quint16 Port, QString RecordPath, QObject* Parent)
    : QObject(Parent), FAddress(std::move(Address)), FRecordPath(std::move(RecordPath)),
      FPort(Port) {
    FFlushTimer.setSingleShot(true);
    FFlushTimer.setInterval(1);
    connect(&FFlushTimer, &QTimer::timeout, this, &TLineServer::FlushAll);
}

TLineServer::~TLineServer() = default;

bool TLineServer::Start(QString& Error) {
    if (!FRecordPath.isEmpty()) {
        FRecord.setFileName(FRecordPath);
        if (!FRecord.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
            Error = QStringLiteral("cannot write %1: %2").arg(FRecordPath, FRecord.errorString());
            return false;
        }
    }
    FServer = new QTcpServer(this);
    connect(FServer, &QTcpServer::newConnection, this, &TLineServer::OnNewConnection);
    // QTcpServer binds with SO_REUSEADDR, so a linesim started again on the
    // port of one that was stopped finds it free although the old connections
    // linger in TIME_WAIT.
    if (!FServer->listen(FAddress, FPort)) {
        Error = QStringLiteral("cannot listen on %1:%2: %3")
                    .arg(FAddress.toString())
                    .arg(FPort)
                    .arg(FServer->errorString());
        return false;
    }
    FPort = FServer->serverPort();
    return true;
}

QHostAddress TLineServer::ListenAddress() const {
    return FServer ? FServer->serverAddress() : QHostAddress();
}

quint16 TLineServer::ListenPort() const {
    return FPort;
}

// --- connections -----------------------------------------------------------

void TLineServer::OnNewConnection() {
    while (QTcpSocket* socket = FServer->nextPendingConnection()) {
        auto client = std::make_unique<TClient>();
        client->Id = FNextClientId++;
        client->Socket = socket;
        // Each chunk of whole frames leaves as one segment of its own.
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        TClient* c = client.get();
        FClients.emplace(socket, std::move(client));
        connect(socket, &QTcpSocket::readyRead, this, [this, c] { OnReadyRead(*c); });
        connect(socket, &QTcpSocket::disconnected, this, [this, c] { Forget(*c); });
    }
}

void TLineServer::Drop(TClient& Client, const QString& Why) {
    Log(QStringLiteral("connection %1%2: %3; disconnecting it")
            .arg(Client.Id)
            .arg(Client.ApplID ? QStringLiteral(" (ApplID %1)").arg(Client.ApplID) : QString())
            .arg(Why));
    // No more signals from it: abort() would report the disconnection at once.
    Client.Socket->disconnect(this);
    Client.Socket->abort();
    Forget(Client);
}

void TLineServer::Forget(TClient& Client) {
    auto it = FClients.find(Client.Socket);
    if (it == FClients.end())
        return;
    if (!Client.AwaitingResponse.empty())
        Log(QStringLiteral("ApplID %1 left without DISCONNECT_RESP for %2 call(s)")
                .arg(Client.ApplID)
                .arg(Client.AwaitingResponse.size()));
    Client.Socket->disconnect(this);
    Client.Socket->deleteLater();
    FClients.erase(it); // destroys Client
    emit ApplicationGone();
}

void TLineServer::OnReadyRead(TClient& Client) {
    Client.Input += Client.Socket->readAll();
    int used = 0;
    for (;;) {
        QByteArray message;
        QString error;
        if (!TakeFrame(Client.Input, used, message, error))
            return Drop(Client, error);
        if (message.isEmpty())
            break;
        if (!HandleMessage(Client, message))
            return; // the client is gone
    }
    Client.Input.remove(0, used);
}

void TLineServer::Send(TClient& Client, const QByteArray& Message) {
    Write(Client, Frame(Message));
}

void TLineServer::Write(TClient& Client, const QByteArray& Bytes) {
    Client.Output.push_back(Bytes);
    Client.OutputBytes += Bytes.size();
    if (!Flush(Client) && !FFlushTimer.isActive())
        FFlushTimer.start();
}

// Hands whole frames to the kernel while the peer's receive window has room
// for them and a margin; true when nothing is left.
bool TLineServer::Flush(TClient& Client) {
    const int fd = int(Client.Socket->socketDescriptor());
    QByteArray chunk;
    while (!Client.Output.empty()) {
        // Only into an empty pipe, and only what the peer's receive window
        // takes at once: the chunk then travels as one segment and is never
        // merged with, or split like, data still in flight.
        tcp_info info{};
        socklen_t size = sizeof info;
        int queued = 0;
        qint64 room = WriteChunkBytes;
        if (::ioctl(fd, SIOCOUTQ, &queued) == 0 && queued > 0)
            return false;
        if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) == 0)
            room = std::min<qint64>(room, qint64(info.tcpi_snd_wnd));
        chunk.clear();
        size_t frames = 0;
        while (frames < Client.Output.size() && chunk.size() + Client.Output[frames].size() <= room)
            chunk += Client.Output[frames++];
        if (frames == 0)
            return false; // try again when the peer has read some
        ssize_t sent =
            ::send(fd, chunk.constData(), size_t(chunk.size()), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent < 0)
            return errno != EAGAIN && errno != EWOULDBLOCK &&
                   errno != EINTR; // a dead peer: Qt reports it
        Client.OutputBytes -= sent;
        while (sent > 0) {
            QByteArray& front = Client.Output.front();
            if (sent >= front.size()) {
                sent -= front.size();
                Client.Output.pop_front();
            } else {
                front.remove(0, sent); // the kernel took part of a frame
                sent = 0;
            }
        }
    }
    return true;
}

void TLineServer::FlushAll() {
    bool pending = false;
    for (auto& [socket, c] : FClients)
        pending = !Flush(*c) || pending;
    if (pending)
        FFlushTimer.start();
    emit OutputMoved();
}

QByteArray TLineServer::Header(TClient& Client, uint8_t Command, uint8_t Subcommand,
                               std::optional<uint16_t> MessageNumber) {
    return platform::CapiMessageHeader(Client.ApplID, Command, Subcommand,
                                       MessageNumber ? *MessageNumber : ++Client.MessageNumber);
}

void TLineServer::Record(uint16_t ApplID, const QByteArray& Message) {
    if (!FRecord.isOpen())
        return;
    FRecord.write(QByteArray::number(ApplID) + ' ' + MessageName(Message) + ' ' + Message.toHex() +
                  '\n');
    FRecord.flush();
}

uint16_t TLineServer::AllocateApplID() const {
    // libcapi20 (3.27) keeps its ApplID table in shared memory for all
    // processes of the machine: two applications that get the same ApplID
    // from two lines overwrite each other's entry. Each linesim therefore
    // starts its numbering at a point of its own (from its process id and
    // port) in libcapi20's range 1 to 1023.
    std::set<uint16_t> used;
    for (const auto& [socket, c] : FClients)
        if (c->ApplID)
            used.insert(c->ApplID);
    const uint32_t start =
        (uint32_t(QCoreApplication::applicationPid()) * 131u + ListenPort()) % 1023u;
    for (uint32_t k = 0; k < 1023; ++k) {
        const auto id = uint16_t(1 + (start + k) % 1023);
        if (!used.count(id))
            return id;
    }
    return 0;
}

bool TLineServer::HandleControl(TClient& Client, const QByteArray& m) {
    if (m.size() < 11 || uint8_t(m[5]) != platform::CapiSubReq) {
        Drop(Client, QStringLiteral("malformed remote control message"));
        return false;
    }
    const uint8_t parameters = uint8_t(m[10]);
    if (parameters == ControlRegister) {
        if (Client.ApplID != 0) {
            Drop(Client, QStringLiteral("second registration on one connection"));
            return false;
        }
        const uint16_t id = AllocateApplID();
        Record(id, m);
        QByteArray reply(20, '\0');
        reply[0] = 20;
        reply[2] = char(id & 0xFF);
        reply[3] = char(id >> 8);
        reply[4] = char(CmdRemoteControl);
        reply[5] = char(platform::CapiSubConf);
        reply[6] = m[6];
        reply[7] = m[7];
        // Offset 16: info, 0 = registered.
        if (id == 0)
            reply[16] = char(0x08), reply[17] = char(0x10); // 0x1008: OS resource error
        Client.ApplID = id;
        Write(Client, ControlReply(reply));
        if (id) {
            Log(QStringLiteral("connection %1 registered as ApplID %2").arg(Client.Id).arg(id));
            emit Registered();
        }
        return true;
    }
    if (parameters == ControlRelease) {
        Record(Client.ApplID, m);
        if (Client.ApplID)
            Log(QStringLiteral("ApplID %1 released").arg(Client.ApplID));
        if (!Client.AwaitingResponse.empty())
            Log(QStringLiteral("ApplID %1 left without DISCONNECT_RESP for %2 call(s)")
                    .arg(Client.ApplID)
                    .arg(Client.AwaitingResponse.size()));
        Client.AwaitingResponse.clear();
        Client.Offered.clear();
        Client.Trace = false;
        Client.CipMask = Client.CipMask2 = 0;
        Client.ApplID = 0;
        Write(Client, ControlReply({}));
        return true;
    }
    if (parameters == ControlProfile) {
        Record(Client.ApplID, m);
        // 18 bytes of header and parameters, then the 64-byte profile:
        // one controller, two B channels.
        QByteArray reply(18 + 64, '\0');
        reply[0] = char(reply.size());
        reply[4] = char(CmdRemoteControl);
        reply[5] = char(platform::CapiSubConf);
        reply[18] = 1;    // number of controllers
        reply[20] = 2;    // B channels
        reply[22] = 0x01; // global options: internal controller
        reply[26] = 0x03; // B1 protocols
        reply[30] = 0x03; // B2 protocols
        reply[34] = 0x01; // B3 protocols
        Write(Client, ControlReply(reply));
        return true;
    }
    Drop(Client,
         QStringLiteral("unknown remote control message (parameter length %1)").arg(parameters));
    return false;
}

bool TLineServer::HandleMessage(TClient& Client, const QByteArray& m) {
    const int length = U16(m, 0);
    if (length < 8 || length > m.size()) {
        Drop(Client, QStringLiteral("message length %1 does not fit its frame of %2 bytes")
                         .arg(length)
                         .arg(m.size()));
        return false;
    }
    const uint8_t command = uint8_t(m[4]), subcommand = uint8_t(m[5]);
    if (command == CmdRemoteControl)
        return HandleControl(Client, m);
    if (Client.ApplID == 0) {
        Drop(Client, QStringLiteral("message before registration"));
        return false;
    }
    Record(Client.ApplID, m);
    const uint16_t number = U16(m, 6);

    if (command == platform::CapiCmdManufacturer && subcommand == platform::CapiSubReq) {
        // Controller, "AVM!", class 0, function 1, data structure at 24.
        uint16_t info = InfoIllegalParameter;
        QByteArray data;
        if (length >= 25 && m.mid(12, 4) == "AVM!" && U32(m, 16) == 0 && U32(m, 20) == 1 &&
            25 + uint8_t(m[24]) <= length)
            data = m.mid(25, uint8_t(m[24]));
        if (data == QByteArray::fromHex("02030000")) {
            Client.Trace = true;
            info = InfoOk;
            Log(QStringLiteral("ApplID %1 switched the trace on").arg(Client.ApplID));
        } else if (!data.isEmpty() && data[0] == 0) {
            Client.Trace = false;
            info = InfoOk;
            Log(QStringLiteral("ApplID %1 switched the trace off").arg(Client.ApplID));
        }
        QByteArray conf =
            Header(Client, platform::CapiCmdManufacturer, platform::CapiSubConf, number);
        platform::AddCapiU32(conf, length >= 12 ? U32(m, 8) : 1);
        conf += length >= 16 ? m.mid(12, 4) : QByteArray("AVM!");
        platform::AddCapiU32(conf, length >= 20 ? U32(m, 16) : 0);
        platform::AddCapiU32(conf, length >= 24 ? U32(m, 20) : 0);
        QByteArray infoStruct;
        platform::AddCapiU16(infoStruct, info);
        platform::AddCapiStruct(conf, infoStruct);
        platform::FixCapiLength(conf);
        Send(Client, conf);
        if (Client.Trace)
            emit TraceSwitchedOn();
        return true;
    }

    if (command == platform::CapiCmdListen && subcommand == platform::CapiSubReq) {
        uint16_t info = InfoIllegalParameter;
        const uint32_t controller = length >= 12 ? U32(m, 8) : 0;
        if (length >= 24) {
            info = (controller & 0x7F) == 1 ? InfoOk : InfoIllegalIdentifier;
            if (info == InfoOk) {
                Client.CipMask = U32(m, 16);
                Client.CipMask2 = U32(m, 20);
                Log(QStringLiteral("ApplID %1 listens with CIP mask 0x%2")
                        .arg(Client.ApplID)
                        .arg(Client.CipMask, 8, 16, QLatin1Char('0')));
            }
        }
        QByteArray conf = Header(Client, platform::CapiCmdListen, platform::CapiSubConf, number);
        platform::AddCapiU32(conf, controller);
        platform::AddCapiU16(conf, info);
        platform::FixCapiLength(conf);
        Send(Client, conf);
        if (info == InfoOk && Client.CipMask != 0)
            emit Listening();
        return true;
    }

    if (command == platform::CapiCmdAlert && subcommand == platform::CapiSubReq) {
        const uint32_t plci = length >= 12 ? U32(m, 8) : 0;
        const uint16_t info = length < 12 ? InfoIllegalParameter
                              : Client.Offered.count(uint16_t(plci)) && plci <= 0xFFFF
                                  ? InfoOk
                                  : InfoIllegalIdentifier;
        QByteArray conf = Header(Client, platform::CapiCmdAlert, platform::CapiSubConf, number);
        platform::AddCapiU32(conf, plci);
        platform::AddCapiU16(conf, info);
        platform::FixCapiLength(conf);
        Send(Client, conf);
        return true;
    }

    if (command == platform::CapiCmdDisconnect && subcommand == platform::CapiSubResp) {
        if (length >= 12 && !Client.AwaitingResponse.erase(uint16_t(U32(m, 8))))
            Log(QStringLiteral("ApplID %1 answered a DISCONNECT_IND that was not sent (PLCI 0x%2)")
                    .arg(Client.ApplID)
                    .arg(U32(m, 8), 4, 16, QLatin1Char('0')));
        return true;
    }

    Log(QStringLiteral("ApplID %1: %2 is not served by this line; ignored")
            .arg(Client.ApplID)
            .arg(QString::fromLatin1(MessageName(m))));
    return true;
}

bool TLineServer::OutputPending() const {
    for (const auto& [socket, c] : FClients)
        if (!c->Output.empty())
            return true;
    return false;
}

bool TLineServer::Congested() const {
    for (const auto& [socket, c] : FClients)
        if (c->OutputBytes > CongestionBytes)
            return true;
    return false;
}

void TLineServer::Dispatch(const TLineEvent& e) {
    switch (e.Kind) {
    case TLineEvent::TKind::Trace:
        for (auto& [socket, c] : FClients) {
            if (!c->ApplID || !c->Trace)
                continue;
            // MANUFACTURER_IND: controller 1, "AVM!", class 0, function 1,
            // then the record as a structure.
            QByteArray ind = Header(*c, platform::CapiCmdManufacturer, platform::CapiSubInd);
            platform::AddCapiU32(ind, 1);
            ind += "AVM!";
            platform::AddCapiU32(ind, 0);
            platform::AddCapiU32(ind, 1);
            platform::AddCapiStruct(ind, e.Record);
            platform::FixCapiLength(ind);
            Send(*c, ind);
        }
        break;
    case TLineEvent::TKind::ConnectInd:
        for (auto& [socket, c] : FClients) {
            if (!c->ApplID)
                continue;
            // Bit 0 of the CIP mask: any service; bit n: CIP value n.
            const bool wanted =
                (c->CipMask & 1) ||
                (e.Cip < 32 ? (c->CipMask >> e.Cip) & 1 : (c->CipMask2 >> (e.Cip - 32)) & 1);
            if (!wanted)
                continue;
            QByteArray ind = Header(*c, platform::CapiCmdConnect, platform::CapiSubInd);
            platform::AddCapiU32(ind, e.Plci);
            platform::AddCapiU16(ind, e.Cip);
            platform::AddCapiStruct(ind, e.CalledNumber);
            platform::AddCapiStruct(ind, e.CallingNumber);
            // Called and calling subaddress, BC, LLC, HLC, additional info,
            // second calling party number: all empty.
            for (int i = 0; i < 7; ++i)
                platform::AddCapiStruct(ind, {});
            platform::FixCapiLength(ind);
            Send(*c, ind);
            c->Offered.insert(e.Plci);
        }
        break;
    case TLineEvent::TKind::DisconnectInd:
        for (auto& [socket, c] : FClients) {
            if (!c->ApplID || !c->Offered.erase(e.Plci))
                continue;
            QByteArray ind = Header(*c, platform::CapiCmdDisconnect, platform::CapiSubInd);
            platform::AddCapiU32(ind, e.Plci);
            platform::AddCapiU16(ind, e.Reason);
            platform::FixCapiLength(ind);
            Send(*c, ind);
            c->AwaitingResponse.insert(e.Plci);
        }
        break;
    case TLineEvent::TKind::Drop:      // the player calls DropAll
    case TLineEvent::TKind::WaitTrace: // the player holds playback
    case TLineEvent::TKind::WaitListen:
        break;
    }
}

void TLineServer::DropAll(int64_t RefuseMs) {
    std::vector<TClient*> clients;
    for (auto& [socket, c] : FClients)
        clients.push_back(c.get());
    Log(QStringLiteral("dropping %1 connection(s)").arg(clients.size()));
    for (TClient* c : clients) {
        c->Socket->disconnect(this);
        c->Socket->abort();
        Forget(*c);
    }
    if (RefuseMs <= 0 || !FServer->isListening())
        return;
    FServer->close();
    Log(QStringLiteral("refusing connections for %1 ms").arg(RefuseMs));
    QTimer::singleShot(std::chrono::milliseconds(RefuseMs), this, &TLineServer::ListenAgain);
}

void TLineServer::ListenAgain() {
    if (FServer->isListening())
        return;
    if (!FServer->listen(FAddress, FPort)) {
        Log(QStringLiteral("cannot listen again on %1:%2: %3")
                .arg(FAddress.toString())
                .arg(FPort)
                .arg(FServer->errorString()));
        QCoreApplication::exit(1);
        return;
    }
    Log(QStringLiteral("accepting connections again"));
}

} // namespace linesim
