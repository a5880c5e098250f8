#pragma once

#include <functional>

// SIGTERM, SIGINT and SIGHUP end the main loop, the way a quit message ends
// a message loop: OnSignal runs on the main thread, from its event loop
// (default: QCoreApplication::quit()). Call once, on the main thread, after
// the application object exists.
namespace platform {

void QuitOnTerminationSignals(std::function<void()> OnSignal = {});

} // namespace platform
