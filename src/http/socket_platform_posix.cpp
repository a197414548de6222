#include "http/socket_platform.h"

#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>

#include <cerrno>
#include <ctime>

namespace tovira::http {

SocketOption listenerAddressOption() { return {SOL_SOCKET, SO_REUSEADDR}; }

// sendfile(2) has no MSG_NOSIGNAL: SIGPIPE is held back in this thread for the
// duration of the call and a SIGPIPE that the call raised is taken away again.
struct SigpipeGuard::State {
  sigset_t set;
  sigset_t old;
  bool wasPending = false;
};

SigpipeGuard::SigpipeGuard() : state_(std::make_unique<State>()) {
  sigemptyset(&state_->set);
  sigaddset(&state_->set, SIGPIPE);
  sigset_t pending;
  sigemptyset(&pending);
  sigpending(&pending);
  state_->wasPending = sigismember(&pending, SIGPIPE) == 1;
  pthread_sigmask(SIG_BLOCK, &state_->set, &state_->old);
}

SigpipeGuard::~SigpipeGuard() {
  if (!state_->wasPending) {
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    if (sigismember(&pending, SIGPIPE) == 1) {
      timespec zero{};
      while (sigtimedwait(&state_->set, nullptr, &zero) < 0 && errno == EINTR) {
      }
    }
  }
  pthread_sigmask(SIG_SETMASK, &state_->old, nullptr);
}

}  // namespace tovira::http
