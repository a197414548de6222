/*
 * Fills a buffer with random bytes from getrandom, repeating until it is full.
 */
#include "platform/random.h"

#include <sys/random.h>

#include <cerrno>

#include "platform/error_text.h"

namespace tovira::platform {

Status randomBytes(std::span<unsigned char> out) {
  std::size_t filled = 0;
  while (filled < out.size()) {
    const ssize_t n = ::getrandom(out.data() + filled, out.size() - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return makeError("getrandom: {}", errorText(errno));
    }
    // One call may return fewer bytes than asked, so the next continues after them.
    filled += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace tovira::platform
