#pragma once

#include "LineList.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QObject>

#include <cstdint>
#include <functional>

// The call events of the decoder. Sender is always the TD3Access that raised
// the event; an unassigned (empty) event is not raised.
using TOnCall =
    std::function<void(QObject* Sender, int32_t CallReference, const QByteArray& CalledNumber,
                       const QByteArray& CallingNumber)>;
using TOnConnect = std::function<void(QObject* Sender, int32_t CallReference)>;
using TOnDisconnect = std::function<void(QObject* Sender, int32_t CallReference, int32_t Cause)>;
using TOnCharge =
    std::function<void(QObject* Sender, int32_t CallReference, uint32_t ChargedUnits)>;
// A clearing message of a call (DISCONNECT, RELEASE or RELEASE COMPLETE, in
// either direction): its call reference, whether the network allocated that
// reference (from the flag bit and the message direction), the message type
// and the cause value (0 when the message has none).
using TOnClearing = std::function<void(QObject* Sender, int32_t CallReference,
                                       bool NetworkAllocated, uint8_t MessageType, int32_t Cause)>;
using TOnTimeDate = std::function<void(QObject* Sender, uint8_t Year, uint8_t Month, uint8_t Day,
                                       uint8_t Hour, uint8_t Minute)>;

// The side that chose (allocated) a call reference. Bit 8 of the first call
// reference octet (the flag) is 0 in a message sent from the side that chose
// the value and 1 in a message sent to it; together with the record's
// direction it tells the side. A call is told apart by its call reference and
// this side: the network's call reference 1 and ours are two calls.
enum class TCallSide : uint8_t {
    Unknown, // no call reference, or a direction other than 1 or 2
    Network,
    User,
};

// The side that chose the call reference of a message with this direction
// (trace record octet 2: 1 sent by the network, 2 sent by the user side) and
// call reference flag.
constexpr TCallSide CallReferenceSide(uint8_t Direction, bool Flag) {
    if (Direction != 1 && Direction != 2)
        return TCallSide::Unknown;
    const bool sentByNetwork = Direction == 1;
    // Flag 0: the sender chose it; flag 1: the receiver did.
    return sentByNetwork != Flag ? TCallSide::Network : TCallSide::User;
}

// Whether a decoder keeps the text it writes as its history (TraceLines).
enum class TTraceHistory {
    Kept, // the monitor: the last TD3Access::MaxTraceLines lines stay readable
    None, // a tool that passes each line on as it comes: nothing is held
};

// One run of DecodeD3Message (D3Access.cpp).
namespace d3decoding {
class TD3Decoding;
}

// Decodes D-channel trace records: each record is one Q.931 (DSS1) layer-3
// message, preceded by the trace's link level and direction octets. Every
// record becomes a block of text lines (one field per line, ended by an empty
// line) in TraceLines, and at most a few call events.
//
// The decoder keeps no call state: each record is decoded on its own, and only
// the text history outlives it. All work happens on the calling thread; the
// events are raised synchronously before DecodeD3Message returns.
//
// A decoder made without history hands its lines only to the mirror. While it
// has no mirror either, no line has anywhere to go and none is built: a
// record is still read exactly as far, octet by octet, as its lines would
// read it, and raises the same events at the same points.
class TD3Access : public QObject {
    Q_OBJECT
public:
    // How many lines the history keeps: on a line that runs for months, or
    // under a flood, the oldest lines go (and are counted) for the newest.
    static constexpr qsizetype MaxTraceLines = 100'000;

    explicit TD3Access(QObject* AOwner, TTraceHistory History = TTraceHistory::Kept);
    ~TD3Access() override;

    // The last MaxTraceLines lines written, in order; never cleared, the
    // older ones dropped (TraceLines().Dropped() counts them). Always empty
    // for a decoder made without history.
    const TLineList& TraceLines() const { return FTraceLines; }

