#include "platform/signals.h"

#include <pthread.h>
#include <cerrno>
#include <csignal>
#include <thread>

namespace tovira::platform {
namespace {

sigset_t shutdownSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

void blockShutdownSignals() {
  const sigset_t set = shutdownSignals();
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void watchShutdownSignals(std::function<void(const std::string& name)> onSignal) {
  // Block before the thread starts, so it inherits the mask and sigwait() is
  // never racing the default disposition, even if the caller forgot to.
  blockShutdownSignals();
  std::thread([onSignal = std::move(onSignal)] {
    const sigset_t set = shutdownSignals();
    int signal = 0;
    while (::sigwait(&set, &signal) != 0) {
    }
    onSignal(signal == SIGINT ? "interrupt" : "terminated");
  }).detach();
}

}  // namespace tovira::platform
