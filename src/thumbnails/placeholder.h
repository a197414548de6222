#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace tovira::thumbnails {

struct Rgb {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  bool operator==(const Rgb&) const = default;
};

// The colours of a media ID's placeholder: the first row and the last row.
struct PlaceholderColours {
  Rgb top;
  Rgb bottom;
};

// h = h * 33 + c over the ID's code points, wrapping at 2^32; a byte that is
// not valid UTF-8 counts as U+FFFD.
std::uint32_t placeholderHash(std::string_view id);
PlaceholderColours placeholderColours(std::string_view id);

// The placeholder as RGBA pixels, row after row: a vertical gradient from the
// top colour to the bottom colour, each channel truncated toward zero.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
};
Image placeholderImage(std::string_view id, std::string_view kind);

// A baseline JPEG of `image` at `quality` (1 to 100).
Result<std::string> encodeJpeg(const Image& image, int quality);

inline constexpr int kPlaceholderQuality = 82;

// Draws the placeholder of `id` in the size of `kind` and puts it at `path`
// whole (written beside it, then renamed over it).
Status writePlaceholder(const std::string& path, std::string_view id, std::string_view kind);

}  // namespace tovira::thumbnails
