/*
 * Puts text in double quotes with backslash escapes, so that control characters, invisible
 * characters and broken UTF-8 show up as plain ASCII. quotedText handles the short escapes byte by
 * byte, then decodes one character at a time and asks printable whether to copy it or write its
 * number.
 */
#include "streaming/quote.h"

#include <fmt/format.h>

#include "core/utf8.h"

namespace tovira::streaming {

namespace {

bool printable(utf8proc_int32_t cp) {
  if (cp == ' ') return true;
  switch (utf8proc_category(cp)) {
    case UTF8PROC_CATEGORY_ZS:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP:
    case UTF8PROC_CATEGORY_CC:
    case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_CS:
    case UTF8PROC_CATEGORY_CO:
    case UTF8PROC_CATEGORY_CN:
      return false;
    default:
      return true;
  }
}

}  // namespace

std::string quotedText(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"':
        out += "\\\"";
        ++i;
        // Continues the for loop, not the switch, so the decoding below is skipped.
        continue;
      case '\\':
        out += "\\\\";
        ++i;
        continue;
      case '\a':
        out += "\\a";
        ++i;
        continue;
      case '\b':
        out += "\\b";
        ++i;
        continue;
      case '\f':
        out += "\\f";
        ++i;
        continue;
      case '\n':
        out += "\\n";
        ++i;
        continue;
      case '\r':
        out += "\\r";
        ++i;
        continue;
      case '\t':
        out += "\\t";
        ++i;
        continue;
      case '\v':
        out += "\\v";
        ++i;
        continue;
      default:
        break;
    }
    utf8proc_int32_t cp = 0;
    const std::size_t length = text::decodeUtf8(text, i, cp);
    // An undecodable byte is written alone and the scan moves on by one, so valid text right after
    // it is still recognised: 0xff gives \xff.
    if (length == 0 || cp < 0x20 || cp == 0x7f) {
      out += fmt::format("\\x{:02x}", c);
      ++i;
      continue;
    }
    if (printable(cp)) {
      out.append(text.substr(i, length));
    } else if (cp < 0x10000) {
      out += fmt::format("\\u{:04x}", cp);
    } else {
      out += fmt::format("\\U{:08x}", cp);
    }
    i += length;
  }
  out += '"';
  return out;
}

}  // namespace tovira::streaming
