/*
 * Builds the addresses of generated item images and takes request paths apart again, with both
 * directions sharing one set of suffixes. The parsers return views into the caller's path, so that
 * text must outlive the result.
 */
#include "media/thumbnail_url.h"

#include "core/text.h"

namespace tovira::media {

namespace {

constexpr std::string_view kJpegSuffix = ".jpg";
constexpr std::string_view kBackdropSuffix = "_backdrop";

}  // namespace

std::string thumbnailURL(std::string_view host, int port, std::string_view id, bool backdrop) {
  std::string url = "http://";
  url += host;
  url += ':';
  url += std::to_string(port);
  url += kThumbnailRoute;
  url += id;
  if (backdrop) url += kBackdropSuffix;
  url += kJpegSuffix;
  return url;
}

bool isThumbnailURL(std::string_view url) { return text::contains(url, kThumbnailRoute); }

std::optional<ThumbnailName> parseThumbnailPath(std::string_view path) {
  if (!text::startsWith(path, kThumbnailRoute)) return std::nullopt;
  ThumbnailName name{path.substr(kThumbnailRoute.size())};
  // Suffixes come off from the outside in: "42_backdrop.jpg" becomes "42_backdrop", then "42" with
  // backdrop set.
  if (text::endsWith(name.id, kJpegSuffix)) name.id.remove_suffix(kJpegSuffix.size());
  if (text::endsWith(name.id, kBackdropSuffix)) {
    name.id.remove_suffix(kBackdropSuffix.size());
    name.backdrop = true;
  }
  // Refusing separators also keeps photo paths out: "/thumbnails/photo/7.jpg" passes the prefix
  // test but leaves "photo/7".
  if (name.id.empty() || name.id.find_first_of("/\\") != std::string_view::npos) return std::nullopt;
  return name;
}

std::optional<std::string_view> parsePhotoThumbnailPath(std::string_view path) {
  if (!text::startsWith(path, kPhotoThumbnailRoute)) return std::nullopt;
  std::string_view id = path.substr(kPhotoThumbnailRoute.size());
  if (text::endsWith(id, kJpegSuffix)) id.remove_suffix(kJpegSuffix.size());
  if (id.empty() || id.find_first_of("/\\") != std::string_view::npos) return std::nullopt;
  return id;
}

}  // namespace tovira::media
