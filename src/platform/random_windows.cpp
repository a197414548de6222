/*
 * Fills a buffer with random bytes from BCryptGenRandom, one chunk at a time.
 */
#include "platform/random.h"

#include <windows.h>

#include <bcrypt.h>

namespace tovira::platform {

Status randomBytes(std::span<unsigned char> out) {
  std::size_t filled = 0;
  while (filled < out.size()) {
    // The length parameter is a 32-bit ULONG, so larger requests are split: 3 GiB takes three
    // calls.
    const ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(out.size() - filled, 1u << 30));
    const NTSTATUS status = ::BCryptGenRandom(nullptr, out.data() + filled, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (status != 0) return makeError("BCryptGenRandom: status {:#x}", static_cast<unsigned long>(status));
    filled += chunk;
  }
  return {};
}

}  // namespace tovira::platform
