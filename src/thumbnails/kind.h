#pragma once

#include <string>
#include <string_view>

namespace tovira::thumbnails {

// The thumbnail kind: "poster" or "backdrop". Every other text counts as a poster.
using Kind = std::string;
inline constexpr std::string_view kPoster = "poster";
inline constexpr std::string_view kBackdrop = "backdrop";

// What a kind fixes: the image size, the cache file suffix, FFmpeg's filter
// and where in the video the frame is cut.
struct KindInfo {
  std::string_view name;  // "poster" or "backdrop"
  int width;
  int height;
  std::string_view fileSuffix;  // after the media ID
  std::string_view videoFilter;
  double seekFraction;
  double defaultSeek;  // seconds, when the duration is unknown
};

const KindInfo& kindInfo(std::string_view kind);

}  // namespace tovira::thumbnails
