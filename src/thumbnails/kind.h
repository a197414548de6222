#pragma once

#include <string>
#include <string_view>

namespace tovira::thumbnails {

// The thumbnail kind: "poster" or "backdrop" of a video, or the small copy of
// a "photo". Every other text counts as a poster.
using Kind = std::string;
inline constexpr std::string_view kPoster = "poster";
inline constexpr std::string_view kBackdrop = "backdrop";
inline constexpr std::string_view kPhoto = "photo";

// Every kind, those whose file suffix ends another kind's first.
inline constexpr std::string_view kAllKinds[] = {kBackdrop, kPhoto, kPoster};

// What a kind fixes: the image size, the cache file suffix, FFmpeg's filter
// and where in the video the frame is cut.
struct KindInfo {
  std::string_view name;        // "poster", "backdrop" or "photo"
  int width;                    // a photo's at most: a narrower photo keeps its width
  int height;                   // 0 for a photo: its height keeps the aspect ratio
  std::string_view fileSuffix;  // after the media ID
  std::string_view videoFilter;
  double seekFraction;
  double defaultSeek;  // seconds, when the duration is unknown
};

const KindInfo& kindInfo(std::string_view kind);

}  // namespace tovira::thumbnails
