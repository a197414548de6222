/*
 * Loops over send, because one call may accept only part of the buffer.
 */
#include "http/socket_io.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstddef>

namespace tovira::http {

bool sendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    // Only the unsent tail remains for the next round.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace tovira::http
