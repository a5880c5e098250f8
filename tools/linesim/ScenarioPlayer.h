#pragma once

#include "Scenario.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <functional>
#include <optional>

// Plays a scenario's events on the line at their times (scaled by the
// speed), holds at a wait line until an application does what it waits for,
// pauses while an application cannot take more, and closes the connections
// at a drop. It starts when an application switches the trace on, when one
// listens, or as soon as one registers, as it is told.
namespace linesim {

class TLineServer;

enum class TPlaybackStart { Trace, Listen, Now };

class TScenarioPlayer : public QObject {
    Q_OBJECT
public:
    // Speed 0 plays without pauses; Loop starts over at the end.
    TScenarioPlayer(TScenario Scenario, TLineServer& Server, double Speed, bool Loop,
                    TPlaybackStart StartOn, QObject* Parent = nullptr);

    // Call once the server listens: with TPlaybackStart::Now, playback
    // begins from the event loop.
    void Arm();

    // A reader of another output is ready for the line's messages: counts as
    // an application that switches the trace on.
    void ObserverReady() { OnTraceSwitchedOn(); }
    // Each event as it is played, and each drop, for the other outputs.
    std::function<void(const TLineEvent& Event)> OnEvent;
    std::function<void(int64_t RefuseMs)> OnDrop;
    // The status lines go to standard error instead of standard output.
    bool StatusToStderr = false;

private:
    void OnRegistered();
    void OnTraceSwitchedOn();
    void OnListening();
    void OnOutputMoved();
    void OnApplicationGone();

    void StartPlayback();
    void Pump();
    void Resume(TLineEvent::TKind Reached);

    TScenario FScenario;
    TLineServer& FServer;
    double FSpeed;
    bool FLoop;
    TPlaybackStart FStartOn;

    bool FStarted = false;
    bool FFinished = false;
    bool FWaitingForDrain = false;
    bool FDropping = false;  // a drop is on its way from the event loop
    QElapsedTimer FDropHeld; // since when a drop waits for output to leave
    // A wait line holds playback until an application switches the trace
    // on (WaitTrace) or listens (WaitListen); none while playing.
    std::optional<TLineEvent::TKind> FWaitingFor;
    size_t FIndex = 0;
    // Scenario time at which FClock was last started (0, or a wait's time).
    int64_t FBaseMs = 0;
    QElapsedTimer FClock;
    QTimer FTimer;
};

} // namespace linesim
