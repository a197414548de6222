#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tovira::hex {

// The value of one hexadecimal digit, in either letter case; -1 for any
// other character.
constexpr int digitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The byte written as two hexadecimal digits at the start of `digits`;
// nothing when there are fewer than two or either is not a digit.
std::optional<char> byteAt(std::string_view digits);

// Hexadecimal digits (either letter case), two per byte, to bytes; nothing
// for an odd length or a character that is not a digit.
std::optional<std::string> decode(std::string_view digits);

}  // namespace tovira::hex
