/*
 * Holds the fixed settings of the three kinds as compile-time constants and picks one by exact,
 * case-sensitive name.
 */
#include "thumbnails/kind.h"

namespace tovira::thumbnails {

namespace {

// The filter scales the frame until it covers the box, then crops the overhang: 1920x1080 becomes
// about 1333x750, and the middle 500 columns stay.
constexpr KindInfo kPosterInfo{
    .name = kPoster,
    .width = 500,
    .height = 750,
    .fileSuffix = ".jpg",
    .videoFilter = "scale=500:750:force_original_aspect_ratio=increase,crop=500:750",
    .seekFraction = 0.10,
    .defaultSeek = 8,
};
constexpr KindInfo kBackdropInfo{
    .name = kBackdrop,
    .width = 1280,
    .height = 720,
    .fileSuffix = "_backdrop.jpg",
    .videoFilter = "scale=1280:720:force_original_aspect_ratio=increase,crop=1280:720",
    .seekFraction = 0.38,
    .defaultSeek = 28,
};

// Photos are never enlarged; the quotes keep the comma inside the expression.
constexpr KindInfo kPhotoInfo{
    .name = kPhoto,
    .width = 400,
    .height = 0,
    .fileSuffix = "_photo.jpg",
    .videoFilter = "scale='min(400,iw)':-1",
    .seekFraction = 0,
    .defaultSeek = 0,
};

}  // namespace

// The reference is to a constant that lives as long as the program, so callers may keep it.
const KindInfo& kindInfo(std::string_view kind) {
  if (kind == kBackdrop) return kBackdropInfo;
  if (kind == kPhoto) return kPhotoInfo;
  return kPosterInfo;
}

}  // namespace tovira::thumbnails
