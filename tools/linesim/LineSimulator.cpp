#include "LineSimulator.h"

#include "CapiMessage.h"

#include <QCoreApplication>
#include <QTcpServer>
#include <QTcpSocket>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>

#include <linux/sockios.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

namespace linesim {
namespace {

// The remote driver's own command (register/release/profile).
constexpr uint8_t CmdRemoteControl = 0x20;

// Remote control parameter lengths (offset 10).
constexpr uint8_t ControlRegister = 9;
constexpr uint8_t ControlRelease = 3;
constexpr uint8_t ControlProfile = 5;

// CAPI info values.
constexpr uint16_t InfoOk = 0x0000;
constexpr uint16_t InfoIllegalIdentifier = 0x2002; // illegal controller / PLCI
constexpr uint16_t InfoIllegalParameter = 0x2007;  // illegal message parameter coding

// Frames that the server sends never exceed what libcapi20 reads into its
// 4096-byte frame buffer.
constexpr int FrameType = 0x80;
// Playback pauses while an application has this much unsent data.
constexpr qint64 CongestionBytes = 256 * 1024;
// Whole frames handed to the kernel at once, at most.
constexpr int WriteChunkBytes = 8 * 1024;
// Events dispatched before the event loop gets a turn again.
constexpr int EventsPerTurn = 256;
// Shortest round of a looping scenario.
constexpr qint64 MinimumRoundMs = 1000;
// Longest a drop waits for what was sent before it to leave.
constexpr qint64 MaxDropHoldMs = 2000;

struct TMessageName {
    uint8_t Command;
    uint8_t Subcommand;
    const char* Name;
};
constexpr TMessageName MessageNames[] = {
    {platform::CapiCmdAlert, platform::CapiSubReq, "ALERT_REQ"},
    {platform::CapiCmdConnect, platform::CapiSubReq, "CONNECT_REQ"},
    {platform::CapiCmdConnect, platform::CapiSubResp, "CONNECT_RESP"},
    {platform::CapiCmdConnectActive, platform::CapiSubResp, "CONNECT_ACTIVE_RESP"},
    {platform::CapiCmdDisconnect, platform::CapiSubReq, "DISCONNECT_REQ"},
    {platform::CapiCmdDisconnect, platform::CapiSubResp, "DISCONNECT_RESP"},
    {platform::CapiCmdListen, platform::CapiSubReq, "LISTEN_REQ"},
    {platform::CapiCmdInfo, platform::CapiSubReq, "INFO_REQ"},
    {platform::CapiCmdInfo, platform::CapiSubResp, "INFO_RESP"},
    {platform::CapiCmdFacility, platform::CapiSubReq, "FACILITY_REQ"},
    {platform::CapiCmdFacility, platform::CapiSubResp, "FACILITY_RESP"},
    {platform::CapiCmdManufacturer, platform::CapiSubReq, "MANUFACTURER_REQ"},
    {platform::CapiCmdManufacturer, platform::CapiSubResp, "MANUFACTURER_RESP"},
};

QByteArray MessageName(const QByteArray& m) {
    const uint8_t command = uint8_t(m[4]), subcommand = uint8_t(m[5]);
    if (command == CmdRemoteControl) {
        const uint8_t p = m.size() > 10 ? uint8_t(m[10]) : 0;
        return p == ControlRegister  ? "REGISTER"
               : p == ControlRelease ? "RELEASE"
               : p == ControlProfile ? "GET_PROFILE"
                                     : "REMOTE_CONTROL";
    }
    for (const auto& n : MessageNames)
        if (n.Command == command && n.Subcommand == subcommand)
            return n.Name;
    return QByteArray("CMD_") + QByteArray::number(command, 16).rightJustified(2, '0').toUpper() +
           '_' + QByteArray::number(subcommand, 16).rightJustified(2, '0').toUpper();
}

uint16_t U16(const QByteArray& m, int at) {
    return platform::CapiU16(platform::CapiBytes(m), size_t(at));
}
uint32_t U32(const QByteArray& m, int at) {
    return platform::CapiU32(platform::CapiBytes(m), size_t(at));
}
void Add16(QByteArray& m, uint16_t v) {
    m += char(v & 0xFF);
    m += char(v >> 8);
}
void Add32(QByteArray& m, uint32_t v) {
    Add16(m, uint16_t(v & 0xFFFF));
    Add16(m, uint16_t(v >> 16));
}
void AddStruct(QByteArray& m, const QByteArray& contents) {
    m += char(contents.size());
    m += contents;
}
void FixLength(QByteArray& m) {
    m[0] = char(m.size() & 0xFF);
    m[1] = char(m.size() >> 8);
}

} // namespace

TLineSimulator::TLineSimulator(TScenario Scenario, TOptions Options, QObject* Parent)
    : QObject(Parent), FScenario(std::move(Scenario)), FOptions(std::move(Options)) {
    FTimer.setSingleShot(true);
    FTimer.setTimerType(Qt::PreciseTimer);
    connect(&FTimer, &QTimer::timeout, this, &TLineSimulator::Pump);
    FFlushTimer.setSingleShot(true);
    FFlushTimer.setInterval(1);
    connect(&FFlushTimer, &QTimer::timeout, this, &TLineSimulator::FlushAll);
}

TLineSimulator::~TLineSimulator() = default;

bool TLineSimulator::Start(QString& Error) {
    if (!FOptions.RecordPath.isEmpty()) {
        FRecord.setFileName(FOptions.RecordPath);
        if (!FRecord.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
            Error = QStringLiteral("cannot write %1: %2")
                        .arg(FOptions.RecordPath, FRecord.errorString());
            return false;
        }
    }
    FServer = new QTcpServer(this);
    connect(FServer, &QTcpServer::newConnection, this, &TLineSimulator::OnNewConnection);
    // QTcpServer binds with SO_REUSEADDR, so a linesim started again on the
    // port of one that was stopped finds it free although the old connections
    // linger in TIME_WAIT.
    if (!FServer->listen(FOptions.Address, FOptions.Port)) {
        Error = QStringLiteral("cannot listen on %1:%2: %3")
                    .arg(FOptions.Address.toString())
                    .arg(FOptions.Port)
                    .arg(FServer->errorString());
        return false;
    }
    FPort = FServer->serverPort();
    if (FOptions.Start == TOptions::TStart::Now)
        QTimer::singleShot(0, this, &TLineSimulator::StartPlayback);
    return true;
}

QHostAddress TLineSimulator::ListenAddress() const {
    return FServer ? FServer->serverAddress() : QHostAddress();
}

quint16 TLineSimulator::ListenPort() const {
    return FPort;
}

void TLineSimulator::Log(const QString& Line) const {
    std::fprintf(stderr, "linesim: %s\n", Line.toLocal8Bit().constData());
    std::fflush(stderr);
}

// --- connections -----------------------------------------------------------

void TLineSimulator::OnNewConnection() {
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

void TLineSimulator::Drop(TClient& Client, const QString& Why) {
    Log(QStringLiteral("connection %1%2: %3; disconnecting it")
            .arg(Client.Id)
            .arg(Client.ApplID ? QStringLiteral(" (ApplID %1)").arg(Client.ApplID) : QString())
            .arg(Why));
    // No more signals from it: abort() would report the disconnection at once.
    Client.Socket->disconnect(this);
    Client.Socket->abort();
    Forget(Client);
}

void TLineSimulator::Forget(TClient& Client) {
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
    if (FWaitingForDrain && !Congested()) {
        FWaitingForDrain = false;
        QTimer::singleShot(0, this, &TLineSimulator::Pump);
    }
}

void TLineSimulator::OnReadyRead(TClient& Client) {
    Client.Input += Client.Socket->readAll();
    int used = 0;
    while (Client.Input.size() - used >= 3) {
        const auto* p = reinterpret_cast<const uint8_t*>(Client.Input.constData()) + used;
        if (p[0] != FrameType)
            return Drop(
                Client,
                QStringLiteral("malformed frame (type 0x%1)").arg(p[0], 2, 16, QLatin1Char('0')));
        const int length = p[1] | (p[2] << 8);
        if (length < 8 || length > MaxFrameLength)
            return Drop(Client, QStringLiteral("%1 frame of %2 bytes")
                                    .arg(length < 8 ? QStringLiteral("malformed")
                                                    : QStringLiteral("oversized"))
                                    .arg(length));
        if (Client.Input.size() - used < 3 + length)
            break;
        const QByteArray message = Client.Input.mid(used + 3, length);
        used += 3 + length;
        if (!HandleMessage(Client, message))
            return; // the client is gone
    }
    Client.Input.remove(0, used);
}

void TLineSimulator::Send(TClient& Client, const QByteArray& Message) {
    QByteArray frame;
    frame.reserve(Message.size() + 3);
    frame += char(FrameType);
    Add16(frame, uint16_t(Message.size()));
    frame += Message;
    Write(Client, frame);
}

void TLineSimulator::Write(TClient& Client, const QByteArray& Bytes) {
    Client.Output.push_back(Bytes);
    Client.OutputBytes += Bytes.size();
    if (!Flush(Client) && !FFlushTimer.isActive())
        FFlushTimer.start();
}

// Hands whole frames to the kernel while the peer's receive window has room
// for them and a margin; true when nothing is left.
bool TLineSimulator::Flush(TClient& Client) {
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

void TLineSimulator::FlushAll() {
    bool pending = false;
    for (auto& [socket, c] : FClients)
        pending = !Flush(*c) || pending;
    if (pending)
        FFlushTimer.start();
    if (FWaitingForDrain && !Congested()) {
        FWaitingForDrain = false;
        Pump();
    }
}

QByteArray TLineSimulator::Header(TClient& Client, uint16_t Length, uint8_t Command,
                                  uint8_t Subcommand, std::optional<uint16_t> MessageNumber) {
    QByteArray m;
    m.reserve(Length);
    Add16(m, Length);
    Add16(m, Client.ApplID);
    m += char(Command);
    m += char(Subcommand);
    Add16(m, MessageNumber ? *MessageNumber : ++Client.MessageNumber);
    return m;
}

void TLineSimulator::Record(const TClient& Client, uint16_t ApplID, const QByteArray& Message) {
    Q_UNUSED(Client);
    if (!FRecord.isOpen())
        return;
    FRecord.write(QByteArray::number(ApplID) + ' ' + MessageName(Message) + ' ' + Message.toHex() +
                  '\n');
    FRecord.flush();
}

uint16_t TLineSimulator::AllocateApplID() const {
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

bool TLineSimulator::HandleControl(TClient& Client, const QByteArray& m) {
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
        Record(Client, id, m);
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
        Write(Client, QByteArray(1, char(FrameType)) + char(reply.size()) + reply);
        if (id)
            Log(QStringLiteral("connection %1 registered as ApplID %2").arg(Client.Id).arg(id));
        if (id && FOptions.Start == TOptions::TStart::Now && !FStarted)
            StartPlayback();
        return true;
    }
    if (parameters == ControlRelease) {
        Record(Client, Client.ApplID, m);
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
        Write(Client, QByteArray(1, char(FrameType)) + char(0));
        return true;
    }
    if (parameters == ControlProfile) {
        Record(Client, Client.ApplID, m);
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
        Write(Client, QByteArray(1, char(FrameType)) + char(reply.size()) + reply);
        return true;
    }
    Drop(Client,
         QStringLiteral("unknown remote control message (parameter length %1)").arg(parameters));
    return false;
}

bool TLineSimulator::HandleMessage(TClient& Client, const QByteArray& m) {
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
    Record(Client, Client.ApplID, m);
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
            Header(Client, 0, platform::CapiCmdManufacturer, platform::CapiSubConf, number);
        Add32(conf, length >= 12 ? U32(m, 8) : 1);
        conf += length >= 16 ? m.mid(12, 4) : QByteArray("AVM!");
        Add32(conf, length >= 20 ? U32(m, 16) : 0);
        Add32(conf, length >= 24 ? U32(m, 20) : 0);
        QByteArray infoStruct;
        Add16(infoStruct, info);
        AddStruct(conf, infoStruct);
        FixLength(conf);
        Send(Client, conf);
        // A wait line counts the trace-on requests that come after it: not
        // the one that starts playback and leads to it.
        if (Client.Trace && FOptions.Start == TOptions::TStart::Trace && !FStarted)
            StartPlayback();
        else if (Client.Trace)
            Resume(TLineEvent::TKind::WaitTrace);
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
        QByteArray conf = Header(Client, 0, platform::CapiCmdListen, platform::CapiSubConf, number);
        Add32(conf, controller);
        Add16(conf, info);
        FixLength(conf);
        Send(Client, conf);
        if (info == InfoOk && Client.CipMask != 0 && FOptions.Start == TOptions::TStart::Listen &&
            !FStarted)
            StartPlayback();
        else if (info == InfoOk && Client.CipMask != 0)
            Resume(TLineEvent::TKind::WaitListen);
        return true;
    }

    if (command == platform::CapiCmdAlert && subcommand == platform::CapiSubReq) {
        const uint32_t plci = length >= 12 ? U32(m, 8) : 0;
        const uint16_t info = length < 12 ? InfoIllegalParameter
                              : Client.Offered.count(uint16_t(plci)) && plci <= 0xFFFF
                                  ? InfoOk
                                  : InfoIllegalIdentifier;
        QByteArray conf = Header(Client, 0, platform::CapiCmdAlert, platform::CapiSubConf, number);
        Add32(conf, plci);
        Add16(conf, info);
        FixLength(conf);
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

// --- playback --------------------------------------------------------------

void TLineSimulator::StartPlayback() {
    if (FStarted)
        return;
    FStarted = true;
    Log(QStringLiteral("playing %1 events").arg(FScenario.Events().size()));
    FIndex = 0;
    FBaseMs = 0;
    FClock.start();
    Pump();
}

void TLineSimulator::Resume(TLineEvent::TKind Reached) {
    if (FWaitingFor != Reached)
        return;
    FWaitingFor.reset();
    Log(QStringLiteral("playback goes on"));
    // The events after the wait keep their distance in time from it.
    FBaseMs = FIndex > 0 ? FScenario.Events()[FIndex - 1].AtMs : 0;
    FClock.start();
    QTimer::singleShot(0, this, &TLineSimulator::Pump);
}

bool TLineSimulator::OutputPending() const {
    for (const auto& [socket, c] : FClients)
        if (!c->Output.empty())
            return true;
    return false;
}

bool TLineSimulator::Congested() const {
    for (const auto& [socket, c] : FClients)
        if (c->OutputBytes > CongestionBytes)
            return true;
    return false;
}

void TLineSimulator::Pump() {
    if (!FStarted || FFinished || FWaitingForDrain || FWaitingFor || FDropping)
        return;
    const auto& events = FScenario.Events();
    int burst = 0;
    while (FIndex < events.size()) {
        const TLineEvent& e = events[FIndex];
        if (FOptions.Speed > 0) {
            const double due = double(e.AtMs - FBaseMs) / FOptions.Speed;
            const double now = double(FClock.nsecsElapsed()) / 1e6;
            if (due > now + 0.5) {
                FTimer.start(int(std::min(std::ceil(due - now), 3600e3)));
                return;
            }
        }
        if (Congested()) {
            FWaitingForDrain = true;
            return;
        }
        // A drop comes after everything sent before it has been handed to
        // the kernel, which delivers it ahead of the connection's end; an
        // application that does not read any more holds it up only so long.
        if (e.Kind == TLineEvent::TKind::Drop && OutputPending()) {
            if (!FDropHeld.isValid())
                FDropHeld.start();
            if (FDropHeld.elapsed() < MaxDropHoldMs) {
                FWaitingForDrain = true;
                return;
            }
        }
        if (e.Kind == TLineEvent::TKind::Drop) {
            FDropHeld.invalidate();
            // Playback may run inside an application's message (the one
            // that switched the trace on): the connections are closed from
            // the event loop, and playback goes on after that.
            ++FIndex;
            FDropping = true;
            QTimer::singleShot(0, this, [this, refuseMs = e.RefuseMs] {
                DropAll(refuseMs);
                FDropping = false;
                Pump();
            });
            return;
        }
        Dispatch(e);
        ++FIndex;
        if (e.Kind == TLineEvent::TKind::WaitTrace || e.Kind == TLineEvent::TKind::WaitListen) {
            FWaitingFor = e.Kind;
            Log(e.Kind == TLineEvent::TKind::WaitTrace
                    ? QStringLiteral("playback waits for an application to switch the trace on")
                    : QStringLiteral("playback waits for an application to listen"));
            return;
        }
        if (++burst >= EventsPerTurn && FIndex < events.size()) {
            QTimer::singleShot(0, this, &TLineSimulator::Pump);
            return;
        }
    }
    if (FOptions.Loop && !events.empty()) {
        // One round takes at least a second, so that a scenario without
        // pauses (or --speed 0) does not keep the processor busy for ever.
        const qint64 rest = std::max<qint64>(0, MinimumRoundMs - FClock.elapsed());
        FIndex = 0;
        QTimer::singleShot(int(rest), this, [this] {
            FBaseMs = 0;
            FClock.start();
            Pump();
        });
        return;
    }
    FFinished = true;
    FILE* status = FOptions.StatusToStderr ? stderr : stdout;
    std::fputs("linesim: scenario finished\n", status);
    std::fflush(status);
}

void TLineSimulator::ObserverReady() {
    if (FOptions.Start == TOptions::TStart::Trace && !FStarted)
        StartPlayback();
    else
        Resume(TLineEvent::TKind::WaitTrace);
}

void TLineSimulator::Dispatch(const TLineEvent& e) {
    if (OnEvent)
        OnEvent(e);
    switch (e.Kind) {
    case TLineEvent::TKind::Trace:
        for (auto& [socket, c] : FClients) {
            if (!c->ApplID || !c->Trace)
                continue;
            // MANUFACTURER_IND: controller 1, "AVM!", class 0, function 1,
            // then the record as a structure.
            QByteArray ind = Header(*c, 0, platform::CapiCmdManufacturer, platform::CapiSubInd);
            Add32(ind, 1);
            ind += "AVM!";
            Add32(ind, 0);
            Add32(ind, 1);
            AddStruct(ind, e.Record);
            FixLength(ind);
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
            QByteArray ind = Header(*c, 0, platform::CapiCmdConnect, platform::CapiSubInd);
            Add32(ind, e.Plci);
            Add16(ind, e.Cip);
            AddStruct(ind, e.CalledNumber);
            AddStruct(ind, e.CallingNumber);
            // Called and calling subaddress, BC, LLC, HLC, additional info,
            // second calling party number: all empty.
            for (int i = 0; i < 7; ++i)
                AddStruct(ind, {});
            FixLength(ind);
            Send(*c, ind);
            c->Offered.insert(e.Plci);
        }
        break;
    case TLineEvent::TKind::DisconnectInd:
        for (auto& [socket, c] : FClients) {
            if (!c->ApplID || !c->Offered.erase(e.Plci))
                continue;
            QByteArray ind = Header(*c, 0, platform::CapiCmdDisconnect, platform::CapiSubInd);
            Add32(ind, e.Plci);
            Add16(ind, e.Reason);
            FixLength(ind);
            Send(*c, ind);
            c->AwaitingResponse.insert(e.Plci);
        }
        break;
    case TLineEvent::TKind::Drop:      // Pump drops the connections
    case TLineEvent::TKind::WaitTrace: // Pump holds playback
    case TLineEvent::TKind::WaitListen:
        break;
    }
}

// Closes every application's connection, as a controller that restarts
// does; with RefuseMs, new connections are refused for that long (real
// time, whatever the speed).
void TLineSimulator::DropAll(int64_t RefuseMs) {
    std::vector<TClient*> clients;
    for (auto& [socket, c] : FClients)
        clients.push_back(c.get());
    Log(QStringLiteral("dropping %1 connection(s)").arg(clients.size()));
    if (OnDrop)
        OnDrop(RefuseMs);
    for (TClient* c : clients) {
        c->Socket->disconnect(this);
        c->Socket->abort();
        Forget(*c);
    }
    if (RefuseMs <= 0 || !FServer->isListening())
        return;
    FServer->close();
    Log(QStringLiteral("refusing connections for %1 ms").arg(RefuseMs));
    QTimer::singleShot(std::chrono::milliseconds(RefuseMs), this, &TLineSimulator::ListenAgain);
}

void TLineSimulator::ListenAgain() {
    if (FServer->isListening())
        return;
    if (!FServer->listen(FOptions.Address, FPort)) {
        Log(QStringLiteral("cannot listen again on %1:%2: %3")
                .arg(FOptions.Address.toString())
                .arg(FPort)
                .arg(FServer->errorString()));
        QCoreApplication::exit(1);
        return;
    }
    Log(QStringLiteral("accepting connections again"));
}

} // namespace linesim
