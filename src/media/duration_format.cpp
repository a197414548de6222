/*
 * Splits a count of seconds into clock fields for display.
 */
#include "media/duration_format.h"

#include <fmt/core.h>

namespace tovira::media {

std::string formatDurationSecs(std::int64_t seconds) {
  if (seconds < 0) seconds = 0;
  const std::int64_t h = seconds / 3600;
  // Evaluated left to right: 7325 % 3600 is 125, and 125 / 60 gives 2.
  const std::int64_t m = seconds % 3600 / 60;
  const std::int64_t s = seconds % 60;
  if (h > 0) return fmt::format("{}:{:02}:{:02}", h, m, s);
  return fmt::format("{}:{:02}", m, s);
}

}  // namespace tovira::media
