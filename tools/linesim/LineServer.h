#pragma once

#include "Scenario.h"

#include <QFile>
#include <QHostAddress>
#include <QObject>
#include <QTimer>

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>

class QTcpServer;
class QTcpSocket;

// The virtual line's CAPI side: a TCP server that speaks CAPI the way
// libcapi20's "fritzbox" remote driver does (CapiFraming.h), answers the
// applications' requests and hands them the line events it is given.
//
// libcapi20 reads a frame's 3-byte header with a single read() and takes a
// short read for a broken frame, so a frame must never be split where the
// application could catch up with it. The server therefore hands the kernel
// whole frames only, and only while the application's receive window has
// ample room; otherwise it keeps them and tries again a moment later.
namespace linesim {

// One line of the server's log, on standard error.
void Log(const QString& Line);

class TLineServer : public QObject {
    Q_OBJECT
public:
    TLineServer(QHostAddress Address, quint16 Port, QString RecordPath, QObject* Parent = nullptr);
    ~TLineServer() override;

    // Opens the record file and starts listening; false with Error set on failure.
    bool Start(QString& Error);
    QHostAddress ListenAddress() const;
    quint16 ListenPort() const;

    // Hands a line event to the applications it concerns: a trace record to
    // those with the trace on, a call to those listening for its service,
    // the end of a call to those it was offered to.
    void Dispatch(const TLineEvent& Event);
    // Closes every application's connection, as a controller that restarts
    // does; with RefuseMs, new connections are refused for that long (real
    // time).
    void DropAll(int64_t RefuseMs);
    // An application has this much unsent data that more would only pile up.
    bool Congested() const;
    // Some frame has not been handed to the kernel yet.
    bool OutputPending() const;

signals:
    // An application registered; it switched the trace on; it listens for
    // calls (a CIP mask other than 0). Emitted after the confirmation is on
    // its way, from inside the handling of the application's message.
    void Registered();
    void TraceSwitchedOn();
    void Listening();
    // Output left for the kernel, or an application went away with its own:
    // the congestion may be over.
    void OutputMoved();
    void ApplicationGone();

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
    void Record(uint16_t ApplID, const QByteArray& Message);
    void Send(TClient& Client, const QByteArray& Message);
    QByteArray Header(TClient& Client, uint8_t Command, uint8_t Subcommand,
                      std::optional<uint16_t> MessageNumber = std::nullopt);
    uint16_t AllocateApplID() const;
    void ListenAgain();

    QHostAddress FAddress;
    QString FRecordPath;
    QTcpServer* FServer = nullptr;
    QFile FRecord;
    std::map<QTcpSocket*, std::unique_ptr<TClient>> FClients;
    int FNextClientId = 1;
    // The port served on, kept while a drop refuses new connections.
    quint16 FPort = 0;
    QTimer FFlushTimer;
};

} // namespace linesim
