#pragma once

#include "Q931.h"

#include <QByteArray>
#include <QDate>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

// A scenario drives the virtual line: raw trace records with their times,
// and whole calls in one line each that expand into the Q.931 exchange on
// the D channel and the call-control indications for listening
// applications. The text format is described in README.md beside this file.
namespace linesim {

struct TLineEvent {
    enum class TKind {
        Trace,         // a D-channel message for every application with the trace on
        ConnectInd,    // an incoming call offered to listening applications
        DisconnectInd, // the end of an offered call
        Drop,          // every application's connection closed by the line
        WaitTrace,     // playback holds until an application switches the trace on
        WaitListen     // playback holds until an application listens for calls
    };
    int64_t AtMs = 0; // from the start of the scenario
    TKind Kind = TKind::Trace;
    QByteArray Record;        // Trace: link level, direction, Q.931 message
    uint16_t Plci = 0;        // ConnectInd, DisconnectInd: PLCI (controller 1)
    uint16_t Cip = 0;         // ConnectInd: CIP value
    QByteArray CalledNumber;  // ConnectInd: CAPI struct content (type/plan + digits)
    QByteArray CallingNumber; // ConnectInd: CAPI struct content (type/plan, 3a + digits)
    uint16_t Reason = 0;      // DisconnectInd: 0x3400 + Q.931 cause
    int64_t RefuseMs = 0;     // Drop: real time after it without new connections
};

class TScenario {
public:
    // Parses and expands a scenario. On failure returns nothing and sets
    // Error to "NAME:LINE: what is wrong".
    static std::optional<TScenario> Parse(const QByteArray& Text, const QString& Name,
                                          QString& Error);

    // Events in the order of their time (stable for equal times).
    const std::vector<TLineEvent>& Events() const { return FEvents; }
    int64_t DurationMs() const { return FEvents.empty() ? 0 : FEvents.back().AtMs; }

private:
    std::vector<TLineEvent> FEvents;
};

// Q.931 building blocks, also used by tests. The message types are the
// decoder's.
namespace q931 {
using namespace ::q931;

// Facility element with an AOC-D (during the call, subtotal) or AOC-E (at
// the end) charging-unit invoke, ETS 300 182, two-octet invoke id.
QByteArray AocDFacility(uint16_t InvokeId, uint32_t Units);
QByteArray AocEFacility(uint16_t InvokeId, uint32_t Units);
} // namespace q931

} // namespace linesim
