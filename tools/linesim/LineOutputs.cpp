#include "LineOutputs.h"

#include "Q931.h"

#include <QDateTime>
#include <QTcpServer>
#include <QTcpSocket>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>

namespace linesim {

namespace {

// A line on standard error (named apart from linesim::Log of LineServer.h).
void OutputLog(const QString& Line) {
    std::fprintf(stderr, "linesim: %s\n", qPrintable(Line));
}

uint64_t NowMicroseconds() {
    return uint64_t(QDateTime::currentMSecsSinceEpoch()) * 1000;
}

// The digits of a called (0x70) or calling (0x6C) party number element:
// octet 3 is type and plan; for a calling number without bit 8 set in
// octet 3, octet 3a (presentation) follows; the digits are the rest.
QByteArray NumberOf(const QByteArray& Record, uint8_t Identifier, qsizetype ElementsStart) {
    qsizetype i = ElementsStart;
    QByteArray number;
    while (i < Record.size()) {
        const auto id = uint8_t(Record[i]);
        if (id & 0x80) {
            ++i;
            continue;
        }
        if (i + 1 >= Record.size())
            break;
        const qsizetype length = uint8_t(Record[i + 1]);
        const qsizetype end = std::min(Record.size(), i + 2 + length);
        if (id == Identifier && i + 2 < end) {
            qsizetype digits = i + 3;
            if (Identifier == 0x6C && !(uint8_t(Record[i + 2]) & 0x80))
                ++digits;
            number = digits < end ? Record.mid(digits, end - digits) : QByteArray();
        }
        i = end;
    }
    return number;
}

} // namespace

// ---------------------------------------------------------------------------

TCaptureOutput::TCaptureOutput(QString Path, QObject* Parent)
    : QObject(Parent), FPath(std::move(Path)) {
    // A reader that goes away must not end linesim.
    ::signal(SIGPIPE, SIG_IGN);
    FRetry.setInterval(100);
    connect(&FRetry, &QTimer::timeout, this, &TCaptureOutput::TryOpen);
}

TCaptureOutput::~TCaptureOutput() {
    if (!FStdout)
        Close();
}

void TCaptureOutput::Start() {
    FStdout = FPath == QLatin1String("-");
    TryOpen();
}

void TCaptureOutput::TryOpen() {
    if (FFd >= 0)
        return;
    if (FStdout) {
        FFd = STDOUT_FILENO;
    } else {
        const QByteArray path = FPath.toLocal8Bit();
        struct stat status {};
        const bool fifo = ::stat(path.constData(), &status) == 0 && S_ISFIFO(status.st_mode);
        // A named pipe opens only once a reader has it open.
        FFd = fifo ? ::open(path.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)
                   : ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (FFd < 0) {
            if (fifo && errno == ENXIO) {
                if (!FRetry.isActive())
                    FRetry.start();
                return;
            }
            OutputLog(QStringLiteral("cannot write the capture to %1: %2")
                          .arg(FPath, QString::fromLocal8Bit(std::strerror(errno))));
            return;
        }
        if (fifo)
            (void)::fcntl(FFd, F_SETFL, 0); // frames are written whole, waiting if need be
    }
    FRetry.stop();
    if (!Write(TLapdCaptureWriter::FileHeader()))
        return;
    OutputLog(QStringLiteral("capture reader ready"));
    if (OnReady)
        OnReady();
}

bool TCaptureOutput::Write(const QByteArray& Bytes) {
    qsizetype done = 0;
    while (FFd >= 0 && done < Bytes.size()) {
        const ssize_t n = ::write(FFd, Bytes.constData() + done, size_t(Bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            OutputLog(QStringLiteral("capture reader gone"));
            Close();
            if (!FStdout)
                FRetry.start();
            return false;
        }
        done += n;
    }
    return FFd >= 0;
}

void TCaptureOutput::Close() {
    if (FFd >= 0 && FFd != STDOUT_FILENO)
        ::close(FFd);
    FFd = -1;
}

void TCaptureOutput::Event(const TLineEvent& Event) {
    if (Event.Kind != TLineEvent::TKind::Trace || FFd < 0)
        return;
    const QByteArray frame = FWriter.Frame(Event.Record, NowMicroseconds());
    if (!frame.isEmpty())
        (void)Write(frame);
}

void TCaptureOutput::Drop(int64_t RefuseMs) {
    if (FStdout)
        return; // standard output cannot be opened again
    Close();
    // The reader sees the end of the pipe only while it has no writer: it
    // opens again after the refusal, and never at once.
    QTimer::singleShot(int(std::clamp<int64_t>(RefuseMs, MinReopenMs, 3'600'000)), this,
                       &TCaptureOutput::TryOpen);
}

// ---------------------------------------------------------------------------

TCallMonitorOutput::TCallMonitorOutput(QHostAddress Address, quint16 Port, QObject* Parent)
    : QObject(Parent), FAddress(std::move(Address)), FPort(Port) {}

bool TCallMonitorOutput::Start(QString& Error) {
    FServer = new QTcpServer(this);
    connect(FServer, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = FServer->nextPendingConnection()) {
            FClients.push_back(socket);
            connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
                std::erase(FClients, socket);
                socket->deleteLater();
            });
            OutputLog(QStringLiteral("call monitor client connected"));
            if (OnReady)
                OnReady();
        }
    });
    if (!FServer->listen(FAddress, FPort)) {
        Error = QStringLiteral("cannot serve the call monitor on %1:%2: %3")
                    .arg(FAddress.toString())
                    .arg(FPort)
                    .arg(FServer->errorString());
        return false;
    }
    FPort = FServer->serverPort();
    return true;
}

