#include "CallSource.h"

#include "CallMonitorSource.h"
#include "CapiAddOn.h"
#include "CaptureSource.h"
#include "NcidSource.h"

namespace {

template <class TComponent> class TSource : public ICallSource {
public:
    explicit TSource(TComponent* Component) : FComponent(Component) {}
    ~TSource() override { delete FComponent; }
    QObject* Component() const override { return FComponent; }
    bool Connected() const override { return true; }

protected:
    TComponent* FComponent;
};

// The CAPI add-on: trace records; its link as a link event.
class TCapiSource final : public TSource<TAVMCapiAddOn> {
public:
    using TSource::TSource;
    bool Connected() const override { return FComponent->Connected(); }
};

// The debug lines and link events of a capture or a client, as events.
template <class TComponent>
void HandOverLinkAndLines(TComponent* Component, const ICallSource::TOnEvent& OnEvent) {
    Component->SetOnLinkEvent([OnEvent](QObject*, sources::TLinkEvent Event) {
        TSourceEvent event;
        event.Kind = TSourceEvent::Link;
        event.LinkEvent = Event;
        OnEvent(event);
    });
    Component->SetOnDebugLine([OnEvent](QObject*, const QByteArray& Line) {
        TSourceEvent event;
        event.Kind = TSourceEvent::DebugLine;
        event.Data = Line;
        OnEvent(event);
    });
}

// A client of calls (a router's call monitor, an NCID server): an incoming
// call's reference is the network's, an outgoing one's ours; later events
// find the call by its reference.
void HandOverCalls(sources::TCallClient* Component, const ICallSource::TOnEvent& OnEvent) {
    const auto call = [OnEvent](TSourceEvent::TKind Kind, TCallSide Side) {
        return [OnEvent, Kind, Side](QObject*, int32_t Reference, const QByteArray& Called,
                                     const QByteArray& Calling) {
            TSourceEvent event;
            event.Kind = Kind;
            event.CallReference = Reference;
            event.Side = Side;
            event.CalledNumber = Called;
            event.CallingNumber = Calling;
            OnEvent(event);
        };
    };
    const auto ofCall = [OnEvent](TSourceEvent::TKind Kind) {
        return [OnEvent, Kind](QObject*, int32_t Reference) {
            TSourceEvent event;
            event.Kind = Kind;
            event.CallReference = Reference;
            OnEvent(event);
        };
    };
    Component->SetOnIncomingCall(call(TSourceEvent::IncomingCall, TCallSide::Network));
    Component->SetOnOutgoingCall(call(TSourceEvent::OutgoingCall, TCallSide::User));
    Component->SetOnConnect(ofCall(TSourceEvent::Connect));
    Component->SetOnCallEnded(ofCall(TSourceEvent::CallEnded));
    Component->SetOnCallCutOff(ofCall(TSourceEvent::CallCutOff));
    HandOverLinkAndLines(Component, OnEvent);
}

quint16 PortOr(int32_t Port, quint16 Default) {
    return Port > 0 && Port <= 65535 ? quint16(Port) : Default;
}

} // namespace

sources::TLinkEvent CapiLinkEvent(bool Connected, bool NeverConnected) {
    if (Connected)
        return sources::TLinkEvent::Restored;
    return NeverConnected ? sources::TLinkEvent::StartFailed : sources::TLinkEvent::Lost;
}

std::unique_ptr<ICallSource> MakeCallSource(const TCallSourceSetup& Setup, QObject* Owner,
                                            ICallSource::TOnEvent OnEvent) {
    const auto record = [OnEvent](QObject*, const QByteArray& D3Data) {
        TSourceEvent event;
        event.Kind = TSourceEvent::TraceRecord;
        event.Data = D3Data;
        OnEvent(event);
    };
    const TSourceSettings& settings = Setup.Settings;
    switch (settings.EffectiveKind()) {
    case TSourceSettings::Capi: {
        auto* addOn = Setup.CapiDriver ? new TAVMCapiAddOn(Owner, Setup.CapiDriver)
                                       : new TAVMCapiAddOn(Owner);
        addOn->setObjectName(QStringLiteral("AVMCapiAddOn"));
        addOn->SetOnD3Message(record);
        addOn->SetOnLinkState([OnEvent, addOn](QObject*, bool Connected) {
            TSourceEvent event;
            event.Kind = TSourceEvent::Link;
            event.LinkEvent = CapiLinkEvent(Connected, addOn->NeverConnected());
            OnEvent(event);
        });
        return std::make_unique<TCapiSource>(addOn);
    }
    case TSourceSettings::Capture: {
        auto* capture =
            new sources::TCaptureSource(Owner, Setup.CaptureFile, settings.CaptureCommand);
        capture->setObjectName(QStringLiteral("CaptureSource"));
        capture->SetOnD3Message(record);
        HandOverLinkAndLines(capture, OnEvent);
        capture->Start();
        return std::make_unique<TSource<sources::TCaptureSource>>(capture);
    }
    case TSourceSettings::CallMonitor: {
        auto* monitor = new sources::TCallMonitorSource(
            Owner, settings.CallMonitorHost,
            PortOr(settings.CallMonitorPort, sources::TCallMonitorSource::DefaultPort));
        monitor->setObjectName(QStringLiteral("CallMonitorSource"));
        HandOverCalls(monitor, OnEvent);
        monitor->Start();
        return std::make_unique<TSource<sources::TCallMonitorSource>>(monitor);
    }
    case TSourceSettings::Ncid: {
        auto* ncid = new sources::TNcidSource(
            Owner, settings.NcidHost, PortOr(settings.NcidPort, sources::TNcidSource::DefaultPort));
        ncid->setObjectName(QStringLiteral("NcidSource"));
        HandOverCalls(ncid, OnEvent);
        ncid->Start();
        return std::make_unique<TSource<sources::TNcidSource>>(ncid);
    }
    }
    return nullptr;
}
