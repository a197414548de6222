#pragma once

#include <cstdint>
#include <string>

namespace tovira::media {

// Playing time for display: "m:ss" below one hour, "h:mm:ss" from one hour
// up (0 -> "0:00", 61 -> "1:01", 7325 -> "2:02:05"). Negative counts as 0.
std::string formatDurationSecs(std::int64_t seconds);

}  // namespace tovira::media