quint16 TCallMonitorOutput::Port() const {
    return FPort;
}

std::vector<QByteArray> TCallMonitorOutput::LinesFor(const QByteArray& Record,
                                                     const QByteArray& Time) {
    std::vector<QByteArray> lines;
    // Link level, direction, protocol discriminator, call reference length,
    // call reference (flag 0x80: sent to the side that allocated it), type.
    if (Record.size() < 5)
        return lines;
    const bool fromNetwork = uint8_t(Record[1]) == 1;
    const qsizetype crLength = uint8_t(Record[3]);
    if (crLength < 1 || Record.size() < 5 + crLength)
        return lines;
    const auto crOctet = uint8_t(Record[4]);
    const int value = crOctet & 0x7F;
    const bool toOrigin = crOctet & 0x80;
    const bool networkAllocated = toOrigin ? !fromNetwork : fromNetwork;
    const auto type = uint8_t(Record[4 + crLength]);
    const qsizetype elements = 5 + crLength;
    const auto key = std::make_pair(value, networkAllocated);
    const auto found = FCalls.find(key);
    switch (type) {
    case q931::Setup: {
        if (found != FCalls.end())
            return lines;
        std::set<int> used;
        for (const auto& [k, call] : FCalls)
            used.insert(call.Id);
        int id = 0;
        while (used.count(id))
            ++id;
        TCall call;
        call.Id = id;
        call.Incoming = fromNetwork;
        const QByteArray called = NumberOf(Record, 0x70, elements);
        const QByteArray calling = NumberOf(Record, 0x6C, elements);
        call.Remote = call.Incoming ? calling : called;
        FCalls[key] = call;
        const QByteArray idText = QByteArray::number(id);
        if (call.Incoming)
            lines.push_back(Time + ";RING;" + idText + ";" + calling + ";" + called + ";SIP0;");
        else
            lines.push_back(Time + ";CALL;" + idText + ";0;" + calling + ";" + called + ";SIP0;");
        break;
    }
    case q931::Connect:
        if (found == FCalls.end() || found->second.Connected)
            return lines;
        found->second.Connected = true;
        found->second.ConnectedAtMs = QDateTime::currentMSecsSinceEpoch();
        lines.push_back(Time + ";CONNECT;" + QByteArray::number(found->second.Id) + ";0;" +
                        found->second.Remote + ";");
        break;
    case q931::Disconnect:
    case q931::Release:
    case q931::ReleaseComplete: {
        if (found == FCalls.end())
            return lines;
        const qint64 seconds =
            found->second.Connected
                ? (QDateTime::currentMSecsSinceEpoch() - found->second.ConnectedAtMs) / 1000
                : 0;
        lines.push_back(Time + ";DISCONNECT;" + QByteArray::number(found->second.Id) + ";" +
                        QByteArray::number(seconds) + ";");
        FCalls.erase(found);
        break;
    }
    default:
        break;
    }
    return lines;
}

void TCallMonitorOutput::Event(const TLineEvent& Event) {
    if (Event.Kind != TLineEvent::TKind::Trace)
        return;
    const QByteArray time =
        QDateTime::currentDateTime().toString(QStringLiteral("dd.MM.yy hh:mm:ss")).toLatin1();
    for (const QByteArray& line : LinesFor(Event.Record, time))
        for (QTcpSocket* client : FClients)
            client->write(line + "\n");
}

void TCallMonitorOutput::Drop(int64_t RefuseMs) {
    const std::vector<QTcpSocket*> clients = FClients;
    FClients.clear();
    for (QTcpSocket* client : clients) {
        client->disconnect(this);
        client->abort();
        client->deleteLater();
    }
    FCalls.clear();
    if (RefuseMs <= 0 || !FServer->isListening())
        return;
    FServer->close();
    QTimer::singleShot(std::chrono::milliseconds(RefuseMs), this, [this] {
        if (!FServer->isListening() && !FServer->listen(FAddress, FPort))
            OutputLog(QStringLiteral("cannot serve the call monitor again: %1")
                          .arg(FServer->errorString()));
    });
}

} // namespace linesim
