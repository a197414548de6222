#pragma once

// What every fuzz target uses to report a broken invariant: the message and
// an abort, which libFuzzer records as a crash with its input.

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace tovira::fuzz {

[[noreturn]] inline void fail(std::string_view what, std::string_view detail = {}) {
  std::fprintf(stderr, "INVARIANT BROKEN: %.*s\n", static_cast<int>(what.size()), what.data());
  if (!detail.empty()) std::fprintf(stderr, "  detail: %.*s\n", static_cast<int>(detail.size()), detail.data());
  std::abort();
}

inline void check(bool ok, std::string_view what, std::string_view detail = {}) {
  if (!ok) fail(what, detail);
}

}  // namespace tovira::fuzz
