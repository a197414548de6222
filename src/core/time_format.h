#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace tovira::timefmt {

using TimePoint = std::chrono::system_clock::time_point;

// RFC 3339 in the local time zone with the fraction's trailing zeros removed
// and "Z" for a zero offset: 2024-03-15T20:41:07.5513852-03:00,
// 2024-03-15T20:41:07-03:00.
std::string rfc3339Local(TimePoint t);

// "2006/01/02 15:04:05" in local time, the logger's prefix without its blank.
std::string logStamp(TimePoint t);

// "02/01/2006" in local time.
std::string dayMonthYearLocal(TimePoint t);

// IMF-fixdate, always GMT: "Sun, 06 Nov 1994 08:49:37 GMT".
std::string httpDate(TimePoint t);
// Parses the three HTTP date forms (IMF-fixdate, RFC 850, asctime).
bool parseHttpDate(std::string_view text, TimePoint& out);

}  // namespace tovira::timefmt
