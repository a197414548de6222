/*
 * Classifies files by extension against fixed tables. The lookups compare exactly, so a caller
 * must pass lower case with the dot; the file name check does that folding itself before it asks
 * for the kind.
 */
#include "media/extensions.h"

#include <algorithm>
#include <array>

#include "core/text.h"
#include "platform/paths.h"

namespace tovira::media {

namespace {

constexpr std::array<std::string_view, 4> kSubtitleExtensions = {".srt", ".vtt", ".ass", ".ssa"};

}  // namespace

// Built on the first call and shared afterwards, so the returned reference stays valid while the
// program runs.
const ExtensionSet& videoExtensions() {
  static const ExtensionSet extensions{".mp4", ".mkv", ".avi", ".mov", ".wmv", ".m4v", ".webm", ".ts", ".flv"};
  return extensions;
}

const ExtensionSet& photoExtensions() {
  static const ExtensionSet extensions{".jpg", ".jpeg", ".png", ".webp", ".gif", ".bmp", ".tiff"};
  return extensions;
}

const ExtensionSet& musicExtensions() {
  static const ExtensionSet extensions{".mp3", ".flac", ".wav", ".aac", ".m4a", ".ogg", ".wma"};
  return extensions;
}

MediaKind mediaKindOf(std::string_view lowerExtension) {
  if (lowerExtension.empty()) return MediaKind::kNone;
  // No extension stands in two sets, so the order of these tests does not affect the result.
  if (videoExtensions().contains(lowerExtension)) return MediaKind::kVideo;
  if (photoExtensions().contains(lowerExtension)) return MediaKind::kPhoto;
  if (musicExtensions().contains(lowerExtension)) return MediaKind::kMusic;
  return MediaKind::kNone;
}

bool isMediaFilename(std::string_view name) {
  // "Clip.MKV" is looked up as ".mkv" and counts as video.
  return mediaKindOf(text::toLower(platform::extension(name))) != MediaKind::kNone;
}

bool isSubtitleExtension(std::string_view lowerExtension) {
  return std::find(kSubtitleExtensions.begin(), kSubtitleExtensions.end(), lowerExtension) != kSubtitleExtensions.end();
}

}  // namespace tovira::media