    // When set, every line is also handed to this sink after TraceLines got
    // it. Owned elsewhere; a viewer sets it back to nullptr before it goes.
    TLineSink* MirrorLines() const { return FMirrorLines; }
    void SetMirrorLines(TLineSink* Value) { FMirrorLines = Value; }

    const TOnCall& OnIncomingCall() const { return FOnIncomingCall; }
    void SetOnIncomingCall(TOnCall Value) { FOnIncomingCall = std::move(Value); }
    const TOnCall& OnOutgoingCall() const { return FOnOutgoingCall; }
    void SetOnOutgoingCall(TOnCall Value) { FOnOutgoingCall = std::move(Value); }
    const TOnConnect& OnConnect() const { return FOnConnect; }
    void SetOnConnect(TOnConnect Value) { FOnConnect = std::move(Value); }
    const TOnDisconnect& OnDisconnect() const { return FOnDisconnect; }
    void SetOnDisconnect(TOnDisconnect Value) { FOnDisconnect = std::move(Value); }
    const TOnCharge& OnAOCDCharge() const { return FOnAOCDCharge; }
    void SetOnAOCDCharge(TOnCharge Value) { FOnAOCDCharge = std::move(Value); }
    const TOnCharge& OnAOCECharge() const { return FOnAOCECharge; }
    void SetOnAOCECharge(TOnCharge Value) { FOnAOCECharge = std::move(Value); }
    const TOnClearing& OnClearing() const { return FOnClearing; }
    void SetOnClearing(TOnClearing Value) { FOnClearing = std::move(Value); }
    const TOnTimeDate& OnTimeDate() const { return FOnTimeDate; }
    void SetOnTimeDate(TOnTimeDate Value) { FOnTimeDate = std::move(Value); }

    // Decodes one trace record (any length, any bytes): writes its lines and
    // raises its events, in order. Reads nothing outside D3Data and raises no
    // error of its own. An exception thrown by an event handler is passed on
    // once the record is complete: its lines are all written and its other
    // events raised first.
    void DecodeD3Message(const QByteArray& D3Data);

    // Writes a line that did not come out of a record (a source of calls
    // reporting what it received or passed over) to the same history and
    // mirror as the decoder's own lines.
    void AddTraceLine(QByteArrayView Line) { AddLine(Line); }

    // The side that chose the call reference of the record being decoded,
    // for the event handlers: the call events pass the call reference alone,
    // and a handler that tells calls apart asks here. Unknown outside
    // DecodeD3Message and for a record without a call reference.
    TCallSide CallSide() const { return FCallSide; }

    // The text of a Q.931 cause value, or "Unknown (0xNN)" for a value
    // without one. Uses no state of the component.
    static QByteArray CauseToText(int32_t Cause);

private:
    friend class d3decoding::TD3Decoding;

    void AddLine(QByteArrayView Line);
    // Whether bit Bit (8 = most significant .. 1) of Octet is 1.
    static constexpr bool IsBitSet(uint8_t Octet, int Bit) {
        return Bit >= 1 && Bit <= 8 && (Octet >> (Bit - 1)) & 1;
    }
    // The value of the adjacent bits that Mask selects, shifted down to bit 1.
    static constexpr uint8_t GetBitField(uint8_t Octet, uint8_t Mask) {
        if (Mask == 0)
            return 0;
        int shift = 0;
        while (!((Mask >> shift) & 1))
            ++shift;
        return uint8_t((Octet & Mask) >> shift);
    }

    // Whether a line written now goes anywhere.
    bool WritesLines() const { return FKeepsHistory || FMirrorLines; }

    const bool FKeepsHistory;
    TLineList FTraceLines;
    TLineSink* FMirrorLines = nullptr;
    TOnCall FOnIncomingCall;
    TOnCall FOnOutgoingCall;
    TOnConnect FOnConnect;
    TOnDisconnect FOnDisconnect;
    TOnCharge FOnAOCDCharge;
    TOnCharge FOnAOCECharge;
    TOnClearing FOnClearing;
    TOnTimeDate FOnTimeDate;
    TCallSide FCallSide = TCallSide::Unknown;
};
