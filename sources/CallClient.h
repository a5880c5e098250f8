#pragma once

// What a source that takes calls from a server's text lines (a router's call
// monitor, an NCID server) shares: the owner's callbacks, one per kind of
// call event, and the link (TLineLink) its lines come over. The source reads
// the lines (HandleLine), forgets its open calls when the link goes (Forget)
// and tells the calls through the protected helpers.
//
// Every call has a reference of the source's own, from its first line to its
// end; the owner finds the call by it.

#include "LineLink.h"
#include "SourceLink.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>

namespace sources {

class TCallClient : public QObject {
    Q_OBJECT
public:
    using TOnCall =
        std::function<void(QObject* Sender, int32_t CallReference, const QByteArray& CalledNumber,
                           const QByteArray& CallingNumber)>;
    using TOnCallReference = std::function<void(QObject* Sender, int32_t CallReference)>;

    static constexpr int ConnectTimeoutMs = TLineLink::ConnectTimeoutMs;
    static constexpr int HeldUpMs = TLineLink::HeldUpMs;

    void SetOnIncomingCall(TOnCall Value) { FOnIncomingCall = std::move(Value); }
    void SetOnOutgoingCall(TOnCall Value) { FOnOutgoingCall = std::move(Value); }
    void SetOnConnect(TOnCallReference Value) { FOnConnect = std::move(Value); }
    // The call has ended; its cause is not known.
    void SetOnCallEnded(TOnCallReference Value) { FOnCallEnded = std::move(Value); }
    // The call was cut off: too many calls were open, its end was not seen
    // (OnCallEnded when this is not set).
    void SetOnCallCutOff(TOnCallReference Value) { FOnCallCutOff = std::move(Value); }
    void SetOnLinkEvent(TOnLinkEvent Value) { FOnLinkEvent = std::move(Value); }
    void SetOnDebugLine(TOnDebugLine Value) { FOnDebugLine = std::move(Value); }

    void Start() { FLink->Start(); }
    // Handles received bytes as if they came from the server (for tests of
    // the line handling without a socket).
    void Receive(QByteArrayView Bytes) { FLink->Receive(Bytes); }

protected:
    // DebugName: how the debug screen names the source ("Call monitor").
    TCallClient(QObject* AOwner, const QString& Host, quint16 Port, int FirstBackoffMs,
                int LimitBackoffMs, QByteArray DebugName);

    // A line received (Cut: cut off at TLineSplitter::MaxLineLength).
    virtual void HandleLine(const QByteArray& Line, bool Cut) = 0;
    // The link went: the open calls are gone with it (the core closes the
    // calls that were busy).
    virtual void Forget() = 0;
    // The connection has shown itself the server it should be.
    void Up() { FLink->Up(); }

    // A line for the debug screen, with the time of receipt and the name.
    void Debug(const QByteArray& Text);
    void TellIncoming(int32_t Reference, const QByteArray& Called, const QByteArray& Calling);
    void TellOutgoing(int32_t Reference, const QByteArray& Called, const QByteArray& Calling);
    void TellConnect(int32_t Reference);
    void TellEnded(int32_t Reference);
    void TellCutOff(int32_t Reference);

private:
    TLineLink* FLink;
    QByteArray FDebugName;
    TOnCall FOnIncomingCall;
    TOnCall FOnOutgoingCall;
    TOnCallReference FOnConnect;
    TOnCallReference FOnCallEnded;
    TOnCallReference FOnCallCutOff;
    TOnLinkEvent FOnLinkEvent;
    TOnDebugLine FOnDebugLine;
};

} // namespace sources
