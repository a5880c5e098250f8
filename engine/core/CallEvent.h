#pragma once

// One call event as the engine publishes it to every listener: the windows,
// vigilond and whatever else follows the calls. A value, copied to each
// listener (also across threads), that carries the call as it is known at
// that moment.

#include "D3Access.h"
#include "JournalRow.h"

#include <QMetaType>
#include <cstdint>

struct TCallEvent {
    enum TKind {
        Ring,        // an incoming call was seen
        Call,        // an outgoing call was seen
        Connect,     // the call is connected
        Charge,      // the network announced the call's charge units
        End,         // the call is over: Row is its journal row, Result set
        LinkLost,    // the source was lost: calls can no longer be followed
        LinkRestored // the source is back
    };
    TKind Kind = Ring;
    // The call: its reference and the side that chose it (Unknown where the
    // source does not know it). 0 and Unknown for the link events.
    int32_t CallReference = 0;
    TCallSide Side = TCallSide::Unknown;
    // What is known of the call so far, in the journal's fields (numbers and
    // names as the journal writes them). Start is when it was first seen;
    // Line is 0 for a call that found no free line. Source names the source
    // of the calls, for the link events too.
    TJournalRow Row;

    // An incoming call nobody answered.
    bool Missed() const {
        return Kind == End && Row.Result == QLatin1String(journal::ResultMissed);
    }
    // "ring", "call", "connect", "charge", "end", "link lost", "link restored".
    static const char* KindName(TKind Kind);
};

Q_DECLARE_METATYPE(TCallEvent)
