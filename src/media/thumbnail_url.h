#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tovira::media {

// The route of the generated posters and backdrops. An item's image is
// "<route><id>.jpg" (poster) or "<route><id>_backdrop.jpg" (backdrop).
inline constexpr std::string_view kThumbnailRoute = "/thumbnails/";

// The route of the photos' small copies, below the thumbnail route: a
// photo's is "<route><id>.jpg".
inline constexpr std::string_view kPhotoThumbnailRoute = "/thumbnails/photo/";

// The absolute URL of an item's generated poster or backdrop.
std::string thumbnailURL(std::string_view host, int port, std::string_view id, bool backdrop);

// True when an artwork URL names a generated image of this server.
bool isThumbnailURL(std::string_view url);

// What a request path below the route names.
struct ThumbnailName {
  std::string_view id;
  bool backdrop = false;
};

// Reads "/thumbnails/<id>[_backdrop][.jpg]". Only a lower-case ".jpg" is
// taken off ("<id>.JPG" stays an ID of its own). Nothing when the path lies
// outside the route or the ID is empty or holds a "/" or "\".
std::optional<ThumbnailName> parseThumbnailPath(std::string_view path);

// The ID of "/thumbnails/photo/<id>[.jpg]", by the same rules; nothing
// outside that route.
std::optional<std::string_view> parsePhotoThumbnailPath(std::string_view path);

}  // namespace tovira::media
