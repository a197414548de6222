#include "thumbnails/kind.h"

namespace tovira::thumbnails {

namespace {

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

}  // namespace

const KindInfo& kindInfo(std::string_view kind) { return kind == kBackdrop ? kBackdropInfo : kPosterInfo; }

}  // namespace tovira::thumbnails
