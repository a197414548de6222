#pragma once

#include <functional>
#include <string>

namespace tovira::platform {

// Blocks SIGINT and SIGTERM in the calling thread. Call it before any other
// thread starts, so every thread inherits the mask and only the watcher below
// receives the two signals. Until the watcher runs they stay pending.
void blockShutdownSignals();

// Starts a thread that waits for SIGINT or SIGTERM and calls `onSignal` once
// with the signal's name ("interrupt" or "terminated"). Blocks the two
// signals in the calling thread as well, since sigwait needs them blocked.
void watchShutdownSignals(std::function<void(const std::string& name)> onSignal);

}  // namespace tovira::platform
