#include "ScenarioPlayer.h"

#include "LineServer.h"

#include <cmath>
#include <cstdio>

namespace linesim {
namespace {

// Events dispatched before the event loop gets a turn again.
constexpr int EventsPerTurn = 256;
// Shortest round of a looping scenario.
constexpr qint64 MinimumRoundMs = 1000;
// Longest a drop waits for what was sent before it to leave.
constexpr qint64 MaxDropHoldMs = 2000;

} // namespace

TScenarioPlayer::TScenarioPlayer(TScenario Scenario, TLineServer& Server, double Speed, bool Loop,
                                 TPlaybackStart StartOn, QObject* Parent)
    : QObject(Parent), FScenario(std::move(Scenario)), FServer(Server), FSpeed(Speed), FLoop(Loop),
      FStartOn(StartOn) {
    FTimer.setSingleShot(true);
    FTimer.setTimerType(Qt::PreciseTimer);
    connect(&FTimer, &QTimer::timeout, this, &TScenarioPlayer::Pump);
    connect(&Server, &TLineServer::Registered, this, &TScenarioPlayer::OnRegistered);
    connect(&Server, &TLineServer::TraceSwitchedOn, this, &TScenarioPlayer::OnTraceSwitchedOn);
    connect(&Server, &TLineServer::Listening, this, &TScenarioPlayer::OnListening);
    connect(&Server, &TLineServer::OutputMoved, this, &TScenarioPlayer::OnOutputMoved);
    connect(&Server, &TLineServer::ApplicationGone, this, &TScenarioPlayer::OnApplicationGone);
}

void TScenarioPlayer::Arm() {
    if (FStartOn == TPlaybackStart::Now)
        QTimer::singleShot(0, this, &TScenarioPlayer::StartPlayback);
}

void TScenarioPlayer::OnRegistered() {
    if (FStartOn == TPlaybackStart::Now && !FStarted)
        StartPlayback();
}

// A wait line counts the trace-on requests that come after it: not the one
// that starts playback and leads to it.
void TScenarioPlayer::OnTraceSwitchedOn() {
    if (FStartOn == TPlaybackStart::Trace && !FStarted)
        StartPlayback();
    else
        Resume(TLineEvent::TKind::WaitTrace);
}

void TScenarioPlayer::OnListening() {
    if (FStartOn == TPlaybackStart::Listen && !FStarted)
        StartPlayback();
    else
        Resume(TLineEvent::TKind::WaitListen);
}

void TScenarioPlayer::OnOutputMoved() {
    if (FWaitingForDrain && !FServer.Congested()) {
        FWaitingForDrain = false;
        Pump();
    }
}

void TScenarioPlayer::OnApplicationGone() {
    if (FWaitingForDrain && !FServer.Congested()) {
        FWaitingForDrain = false;
        QTimer::singleShot(0, this, &TScenarioPlayer::Pump);
    }
}

void TScenarioPlayer::StartPlayback() {
    if (FStarted)
        return;
    FStarted = true;
    Log(QStringLiteral("playing %1 events").arg(FScenario.Events().size()));
    FIndex = 0;
    FBaseMs = 0;
    FClock.start();
    Pump();
}

void TScenarioPlayer::Resume(TLineEvent::TKind Reached) {
    if (FWaitingFor != Reached)
        return;
    FWaitingFor.reset();
    Log(QStringLiteral("playback goes on"));
    // The events after the wait keep their distance in time from it.
    FBaseMs = FIndex > 0 ? FScenario.Events()[FIndex - 1].AtMs : 0;
    FClock.start();
    QTimer::singleShot(0, this, &TScenarioPlayer::Pump);
}

void TScenarioPlayer::Pump() {
    if (!FStarted || FFinished || FWaitingForDrain || FWaitingFor || FDropping)
        return;
    const auto& events = FScenario.Events();
    int burst = 0;
    while (FIndex < events.size()) {
        const TLineEvent& e = events[FIndex];
        if (FSpeed > 0) {
            const double due = double(e.AtMs - FBaseMs) / FSpeed;
            const double now = double(FClock.nsecsElapsed()) / 1e6;
            if (due > now + 0.5) {
                FTimer.start(int(std::min(std::ceil(due - now), 3600e3)));
                return;
            }
        }
        if (FServer.Congested()) {
            FWaitingForDrain = true;
            return;
        }
        // A drop comes after everything sent before it has been handed to
        // the kernel, which delivers it ahead of the connection's end; an
        // application that does not read any more holds it up only so long.
        if (e.Kind == TLineEvent::TKind::Drop && FServer.OutputPending()) {
            if (!FDropHeld.isValid())
                FDropHeld.start();
            if (FDropHeld.elapsed() < MaxDropHoldMs) {
                FWaitingForDrain = true;
                return;
            }
        }
        if (e.Kind == TLineEvent::TKind::Drop) {
            FDropHeld.invalidate();
            // Playback may run inside an application's message (the one
            // that switched the trace on): the connections are closed from
            // the event loop, and playback goes on after that.
            ++FIndex;
            FDropping = true;
            QTimer::singleShot(0, this, [this, refuseMs = e.RefuseMs] {
                if (OnDrop)
                    OnDrop(refuseMs);
                FServer.DropAll(refuseMs);
                FDropping = false;
                Pump();
            });
            return;
        }
        if (OnEvent)
            OnEvent(e);
        FServer.Dispatch(e);
        ++FIndex;
        if (e.Kind == TLineEvent::TKind::WaitTrace || e.Kind == TLineEvent::TKind::WaitListen) {
            FWaitingFor = e.Kind;
            Log(e.Kind == TLineEvent::TKind::WaitTrace
                    ? QStringLiteral("playback waits for an application to switch the trace on")
                    : QStringLiteral("playback waits for an application to listen"));
            return;
        }
        if (++burst >= EventsPerTurn && FIndex < events.size()) {
            QTimer::singleShot(0, this, &TScenarioPlayer::Pump);
            return;
        }
    }
    if (FLoop && !events.empty()) {
        // One round takes at least a second, so that a scenario without
        // pauses (or --speed 0) does not keep the processor busy for ever.
        const qint64 rest = std::max<qint64>(0, MinimumRoundMs - FClock.elapsed());
        FIndex = 0;
        QTimer::singleShot(int(rest), this, [this] {
            FBaseMs = 0;
            FClock.start();
            Pump();
        });
        return;
    }
    FFinished = true;
    FILE* status = StatusToStderr ? stderr : stdout;
    std::fputs("linesim: scenario finished\n", status);
    std::fflush(status);
}

} // namespace linesim
