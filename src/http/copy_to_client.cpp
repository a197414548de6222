#include "http/copy_to_client.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <string_view>

#include "http/connection_access.h"

namespace tovira::http {

namespace {

constexpr std::chrono::milliseconds kClosedCheckInterval{200};

constexpr short kHangUp = POLLRDHUP | POLLHUP | POLLERR | POLLNVAL;

}  // namespace

CopyEnd copyToClient(int source, ResponseWriter& w, const Request& r, CopyOptions options) {
  if (source < 0) return CopyEnd::kSourceEnded;
  std::string buffer(options.bufferBytes == 0 ? 1 : options.bufferBytes, '\0');
  const int socket = ConnectionAccess::socket(r);
  for (;;) {
    // Only a hang-up is asked of the client's socket: what it sends is not
    // ours to read, and must not wake this loop.
    pollfd fds[2] = {{source, POLLIN, 0}, {socket, POLLRDHUP, 0}};
    const nfds_t count = socket >= 0 ? 2 : 1;
    const int timeout = socket >= 0 ? -1 : static_cast<int>(kClosedCheckInterval.count());
    const int ready = ::poll(fds, count, timeout);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return CopyEnd::kSourceFailed;
    }
    if (count == 2 ? (fds[1].revents & kHangUp) != 0 : r.closed()) return CopyEnd::kClientLeft;
    if (fds[0].revents == 0) continue;
    const ssize_t n = ::read(source, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return CopyEnd::kSourceFailed;
    }
    if (n == 0) return CopyEnd::kSourceEnded;
    if (!w.write(std::string_view(buffer.data(), static_cast<std::size_t>(n))) ||
        (options.flushEachWrite && !w.flush())) {
      return CopyEnd::kWriteFailed;
    }
  }
}

}  // namespace tovira::http
