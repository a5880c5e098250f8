#pragma once

// SIGTERM, SIGINT and SIGHUP end the running QCoreApplication's main loop
// (quit()), the way a quit message ends a message loop. Call once, on the
// main thread, after the application object exists.
namespace platform {

void QuitOnTerminationSignals();

} // namespace platform
