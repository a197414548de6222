/*
 * Walks a string one decoded code point at a time, failing at the first that does not decode.
 */
#pragma once

#include <string_view>

#include "core/utf8.h"

namespace tovira::fuzz {

inline bool validUtf8(std::string_view s) {
  utf8proc_int32_t cp = 0;
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t n = text::decodeUtf8(s, i, cp);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

}  // namespace tovira::fuzz
