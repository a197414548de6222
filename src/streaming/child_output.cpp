#include "streaming/child_output.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>

namespace tovira::streaming {

namespace {

// Requests without a socket (built in tests) are asked through closed() this
// often instead.
constexpr std::chrono::milliseconds kClosedCheckInterval{200};

constexpr short kHangUp = POLLRDHUP | POLLHUP | POLLERR | POLLNVAL;

}  // namespace

void copyChildOutput(platform::ChildProcess& child, http::ResponseWriter& w, const http::Request& r,
                     bool flushEachWrite) {
  std::string buffer(kCopyBufferBytes, '\0');
  const int out = child.stdoutFd();
  while (out >= 0) {
    // Only a hang-up is asked of the client's socket: bytes it sends (a next
    // request) are not ours to read and must not wake this loop.
    pollfd fds[2] = {{out, POLLIN, 0}, {r.connectionFd, POLLRDHUP, 0}};
    const nfds_t count = r.connectionFd >= 0 ? 2 : 1;
    const int timeout = r.connectionFd >= 0 ? -1 : static_cast<int>(kClosedCheckInterval.count());
    const int ready = ::poll(fds, count, timeout);
    if (ready < 0) {
      if (errno == EINTR) continue;
      child.kill();
      break;
    }
    if ((count == 2 && (fds[1].revents & kHangUp) != 0) || (count == 1 && r.closed())) {
      child.kill();
      break;
    }
    if (fds[0].revents == 0) continue;
    const ssize_t n = ::read(out, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      child.kill();
      break;
    }
    if (n == 0) break;
    if (!w.write(std::string_view(buffer.data(), static_cast<std::size_t>(n))) || (flushEachWrite && !w.flush())) {
      child.kill();
      break;
    }
  }
  child.wait();
}

}  // namespace tovira::streaming
