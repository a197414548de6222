/*
 * Turns hexadecimal text into bytes: decode steps through it in pairs and leaves checking and
 * converting each pair to byteAt.
 */
#include "core/hex.h"

namespace tovira::hex {

std::optional<char> byteAt(std::string_view digits) {
  if (digits.size() < 2) return std::nullopt;
  const int high = digitValue(digits[0]);
  const int low = digitValue(digits[1]);
  if (high < 0 || low < 0) return std::nullopt;
  // For "4f" this is 4 * 16 + 15 = 79, the letter O.
  return static_cast<char>(high * 16 + low);
}

std::optional<std::string> decode(std::string_view digits) {
  if (digits.size() % 2 != 0) return std::nullopt;
  std::string out;
  out.reserve(digits.size() / 2);
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    const std::optional<char> byte = byteAt(digits.substr(i));
    if (!byte) return std::nullopt;
    out.push_back(*byte);
  }
  return out;
}

}  // namespace tovira::hex
