#pragma once

#include <cstddef>
#include <string_view>

#include <utf8proc.h>

namespace tovira::text {

// Length of the valid UTF-8 sequence at `pos` (< s.size()) with its code
// point in `cp`, or 0 when the bytes there are not valid UTF-8: overlong
// forms, surrogates, values above U+10FFFF and cut sequences included.
inline std::size_t decodeUtf8(std::string_view s, std::size_t pos, utf8proc_int32_t& cp) {
  auto* p = reinterpret_cast<const utf8proc_uint8_t*>(s.data() + pos);
  if (p[0] < 0x80) {
    cp = p[0];
    return 1;
  }
  utf8proc_ssize_t n = utf8proc_iterate(p, static_cast<utf8proc_ssize_t>(s.size() - pos), &cp);
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}

}  // namespace tovira::text
