#include "CallRegistry.h"

#include "CallCore.h"
#include "D3Access.h"
#include "Exception.h"
#include "Q931.h"
#include "TextBytes.h"

#include <QTimer>

struct TCallRegistry::TCall : std::enable_shared_from_this<TCall> {
    int32_t CallReference = 0;
    bool Incoming = true;
    TCallSide Side = TCallSide::Unknown;
    int32_t Line = 0;
    QString OwnNumber;
    QString OwnName;
    QString RemoteNumber;
    QString RemoteName;
    QDateTime Start;
    QDateTime ConnectedAt;
    QDateTime End;
    std::optional<int32_t> Cause;
    std::optional<uint32_t> EndUnits;
    std::optional<uint32_t> DuringUnits;
    bool Ended = false;
    bool CutOff = false;
    bool Released = false;
    std::unique_ptr<QTimer> ReleaseTimer;
};

TCallRegistry::TCallRegistry(const TMonitorConfig* Config, std::function<QString()> Source,
                             QObject* AOwner)
    : QObject(AOwner), FConfig(Config), FSource(std::move(Source)) {}

TCallRegistry::~TCallRegistry() = default;

QByteArray ShownNumber(const QByteArray& Number, bool Text) {
    return Text ? EscapeControlBytes(Number) : EscapeNumber(Number);
}

QString TCallRegistry::Escaped(const QByteArray& Number) const {
    return QString::fromLocal8Bit(ShownNumber(Number, FTextNumbers));
}

// A number without a name is shown as the number it is, like the number
// columns; a name as the tables gave it.
QString TCallRegistry::NameText(const QByteArray& Name, const QByteArray& Number) const {
    return Name == Number ? Escaped(Number) : QString::fromLocal8Bit(Name);
}

TCallRegistry::TCall* TCallRegistry::Find(int32_t CallReference, TCallSide Side) {
    const auto found = FByReference.constFind(CallReference);
    if (found == FByReference.cend())
        return nullptr;
    const QList<TCall*>& calls = *found;
    TCall* ended = nullptr;
    for (qsizetype i = calls.size() - 1; i >= 0; --i) {
        TCall* call = calls[i];
        if (Side != TCallSide::Unknown && call->Side != TCallSide::Unknown && call->Side != Side)
            continue;
        if (!call->Ended)
            return call;
        if (!ended)
            ended = call;
    }
    return ended;
}

void TCallRegistry::Begin(int32_t CallReference, bool Incoming, int32_t LineNumber,
                          const QByteArray& OwnNumber, const QByteArray& RemoteNumber,
                          TCallSide Side, const QByteArray& OwnName, const QByteArray& RemoteName) {
    if (TCall* old = Find(CallReference, Side)) {
        if (!old->Ended)
            return; // the same SETUP seen again
        // The reference is in use again: the old call's was released.
        Release(*old);
    }
    if (FGoing >= MaxOpenCalls)
        CutOffOldest();
    auto call = std::make_shared<TCall>();
    call->CallReference = CallReference;
    call->Incoming = Incoming;
    call->Side = Side;
    call->Line = LineNumber;
    call->OwnNumber = Escaped(OwnNumber);
    call->RemoteNumber = Escaped(RemoteNumber);
    call->OwnName = NameText(OwnName, OwnNumber);
    call->RemoteName = RemoteNumber.isEmpty() ? QString() : NameText(RemoteName, RemoteNumber);
    call->Start = TCallCore::Now();
    FCalls.append(call);
    FByReference[CallReference].append(call.get());
    ++FGoing;
    const TJournalRow row = RowOf(*call);
    if (Incoming)
        emit IncomingCallSeen(row);
    Publish(Incoming ? TCallEvent::Ring : TCallEvent::Call, *call, row);
}

void TCallRegistry::Publish(TCallEvent::TKind Kind, const TCall& Call, const TJournalRow& Row) {
    TCallEvent event;
    event.Kind = Kind;
    event.CallReference = Call.CallReference;
    event.Side = Call.Side;
    event.Row = Row;
    emit CallEventMade(event);
}

void TCallRegistry::Connected(int32_t CallReference, TCallSide Side) {
    TCall* call = Find(CallReference, Side);
    if (call && !call->Ended && !call->ConnectedAt.isValid()) {
        call->ConnectedAt = TCallCore::Now();
        Publish(TCallEvent::Connect, *call, RowOf(*call));
    }
}

void TCallRegistry::Charged(int32_t CallReference, uint32_t Units, bool AtEnd, TCallSide Side) {
    TCall* call = Find(CallReference, Side);
    if (!call)
        return;
    // Each announcement carries the count so far (AOC-D) or the call's total
    // (AOC-E): the last one stands, a repeated AOC-E is not added up.
    (AtEnd ? call->EndUnits : call->DuringUnits) = Units;
    Publish(TCallEvent::Charge, *call, RowOf(*call));
    if (call->Ended && call->ReleaseTimer && call->ReleaseTimer->isActive())
        WaitForRelease(*call); // something came after the clearing message
    else if (call->Ended)
        emit WaitingChanged();
}

void TCallRegistry::Disconnected(int32_t CallReference, int32_t Cause, TCallSide Side) {
    TCall* call = Find(CallReference, Side);
    if (!call)
        return;
    if (!call->Ended)
        MarkEnded(*call, Cause, false);
    if (!FClearingMessages)
        Release(*call);
    else if (!call->ReleaseTimer || !call->ReleaseTimer->isActive())
        WaitForRelease(*call);
}

