#include "CallClient.h"

namespace sources {

TCallClient::TCallClient(QObject* AOwner, const QString& Host, quint16 Port, int FirstBackoffMs,
                         int LimitBackoffMs, QByteArray DebugName)
    : QObject(AOwner), FLink(new TLineLink(this, Host, Port, FirstBackoffMs, LimitBackoffMs)),
      FDebugName(std::move(DebugName)) {
    FLink->SetOnLine([this](const QByteArray& Line, bool Cut) { HandleLine(Line, Cut); });
    FLink->SetOnGone([this] { Forget(); });
    FLink->SetOnLink([this](TLinkEvent Event) {
        if (FOnLinkEvent)
            FOnLinkEvent(this, Event);
    });
}

void TCallClient::Debug(const QByteArray& Text) {
    if (FOnDebugLine)
        FOnDebugLine(this, ReceiptTime() + ' ' + FDebugName + ": " + Text);
}

void TCallClient::TellIncoming(int32_t Reference, const QByteArray& Called,
                               const QByteArray& Calling) {
    if (FOnIncomingCall)
        FOnIncomingCall(this, Reference, Called, Calling);
}

void TCallClient::TellOutgoing(int32_t Reference, const QByteArray& Called,
                               const QByteArray& Calling) {
    if (FOnOutgoingCall)
        FOnOutgoingCall(this, Reference, Called, Calling);
}

void TCallClient::TellConnect(int32_t Reference) {
    if (FOnConnect)
        FOnConnect(this, Reference);
}

void TCallClient::TellEnded(int32_t Reference) {
    if (FOnCallEnded)
        FOnCallEnded(this, Reference);
}

void TCallClient::TellCutOff(int32_t Reference) {
    if (FOnCallCutOff)
        FOnCallCutOff(this, Reference);
    else
        TellEnded(Reference);
}

} // namespace sources
