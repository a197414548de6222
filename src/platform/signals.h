#pragma once

#include <functional>
#include <string>

namespace tovira::platform {

// Blocks SIGINT and SIGTERM in the calling thread (and the threads it starts
// afterwards): they stay pending until watchShutdownSignals subscribes.
void blockShutdownSignals();

// Subscribes to SIGINT and SIGTERM: from now on either signal, whichever
// thread receives it, calls `onSignal` once (on a thread of its own) with the
// signal's name ("interrupt" or "terminated") instead of ending the process;
// later signals do nothing. Signals left pending by blockShutdownSignals in
// the calling thread are delivered at once. Before the subscription the
// signals keep their default action.
void watchShutdownSignals(std::function<void(const std::string& name)> onSignal);

}  // namespace tovira::platform
