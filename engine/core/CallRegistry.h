#pragma once

// The registry of calls: every call from the moment it is seen to the
// release of its call reference. The call core owns it and tells it every
// call event; the two lines show the calls it holds, and the journal's rows
// and the engine's call events are made from it. Each number of a call is
// looked up in the name tables once, by the core, and kept here with it.
//
// How it lives: on the engine's thread, in the call core. A call is known by
// its call reference and the side that allocated it; an event that does not
// say the side (or a call whose side was not said) goes to the call with that
// reference that is still going, else to the one that ended last. A call ends at its first clearing
// message (DISCONNECT, RELEASE, RELEASE COMPLETE) or when the link is lost ("cut off"); its row is
// finished when the reference is released: at RELEASE COMPLETE, or when nothing more came for
// ReleaseWait after a DISCONNECT or RELEASE, so that the charge units the network sends with the
// release count. A source without clearing messages (the call monitor) finishes a call at its end.
// Rows leave in the order the calls ended: a call released early waits for those that ended before
// it.
//
// What a source sends is bounded: at most MaxOpenCalls calls are going at once (when one more
// begins, the oldest is ended as "cut off", said on the debug screen) and at most MaxEndedCalls
// wait for their release (beyond that the oldest is written at once, without its release). A call
// is found through an index by call reference, so a flood of calls costs the same per call.

#include "CallEvent.h"
#include "ConfigRead.h"
#include "D3Access.h"
#include "JournalRow.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class QTimer;

// A number as the lines, the logs and the journal show it: only what a
// number holds, every other byte as \xNN; or, where the source gives text in
// its place (an NCID server's line names, OUT-OF-AREA), that text with its
// control bytes escaped.
QByteArray ShownNumber(const QByteArray& Number, bool Text);

class TCallRegistry : public QObject {
    Q_OBJECT
public:
    static constexpr int DefaultReleaseWait = 4000;
    static constexpr qsizetype MaxOpenCalls = 64;
    static constexpr qsizetype MaxEndedCalls = 64;

    // Config: the settings the amount is worked out with; Source: the
    // source's name.
    TCallRegistry(const TMonitorConfig* Config, std::function<QString()> Source,
                  QObject* AOwner = nullptr);
    ~TCallRegistry() override;

    void SetReleaseWait(int Milliseconds) { FReleaseWait = Milliseconds; }
    // Whether the source sends clearing messages (the D channel does, the
    // call monitor does not).
    void SetClearingMessages(bool Value) { FClearingMessages = Value; }
    // Whether the source gives text where a number stands (ShownNumber).
    void SetTextNumbers(bool Value) { FTextNumbers = Value; }

    // The call events.
    // Side: the side that chose the call reference, when the source knows it.
    // A call seen, with the names its numbers were looked up with: each name
    // as the tables gave it (the number itself when it has none).
    void Begin(int32_t CallReference, bool Incoming, int32_t LineNumber,
               const QByteArray& OwnNumber, const QByteArray& RemoteNumber, TCallSide Side,
               const QByteArray& OwnName, const QByteArray& RemoteName);
    void Connected(int32_t CallReference, TCallSide Side = TCallSide::Unknown);
    void Disconnected(int32_t CallReference, int32_t Cause, TCallSide Side = TCallSide::Unknown);
    void Charged(int32_t CallReference, uint32_t Units, bool AtEnd,
                 TCallSide Side = TCallSide::Unknown);
    void Clearing(int32_t CallReference, bool NetworkAllocated, uint8_t MessageType, int32_t Cause);
    void CutOff(int32_t CallReference, TCallSide Side = TCallSide::Unknown);
    void LinkLost();
    // The end of the run: every call gets its row now, as when the link is
    // lost (calls still going are cut off, those that ended see no release).
    void FinishAll() { LinkLost(); }

    // Calls seen and not yet written.
    qsizetype OpenCalls() const { return FCalls.size(); }
    // The rows of the calls that ended and wait (for their release, or for a
    // call that ended before them), in the order they will be written.
    QList<TJournalRow> WaitingRows() const;

signals:
    // An incoming call as it is seen (the fields known so far).
    void IncomingCallSeen(const TJournalRow& Row);
    // A call's row is complete.
    void CallFinished(const TJournalRow& Row);
    // Every change of a call as an event (Ring, Call, Connect, Charge, End),
    // after the signals above.
    void CallEventMade(const TCallEvent& Event);
    // WaitingRows changed (a call began to wait, its fields changed while it
    // waits, or rows left).
    void WaitingChanged();
    // For the debug screen: one line of text.
    void DebugLine(const QString& Line);

private:
    struct TCall;
    TCall* Find(int32_t CallReference, TCallSide Side);
    void Forget(TCall& Call);
    void CutOffOldest();
    void MarkEnded(TCall& Call, int32_t Cause, bool CutOff);
    void WaitForRelease(TCall& Call);
    void Release(TCall& Call);
    void EmitReleased();
    TJournalRow RowOf(const TCall& Call) const;
    void Publish(TCallEvent::TKind Kind, const TCall& Call, const TJournalRow& Row);
    QString Escaped(const QByteArray& Number) const;
    QString NameText(const QByteArray& Name, const QByteArray& Number) const;

    const TMonitorConfig* FConfig;
    std::function<QString()> FSource;
    int FReleaseWait = DefaultReleaseWait;
    bool FClearingMessages = true;
    bool FTextNumbers = false;
    // Every call not yet written, in the order it was seen (at most
    // MaxOpenCalls going and MaxEndedCalls ended).
    QList<std::shared_ptr<TCall>> FCalls;
    // Calls that ended, in the order they ended.
    QList<std::shared_ptr<TCall>> FEnded;
    // The calls not yet released by call reference, in the order they were
    // seen: a handful for each reference.
    QHash<int32_t, QList<TCall*>> FByReference;
    qsizetype FGoing = 0; // calls in FCalls that have not ended
};
