#pragma once

// Every source of calls as the engine sees it: one interface that hands over
// one kind of event value. The CAPI controller's D-channel trace and a
// D-channel capture hand over trace records (the engine decodes them); a
// router's call monitor and an NCID server hand over calls, each event with
// the side that chose its call reference. All of them tell the state of
// their link and lines for the debug screen the same way.
//
// How it lives: made by the engine for the source the settings name
// (MakeCallSource), on the engine's thread; its component (the CAPI add-on,
// the capture, the call-monitor or NCID client) is a child of the owner given
// and goes with the source.

#include "D3Access.h"
#include "SourceLink.h"
#include "SourceSettings.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

class TAVMCapiAddOn;
namespace platform {
class ICapiDriver;
}

struct TSourceEvent {
    enum TKind {
        TraceRecord,  // Data: one D-channel trace record
        IncomingCall, // CallReference, Side, CalledNumber (ours), CallingNumber
        OutgoingCall, // CallReference, Side, CalledNumber, CallingNumber (ours)
        Connect,      // CallReference
        CallEnded,    // CallReference: ended, its cause not known
        CallCutOff,   // CallReference: given up by the source, its end not seen
        Link,         // LinkEvent
        DebugLine     // Data: a line for the debug screen
    };
    TKind Kind = TraceRecord;
    QByteArray Data;
    int32_t CallReference = 0;
    TCallSide Side = TCallSide::Unknown;
    QByteArray CalledNumber;
    QByteArray CallingNumber;
    sources::TLinkEvent LinkEvent = sources::TLinkEvent::Restored;
};

class ICallSource {
public:
    using TOnEvent = std::function<void(const TSourceEvent& Event)>;

    virtual ~ICallSource() = default;
    // Whether the link is up now (the CAPI add-on knows it at once).
    virtual bool Connected() const = 0;
    // The component at work: the CAPI add-on, or the capture, call-monitor
    // or NCID client.
    virtual QObject* Component() const = 0;
};

// What a source is made with.
struct TCallSourceSetup {
    TSourceSettings Settings;
    // The capture file with a relative name taken from the settings folder.
    QString CaptureFile;
    // CAPI driver of the trace add-on; none: the process's driver.
    std::shared_ptr<platform::ICapiDriver> CapiDriver;
};

// The CAPI add-on's link state as a link event: up, lost, or not there from
// the start (no link was lost then, and no call was followed).
sources::TLinkEvent CapiLinkEvent(bool Connected, bool NeverConnected);

// The source of Setup.Settings (its effective kind), started, handing its
// events to OnEvent.
std::unique_ptr<ICallSource> MakeCallSource(const TCallSourceSetup& Setup, QObject* Owner,
                                            ICallSource::TOnEvent OnEvent);
