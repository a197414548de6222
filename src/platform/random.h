#pragma once

#include <cstddef>
#include <span>

#include "core/result.h"

namespace tovira::platform {

// Fills `out` from the system's cryptographic random source (getrandom on
// Linux; BCryptGenRandom on Windows). Fails rather than hand out weaker
// bytes.
Status randomBytes(std::span<unsigned char> out);

}  // namespace tovira::platform
