/*
 * Ties a CAPI server to a scenario player that drives it, and arms playback only once the server
 * has started.
 */
#include "LineSimulator.h"

namespace linesim {

TLineSimulator::TLineSimulator(TScenario Scenario, const TOptions& Options)
    : FServer(Options.Address, Options.Port, Options.RecordPath),
      FPlayer(std::move(Scenario), FServer, Options.Speed, Options.Loop, Options.Start) {
    FPlayer.StatusToStderr = Options.StatusToStderr;
    // Looked up at each event, so a caller can set OnEvent after construction.
    FPlayer.OnEvent = [this](const TLineEvent& Event) {
        if (OnEvent)
            OnEvent(Event);
    };
    FPlayer.OnDrop = [this](int64_t RefuseMs) {
        if (OnDrop)
            OnDrop(RefuseMs);
    };
}

bool TLineSimulator::Start(QString& Error) {
    if (!FServer.Start(Error))
        return false;
    FPlayer.Arm();
    return true;
}

} // namespace linesim
