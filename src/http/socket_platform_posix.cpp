/*
 * Answers the socket layer's platform questions on Linux through getsockopt, getrlimit and the
 * thread's signal mask.
 */
#include "http/socket_platform.h"

#include <linux/tcp.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstddef>
#include <ctime>

namespace tovira::http {

SocketOption listenerAddressOption() { return {SOL_SOCKET, SO_REUSEADDR}; }

std::optional<std::uint64_t> bytesTaken(int socket) {
  tcp_info info{};
  socklen_t length = sizeof info;
  // An older kernel may fill a shorter tcp_info, so the returned length must reach the end of the
  // field before it is read.
  if (::getsockopt(socket, IPPROTO_TCP, TCP_INFO, &info, &length) != 0 ||
      length < offsetof(tcp_info, tcpi_bytes_acked) + sizeof info.tcpi_bytes_acked) {
    return std::nullopt;
  }
  return info.tcpi_bytes_acked;
}

std::optional<std::size_t> descriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
  return static_cast<std::size_t>(limit.rlim_cur);
}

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
  // A SIGPIPE pending beforehand did not come from the guarded call, so the destructor leaves it
  // in place.
  state_->wasPending = sigismember(&pending, SIGPIPE) == 1;
  pthread_sigmask(SIG_BLOCK, &state_->set, &state_->old);
}

SigpipeGuard::~SigpipeGuard() {
  if (!state_->wasPending) {
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    if (sigismember(&pending, SIGPIPE) == 1) {
      // The zero timeout makes this a poll that takes the signal without waiting; only an
      // interruption repeats it.
      timespec zero{};
      while (sigtimedwait(&state_->set, nullptr, &zero) < 0 && errno == EINTR) {
      }
    }
  }
  // The mask comes back last: unblocking earlier would deliver the pending SIGPIPE.
  pthread_sigmask(SIG_SETMASK, &state_->old, nullptr);
}

}  // namespace tovira::http