// The source gave the call up (too many calls open): its end will never be
// seen, and nothing more comes for it.
void TCallRegistry::CutOff(int32_t CallReference, TCallSide Side) {
    TCall* call = Find(CallReference, Side);
    if (!call || call->Ended)
        return;
    MarkEnded(*call, 0, true);
    Release(*call);
}

void TCallRegistry::Clearing(int32_t CallReference, bool NetworkAllocated, uint8_t MessageType,
                             int32_t Cause) {
    TCall* call = Find(CallReference, NetworkAllocated ? TCallSide::Network : TCallSide::User);
    if (!call)
        return;
    if (!call->Ended)
        MarkEnded(*call, Cause, false);
    else if (!call->Cause && Cause != 0)
        call->Cause = Cause; // written with the row that waits, below
    if (MessageType == q931::ReleaseComplete)
        Release(*call);
    else
        WaitForRelease(*call);
}

void TCallRegistry::LinkLost() {
    // Calls still going were cut off; those that ended will see no release.
    const QList<std::shared_ptr<TCall>> calls = FCalls;
    for (const std::shared_ptr<TCall>& call : calls) {
        if (call->Released)
            continue;
        if (!call->Ended)
            MarkEnded(*call, 0, true);
        Release(*call);
    }
}

// The oldest call still going makes room for one more.
void TCallRegistry::CutOffOldest() {
    std::shared_ptr<TCall> oldest;
    for (const std::shared_ptr<TCall>& call : FCalls) {
        if (!call->Ended) {
            oldest = call;
            break;
        }
    }
    if (!oldest)
        return;
    emit DebugLine(QStringLiteral("Journal: more than %1 calls at once; the oldest (call "
                                  "reference %2) is written as cut off")
                       .arg(MaxOpenCalls)
                       .arg(oldest->CallReference));
    MarkEnded(*oldest, 0, true);
    Release(*oldest);
}

void TCallRegistry::MarkEnded(TCall& Call, int32_t Cause, bool CutOff) {
    Call.Ended = true;
    Call.CutOff = CutOff;
    Call.End = TCallCore::Now();
    if (Cause != 0)
        Call.Cause = Cause;
    --FGoing;
    FEnded.append(Call.shared_from_this());
    // Beyond the bound the oldest does not wait for its release any longer
    // (it is not released yet: released calls at the front have left).
    if (FEnded.size() > MaxEndedCalls && FEnded.first().get() != &Call)
        Release(*FEnded.first());
}

void TCallRegistry::WaitForRelease(TCall& Call) {
    if (!Call.ReleaseTimer) {
        Call.ReleaseTimer = std::make_unique<QTimer>();
        Call.ReleaseTimer->setSingleShot(true);
        TCall* call = &Call;
        connect(Call.ReleaseTimer.get(), &QTimer::timeout, this, [this, call] { Release(*call); });
    }
    Call.ReleaseTimer->start(FReleaseWait);
    emit WaitingChanged();
}

// A released call is found no more.
void TCallRegistry::Forget(TCall& Call) {
    const auto found = FByReference.find(Call.CallReference);
    if (found == FByReference.end())
        return;
    found->removeOne(&Call);
    if (found->isEmpty())
        FByReference.erase(found);
}

void TCallRegistry::Release(TCall& Call) {
    if (Call.Released)
        return;
    if (!Call.Ended)
        MarkEnded(Call, 0, false);
    Call.Released = true;
    Forget(Call);
    if (Call.ReleaseTimer)
        Call.ReleaseTimer->stop();
    EmitReleased();
}

// Writes the rows of the released calls at the front of the end order.
void TCallRegistry::EmitReleased() {
    while (!FEnded.isEmpty() && FEnded.first()->Released) {
        const std::shared_ptr<TCall> call = FEnded.takeFirst();
        FCalls.removeOne(call);
        const TJournalRow row = RowOf(*call);
        // The timer may be the sender: it goes with the call, later.
        if (call->ReleaseTimer)
            call->ReleaseTimer.release()->deleteLater();
        emit CallFinished(row);
        Publish(TCallEvent::End, *call, row);
    }
    emit WaitingChanged();
}

QList<TJournalRow> TCallRegistry::WaitingRows() const {
    QList<TJournalRow> rows;
    rows.reserve(FEnded.size());
    for (const std::shared_ptr<TCall>& call : FEnded)
        rows.append(RowOf(*call));
    return rows;
}

TJournalRow TCallRegistry::RowOf(const TCall& Call) const {
    TJournalRow row;
    row.Start = Call.Start;
    row.End = Call.End;
    row.Incoming = Call.Incoming;
    row.Line = Call.Line;
    row.OwnNumber = Call.OwnNumber;
    row.OwnName = Call.OwnName;
    row.RemoteNumber = Call.RemoteNumber;
    row.RemoteName = Call.RemoteName;
    const bool connected = Call.ConnectedAt.isValid();
    if (Call.Ended) {
        row.Result = journal::ResultOf(Call.Incoming, connected, Call.Cause, Call.CutOff);
        if (connected)
            row.ConnectedSeconds = std::max<int64_t>(0, Call.ConnectedAt.secsTo(Call.End));
    }
    row.Units = Call.EndUnits ? Call.EndUnits : Call.DuringUnits;
    if (FConfig) {
        row.ChargeFactor = FConfig->ChargeFactor;
        row.Currency = FConfig->ChargeType;
    }
    row.Cause = Call.Cause;
    if (Call.Cause)
        row.CauseText = QString::fromLocal8Bit(TD3Access::CauseToText(*Call.Cause));
    row.Source = FSource ? FSource() : QString();
    return row;
}
