#pragma once

// The line's other outputs besides CAPI, fed with the events linesim plays:
// a pcap LINUX_LAPD capture of the D channel (as dahdi_pcap writes one) and
// a router's call-monitor text service (as routers serve on port 1012).
// A drop of the line ends both for a moment, as the CAPI connections.

#include "LapdCaptureWriter.h"
#include "Scenario.h"

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

class QTcpServer;
class QTcpSocket;

namespace linesim {

// Writes every D-channel message as a LAPD frame, flushed per frame, to a
// file, a named pipe or standard output ("-"). A named pipe is waited for
// until a reader opens it; a reader that goes away is waited for again. A
// regular file is written from its start at each opening, so a drop
// truncates it (its reader opens it again).
class TCaptureOutput : public QObject {
    Q_OBJECT
public:
    TCaptureOutput(QString Path, QObject* Parent = nullptr);
    ~TCaptureOutput() override;

    // Called each time a reader can take the capture from its start.
    std::function<void()> OnReady;

    void Start();
    void Event(const TLineEvent& Event);
    // Closes the capture, as a line that drops; a named pipe or file is
    // opened again after RefuseMs (at least MinReopenMs).
    void Drop(int64_t RefuseMs);
    static constexpr int64_t MinReopenMs = 500;

private:
    void TryOpen();
    bool Write(const QByteArray& Bytes);
    void Close();

    QString FPath;
    int FFd = -1;
    bool FStdout = false;
    TLapdCaptureWriter FWriter;
    QTimer FRetry;
};

// Serves the call monitor's lines, derived from the D-channel messages of
// the calls played: RING or CALL at the SETUP, CONNECT at the first CONNECT,
// DISCONNECT at the first clearing message; ids are the smallest free.
class TCallMonitorOutput : public QObject {
    Q_OBJECT
public:
    TCallMonitorOutput(QHostAddress Address, quint16 Port, QObject* Parent = nullptr);

    // Each time a client connects.
    std::function<void()> OnReady;

    bool Start(QString& Error);
    quint16 Port() const;
    void Event(const TLineEvent& Event);
    void Drop(int64_t RefuseMs);

    // The lines a record gives (for tests of the derivation), with Time as
    // the time field.
    std::vector<QByteArray> LinesFor(const QByteArray& Record, const QByteArray& Time);

private:
    struct TCall {
        int Id = 0;
        bool Incoming = false;
        bool Connected = false;
        QByteArray Remote;
        qint64 ConnectedAtMs = 0;
    };

    QHostAddress FAddress;
    quint16 FPort;
    QTcpServer* FServer = nullptr;
    std::vector<QTcpSocket*> FClients;
    // Call reference value and whether the network allocated it -> call.
    std::map<std::pair<int, bool>, TCall> FCalls;
};

} // namespace linesim
