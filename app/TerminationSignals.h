#pragma once

#include <QObject>

#include <functional>

class QSocketNotifier;

// SIGTERM, SIGINT and SIGHUP (shutdown, Ctrl-C, log-out) end the main loop,
// the way a quit message ends a message loop. The signal handler only writes
// the signal's number to a pipe; the main thread reads it from its event loop
// and calls OnSignal there. One watcher may exist at a time; its destruction
// gives the three signals their default action back.
namespace platform {

class TTerminationSignals : public QObject {
public:
    // OnSignal receives the signal's number; when empty, the watcher calls
    // QCoreApplication::quit().
    explicit TTerminationSignals(std::function<void(int Signal)> OnSignal = {},
                                 QObject* Parent = nullptr);
    ~TTerminationSignals() override;

private:
    void PipeReadable();

    std::function<void(int)> FOnSignal;
    QSocketNotifier* FNotifier = nullptr;
};

// Watches the three signals for the rest of the application's life (the
// watcher is owned by the application object).
void QuitOnTerminationSignals(std::function<void()> OnSignal = {});

} // namespace platform
