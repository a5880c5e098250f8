#pragma once

#include "Scenario.h"

#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QObject>
#include <QTimer>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>

class QTcpServer;
class QTcpSocket;

// The virtual line's CAPI side: a TCP server that speaks CAPI the way
// libcapi20's "fritzbox" remote driver does. Every frame is 0x80, a 16-bit
// little-endian length and one CAPI message. Registration and release are
// messages with command 0x20 whose parameter length sits at offset 10 (9 =
// register, 3 = release, 5 = get profile) and are answered with a two-byte
// header (type, length) and a message; everything else uses the 3-byte
// frame both ways. One TCP connection carries one application.
//
// libcapi20 reads a frame's 3-byte header with a single read() and takes a
// short read for a broken frame, so a frame must never be split where the
// application could catch up with it. linesim therefore hands the kernel
// whole frames only, and only while the application's receive window has
// ample room; otherwise it keeps them and tries again a moment later.
namespace linesim {

struct TOptions {
    QHostAddress Address = QHostAddress::LocalHost;
    quint16 Port = 5031;
    double Speed = 1.0; // 0 = no pauses at all
    bool Loop = false;
    QString RecordPath;
    enum class TStart { Trace, Listen, Now } Start = TStart::Trace;
    // The status lines go to standard error (standard output carries a
    // capture).
    bool StatusToStderr = false;
};

class TLineSimulator : public QObject {
    Q_OBJECT
public:
    TLineSimulator(TScenario Scenario, TOptions Options, QObject* Parent = nullptr);
    ~TLineSimulator() override;

    // Opens the record file and starts listening; false with Error set on failure.
    bool Start(QString& Error);
    QHostAddress ListenAddress() const;
    quint16 ListenPort() const;

    // Other outputs of the line (a capture, a call monitor): each event as
    // it is played, and each drop of the connections.
    std::function<void(const TLineEvent& Event)> OnEvent;
    std::function<void(int64_t RefuseMs)> OnDrop;
    // A reader of another output is ready for the line's messages: counts as
    // an application that switches the trace on (starts or resumes playback).
    void ObserverReady();

    // Largest frame accepted from an application: the library's send buffer.
    static constexpr int MaxFrameLength = 128 + 2048;

private:
    struct TClient {
        int Id = 0;
        QTcpSocket* Socket = nullptr;
        QByteArray Input;
        uint16_t ApplID = 0;
        bool Trace = false;
        uint32_t CipMask = 0;
        uint32_t CipMask2 = 0;
        uint16_t MessageNumber = 0;
        std::set<uint16_t> Offered;          // PLCIs offered and not yet ended
        std::set<uint16_t> AwaitingResponse; // DISCONNECT_IND without DISCONNECT_RESP
        std::deque<QByteArray> Output;       // whole frames not yet handed to the kernel
        qint64 OutputBytes = 0;
    };

    void OnNewConnection();
    void OnReadyRead(TClient& Client);
    void Write(TClient& Client, const QByteArray& Bytes);
    bool Flush(TClient& Client);
    void FlushAll();
    void Drop(TClient& Client, const QString& Why);
    void Forget(TClient& Client);
    bool HandleMessage(TClient& Client, const QByteArray& Message);
    bool HandleControl(TClient& Client, const QByteArray& Message);
    void Record(const TClient& Client, uint16_t ApplID, const QByteArray& Message);
    void Send(TClient& Client, const QByteArray& Message);
    QByteArray Header(TClient& Client, uint16_t Length, uint8_t Command, uint8_t Subcommand,
                      std::optional<uint16_t> MessageNumber = std::nullopt);
    uint16_t AllocateApplID() const;

    void StartPlayback();
    void Pump();
    bool Congested() const;
    bool OutputPending() const;
    void Dispatch(const TLineEvent& Event);
    void DropAll(int64_t RefuseMs);
    void ListenAgain();
    void Resume(TLineEvent::TKind Reached);
    void Log(const QString& Line) const;

    TScenario FScenario;
    TOptions FOptions;
    QTcpServer* FServer = nullptr;
    QFile FRecord;
    std::map<QTcpSocket*, std::unique_ptr<TClient>> FClients;
    int FNextClientId = 1;

    bool FStarted = false;
    bool FFinished = false;
    bool FWaitingForDrain = false;
    bool FDropping = false;  // a drop is on its way from the event loop
    QElapsedTimer FDropHeld; // since when a drop waits for output to leave
    // A wait line holds playback until an application switches the trace
    // on (WaitTrace) or listens (WaitListen); none while playing.
    std::optional<TLineEvent::TKind> FWaitingFor;
    size_t FIndex = 0;
    // Scenario time at which FClock was last started (0, or a wait's time).
    int64_t FBaseMs = 0;
    QElapsedTimer FClock;
    // The port served on, kept while a drop refuses new connections.
    quint16 FPort = 0;
    QTimer FTimer;
    QTimer FFlushTimer;
};

} // namespace linesim
