#include "platform/signals.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>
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

// Written by the handler, read by the watcher thread. A handler may only do
// async-signal-safe work, so it just records which signal came.
int gSignalPipe[2] = {-1, -1};

extern "C" void onShutdownSignal(int signal) {
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(signal);
  // A full pipe means a signal is already waiting to be handled: dropping
  // this one is what a queue of capacity one does.
  [[maybe_unused]] ssize_t n = ::write(gSignalPipe[1], &byte, 1);
  errno = saved;
}

}  // namespace

void blockShutdownSignals() {
  const sigset_t set = shutdownSignals();
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void watchShutdownSignals(std::function<void(const std::string& name)> onSignal) {
  if (gSignalPipe[0] < 0 && ::pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  // The read end blocks; the handler's write end must never block.
  ::fcntl(gSignalPipe[0], F_SETFL, ::fcntl(gSignalPipe[0], F_GETFL) & ~O_NONBLOCK);

  // A handler, not sigwait: the signal may land on any thread of the
  // process, including threads started before this subscription, and each
  // of them must lead to the same orderly stop instead of the default exit.
  struct sigaction action {};
  action.sa_handler = onShutdownSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);

  std::thread([onSignal = std::move(onSignal)] {
    unsigned char byte = 0;
    while (::read(gSignalPipe[0], &byte, 1) != 1) {
      if (errno != EINTR) return;
    }
    onSignal(byte == SIGINT ? "interrupt" : "terminated");
  }).detach();

  // Signals that arrived while blocked are delivered now, to the handler.
  const sigset_t set = shutdownSignals();
  ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

}  // namespace tovira::platform
