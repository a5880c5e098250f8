#pragma once

// The engine's calls served to NCID clients (Network Caller ID, NCID API
// Feature Sets 1 and 2): a TCP server that greets each client, sends it the
// call log and then a line for every call event (see NcidLines.h).
//
// At connect a client gets
//   200 Server: vigilon (Vigilon) <version>
//   210 API 1.5 Feature Set 1 2
// then HelloWaitMs for its HELLO: lines, then the call log (the last
// MaxLogCalls calls of the journal file, CIDLOG:/OUTLOG: and ENDLOG: lines,
// then "250 End of call log"; "251 Call log not sent" without a journal or
// after "HELLO: CMD: no_log", "252 Call log empty", "253 No call log"), and
// "300 End of connection startup". Events of that time follow the startup.
//
// What a client may send: HELLO: lines during its startup and blank lines
// (the API's keep-alive); everything else is passed over, a line longer than
// MaxClientLine dropped. Nothing a client sends changes what the server does
// for the others.
//
// Bounds: at most MaxClients at a time (one more is closed at once); a
// client whose output waiting in our memory would exceed MaxOutput beyond
// what is left of its startup is dropped, so a client that does not read
// costs at most that and never holds up the others. Input is read at most
// MaxClientLine bytes beyond a line at a time.
//
// How it lives: on the engine's thread; nothing here waits.

#include "CallEvent.h"

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

class QTcpServer;
class QTcpSocket;

class TNcidServer : public QObject {
    Q_OBJECT
public:
    static constexpr int MaxClients = 32;
    static constexpr qint64 MaxOutput = 64 * 1024;
    static constexpr qsizetype MaxClientLine = 1024;
    static constexpr int MaxLogCalls = 500;
    static constexpr int HelloWaitMs = 200;

    // The journal file for the call log; empty: no log is sent. Asked at
    // each connect (so the journal may write what waits first).
    using TCallLogFile = std::function<QString()>;
    using TOnDebugLine = std::function<void(const QByteArray& Line)>;

    explicit TNcidServer(QObject* AOwner = nullptr);
    ~TNcidServer() override;

    // Starts listening; false with Why when the address cannot be bound.
    bool Listen(const QHostAddress& Address, quint16 Port, QString& Why);
    // The port listened on (the one chosen for port 0).
    quint16 Port() const;
    QHostAddress Address() const;

    void SetCallLogFile(TCallLogFile Value) { FCallLogFile = std::move(Value); }
    void SetOnDebugLine(TOnDebugLine Value) { FOnDebugLine = std::move(Value); }

    // An event of the engine: its lines to every client.
    void Publish(const TCallEvent& Event);

    // The clients connected now (for tests).
    int Clients() const { return int(FClients.size()); }
    // The bytes waiting in our memory for all clients (for tests and the
    // benchmark).
    qint64 BytesWaiting() const;

private:
    struct TClient;
    void Accept();
    void StartupDone(TClient& Client);
    void Read(TClient& Client);
    void ClientLine(TClient& Client, const QByteArray& Line);
    // Queues Line (without its end); false when the client was over its bound.
    bool Send(TClient& Client, const QByteArray& Line);
    void Drop(TClient* Client, const QByteArray& Why);
    TClient* Find(QTcpSocket* Socket);
    void Debug(const QByteArray& Text);

    QTcpServer* FServer = nullptr;
    std::vector<std::unique_ptr<TClient>> FClients;
    TCallLogFile FCallLogFile;
    TOnDebugLine FOnDebugLine;
};
