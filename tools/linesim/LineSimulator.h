#pragma once

#include "LineServer.h"
#include "Scenario.h"
#include "ScenarioPlayer.h"

#include <QHostAddress>
#include <QString>

#include <functional>

// The virtual line: the CAPI server (LineServer.h) that applications connect
// to over TCP, and the player (ScenarioPlayer.h) that plays a scenario on it.
namespace linesim {

struct TOptions {
    QHostAddress Address = QHostAddress::LocalHost;
    quint16 Port = 5031;
    double Speed = 1.0; // 0 = no pauses at all
    bool Loop = false;
    QString RecordPath;
    using TStart = TPlaybackStart;
    TStart Start = TStart::Trace;
    // The status lines go to standard error (standard output carries a
    // capture).
    bool StatusToStderr = false;
};

class TLineSimulator {
public:
    TLineSimulator(TScenario Scenario, const TOptions& Options);

    // Opens the record file and starts listening; false with Error set on failure.
    bool Start(QString& Error);
    QHostAddress ListenAddress() const { return FServer.ListenAddress(); }
    quint16 ListenPort() const { return FServer.ListenPort(); }

    // Other outputs of the line (a capture, a call monitor): each event as
    // it is played, and each drop of the connections.
    std::function<void(const TLineEvent& Event)> OnEvent;
    std::function<void(int64_t RefuseMs)> OnDrop;
    // A reader of another output is ready for the line's messages: counts as
    // an application that switches the trace on (starts or resumes playback).
    void ObserverReady() { FPlayer.ObserverReady(); }

private:
    TLineServer FServer;
    TScenarioPlayer FPlayer;
};

} // namespace linesim
