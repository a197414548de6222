#include "streaming/query_numbers.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include <fmt/format.h>

namespace tovira::streaming {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// [sign] (digits [. digits] | . digits) [(e|E) [sign] digits]
bool decimalSyntax(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  std::size_t digits = 0;
  while (i < s.size() && isDigit(s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && isDigit(s[i])) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exponent = 0;
    while (i < s.size() && isDigit(s[i])) ++i, ++exponent;
    if (exponent == 0) return false;
  }
  return i == s.size();
}

}  // namespace

std::optional<double> parseDecimal(std::string_view text) {
  if (!decimalSyntax(text)) return std::nullopt;
  // The syntax is checked above, so strtod reads the whole text; the server
  // never changes the C locale, so "." is the decimal point.
  const std::string copy(text);
  errno = 0;
  char* end = nullptr;
  const double value = std::strtod(copy.c_str(), &end);
  if (end != copy.c_str() + copy.size()) return std::nullopt;
  // ERANGE also reports an underflow, which reads as (nearly) zero and is fine.
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

bool isDecimalInteger(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty()) return false;
  for (char c : digits) {
    if (!isDigit(c)) return false;
  }
  // from_chars takes a "-" but no "+"; what is left is the range check.
  if (text.front() == '+') text.remove_prefix(1);
  std::int64_t value = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && ptr == text.data() + text.size();
}

std::string threeDecimals(double seconds) { return fmt::format("{:.3f}", seconds); }

}  // namespace tovira::streaming
