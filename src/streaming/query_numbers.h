#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tovira::streaming {

// A finite decimal floating-point number with an optional sign and exponent
// ("90", "-5", "12.3456", ".5", "1e3"); nothing for any other text, for an
// infinity or NaN, and for a value too large for a double.
std::optional<double> parseDecimal(std::string_view text);

// A decimal integer with an optional sign that fits in 64 bits ("2", "+2", "-1").
bool isDecimalInteger(std::string_view text);

// Seconds with exactly three decimals, as FFmpeg's -ss takes them: 90 gives
// "90.000", 12.3456 gives "12.346".
std::string threeDecimals(double seconds);

}  // namespace tovira::streaming
