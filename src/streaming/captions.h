#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "http/request.h"
#include "http/response_writer.h"
#include "media/scanner.h"
#include "models/media_item.h"
#include "streaming/streamer.h"

namespace tovira::streaming {

// The item's subtitle with that ID, or nullptr.
const models::SubtitleTrack* findSubtitle(const models::MediaItem& item, std::string_view subtitleID);

// Where FFmpeg reads a subtitle: an external file (its real path, within
// the library) or a subtitle stream of the item's own file.
struct SubtitleSource {
  std::string path;
  std::int64_t streamIndex = -1;  // position among the file's subtitle streams; -1 for an external file
  std::string format;             // the track's format ("srt", "vtt", "ass", ...)
};

// The source of one of the item's subtitles; nothing when its file lies
// outside the library folders (by name or by where links lead) or its URL
// names no file.
std::optional<SubtitleSource> subtitleSource(const models::MediaItem& item, const models::SubtitleTrack& track,
                                             const std::vector<std::string>& folders);

// FFmpeg's "subtitles" filter drawing `source` into the picture, escaped for
// both levels of FFmpeg's filter syntax (the option value, then the filter
// graph), so a file name may hold quotes, colons, brackets, commas,
// semicolons and backslashes. A positive `startSeconds` (a transcode that
// seeks) shifts the picture's times so the subtitle matches the moment
// shown.
std::string burnSubtitleFilter(const SubtitleSource& source, std::string_view startText);

// The URL of an item's subtitle as SRT: "<base>/stream/captions/<media>/<subtitle>.srt".
std::string captionURL(std::string_view base, std::string_view mediaID, std::string_view subtitleID);

// Subtitles as SRT for renderers, and which item a renderer was given one
// for. External SRT files are served as they are; every other kind is
// converted by FFmpeg once and kept under the cache folder (again when the
// source is newer).
class Captions {
 public:
  explicit Captions(media::Scanner& scanner, FFmpegLocator locateFFmpeg = defaultFFmpegLocator(),
                    std::string cacheDir = "cache/captions");

  // "/stream/captions/{media_id}/{subtitle_id}.srt".
  void Serve(http::ResponseWriter& w, const http::Request& r, std::string_view rest);

  // The caption URL the item was last cast with ("" forgets it).
  void RememberCast(const std::string& mediaID, const std::string& url);
  std::string CastCaption(const std::string& mediaID) const;

 private:
  Result<std::string> converted(const models::MediaItem& item, const models::SubtitleTrack& track,
                                const SubtitleSource& source);

  media::Scanner& scanner_;
  FFmpegLocator locateFFmpeg_;
  std::string cacheDir_;
  std::mutex convertMu_;  // one conversion at a time, so each is done once
  mutable std::mutex castMu_;
  std::map<std::string, std::string> castCaptions_;  // media ID -> caption URL
};

// The most items remembered as cast with a subtitle.
inline constexpr std::size_t kMaxCastCaptions = 256;

}  // namespace tovira::streaming
