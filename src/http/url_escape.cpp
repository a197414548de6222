/*
 * Converts text byte by byte between its plain form and its URL or HTML form. One table-free test
 * decides which bytes percent-encoding leaves alone, and the path escaper is that encoder with a
 * fixed set of extra characters to keep.
 */
#include "http/url_escape.h"

#include <optional>

#include "core/hex.h"

namespace tovira::http {
namespace {

bool unreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '~';
}

}  // namespace

bool percentDecode(std::string_view in, std::string& out, bool plusIsSpace) {
  out.clear();
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (c == '%') {
      const std::optional<char> byte = hex::byteAt(in.substr(i + 1));
      if (!byte) return false;
      out.push_back(*byte);
      // Skips the two hex digits; the loop's own step passes the "%".
      i += 2;
    } else if (c == '+' && plusIsSpace) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return true;
}

std::string percentEncode(std::string_view text, std::string_view keep, bool blankAsPlus) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  // Unsigned, so that a byte from 0x80 up gives a valid table index: 0xC3 becomes "%C3" through
  // indexes 12 and 3.
  for (unsigned char c : text) {
    if (unreserved(c) || keep.find(static_cast<char>(c)) != std::string_view::npos) {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ' && blankAsPlus) {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

// "%" is not kept, so an already escaped path is escaped again: "%20" becomes "%2520".
std::string escapeURLPath(std::string_view path) { return percentEncode(path, "$&+,/:;=@"); }

// A single pass over the input, so the "&" of an entity just written is not escaped again.
std::string htmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

}  // namespace tovira::http
