/*
 * Turns the subtitles of library items into SRT for renderers or into an FFmpeg filter that draws
 * them, and remembers which caption URL an item was cast with. A request enters at Serve, which
 * finds the item and track, has subtitleSource check the file against the library folders, and
 * then sends either the file's own bytes or the text from converted. That method keeps its results
 * on disk and runs under one mutex. The cast map has a separate mutex, so a long conversion does
 * not hold up RememberCast or CastCaption.
 */
#include "streaming/captions.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <utility>

#include <fmt/format.h>

#include "core/log.h"
#include "core/text.h"
#include "http/reply.h"
#include "media/library_fence.h"
#include "platform/error_text.h"
#include "platform/paths.h"
#include "platform/state_file.h"
#include "streaming/subtitle_file.h"
#include "tools/file_input.h"
#include "tools/run.h"

namespace tovira::streaming {

namespace {

using namespace std::chrono_literals;

// A conversion holds convertMu_ while FFmpeg runs, so this also bounds how long one stuck file can
// hold up the next in line.
constexpr auto kConvertTimeout = 120s;
constexpr std::string_view kNotFound = "Legenda não encontrada para esta mídia";

// The backslash itself has to be in `special`, or a backslash already in the text would be read as
// an escape: with "\':" the text a:b becomes a\:b.
std::string escapeWith(std::string_view text, std::string_view special) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (special.find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

// The value of `name` in a URL's query ("" when absent); values the library
// writes are hexadecimal or decimal, never escaped.
std::string queryValue(std::string_view url, std::string_view name) {
  const std::size_t query = url.find('?');
  if (query == std::string_view::npos) return {};
  std::string_view rest = url.substr(query + 1);
  while (!rest.empty()) {
    const std::size_t amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    rest.remove_prefix(amp == std::string_view::npos ? rest.size() : amp + 1);
    // The '=' must follow the name directly, so asking for "file" does not match "filename=x". The
    // first match wins.
    if (text::startsWith(pair, name) && pair.size() > name.size() && pair[name.size()] == '=') {
      return std::string(pair.substr(name.size() + 1));
    }
  }
  return {};
}

// Only the characters the library puts in IDs reach a file name.
bool safeID(std::string_view id) {
  if (id.empty() || id.size() > 128) return false;
  for (char c : id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

void setCaptionHeaders(http::Headers& h) {
  h.set("Content-Type", "text/srt; charset=utf-8");
  h.set("Access-Control-Allow-Origin", "*");
  h.set("Cache-Control", "public, max-age=3600");
}

// FNV-1a of where the subtitle is read from.
std::uint64_t sourceKey(const SubtitleSource& source) {
  std::uint64_t hash = 14695981039346656037ULL;
  // The NUL keeps path and index apart: without it, path "a1" with index 2 and path "a" with index
  // 12 would hash alike. An external file contributes "-1".
  for (unsigned char c : source.path + '\0' + std::to_string(source.streamIndex)) {
    hash ^= c;
    hash *= 1099511628211ULL;
  }
  return hash;
}

// The modification time of a file, or nothing when its status cannot be read.
std::optional<std::int64_t> modifiedNanoseconds(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  // Nanoseconds are kept so that two writes within the same second can still be told apart.
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

// `dir` and its missing parents.
Status makeFolders(const std::string& dir) {
  const std::string cleaned = platform::HostPaths::clean(dir);
  // Each prefix ends just before a separator or at the end of the text: "cache/captions" makes
  // "cache", then "cache/captions". Starting at 1 skips the empty prefix of an absolute path.
  for (std::size_t i = 1; i <= cleaned.size(); ++i) {
    if (i < cleaned.size() && !platform::HostPaths::isSeparator(cleaned[i])) continue;
    const std::string prefix = cleaned.substr(0, i);
    if (::mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) {
      return makeError("mkdir {}: {}", prefix, platform::errorText(errno, platform::ErrorCase::kAsWritten));
    }
  }
  return {};
}

}  // namespace

// The result points into `item`, so the caller must keep the item alive while using it.
const models::SubtitleTrack* findSubtitle(const models::MediaItem& item, std::string_view subtitleID) {
  for (const models::SubtitleTrack& track : item.Subtitles) {
    if (track.ID == subtitleID) return &track;
  }
  return nullptr;
}

std::optional<SubtitleSource> subtitleSource(const models::MediaItem& item, const models::SubtitleTrack& track,
                                             const std::vector<std::string>& folders) {
  SubtitleSource source;
  source.format = text::asciiLower(track.Format);
  const media::LibraryFence fence(folders);
  if (track.Embedded) {
    std::optional<std::string> input = fence.toolInput(item.FilePath);
    // A negative index is refused because streamIndex -1 means an external file to the code that
    // uses the source.
    if (!input || track.Index < 0) return std::nullopt;
    source.path = std::move(*input);
    source.streamIndex = track.Index;
    return source;
  }
  const SubtitleFile file = readSubtitleFile(queryValue(track.URL, "file"), folders);
  if (file.outcome != SubtitleFile::Outcome::kRead) return std::nullopt;
  // The bytes just read are dropped here; the source keeps the resolved path, while streamIndex
  // stays at -1.
  const media::LibraryFence::Resolved resolved = fence.resolve(file.path);
  if (resolved.outcome != media::LibraryFence::Resolved::Outcome::kInside) return std::nullopt;
  source.path = resolved.path;
  return source;
}

std::string burnSubtitleFilter(const SubtitleSource& source, std::string_view startText) {
  // First level: the option value, where ':' separates options and '\' and
  // '\'' escape. Second level: the filter graph, where '[', ']', ',' and ';'
  // are special as well.
  std::string filter = "subtitles=filename=" + escapeWith(source.path, "\\':");
  if (source.streamIndex >= 0) filter += fmt::format(":si={}", source.streamIndex);
  filter = escapeWith(filter, "\\'[],;");
  if (startText.empty()) return filter;
  // A seeking transcode starts its picture's times at zero; the subtitles
  // are drawn at the times of the whole file.
  return fmt::format("setpts=PTS+{}/TB,{},setpts=PTS-STARTPTS", startText, filter);
}

std::string captionURL(std::string_view base, std::string_view mediaID, std::string_view subtitleID) {
  return fmt::format("{}/stream/captions/{}/{}.srt", base, mediaID, subtitleID);
}

Captions::Captions(media::Scanner& scanner, FFmpegLocator locateFFmpeg, std::string cacheDir)
    : scanner_(scanner),
      locateFFmpeg_(locateFFmpeg ? std::move(locateFFmpeg) : defaultFFmpegLocator()),
      cacheDir_(std::move(cacheDir)) {}

void Captions::Serve(http::ResponseWriter& w, const http::Request& /*r*/, std::string_view rest) {
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos || !text::endsWith(rest, ".srt")) {
    http::writeError(w, std::string(kNotFound), 404);
    return;
  }
  const std::string mediaID(rest.substr(0, slash));
  // The 4 is the length of ".srt". That ending holds no slash, so the subtraction cannot wrap:
  // "abc/s1.srt" gives "s1", and "abc/.srt" gives an empty ID.
  const std::string_view subtitleID = rest.substr(slash + 1, rest.size() - slash - 1 - 4);
  // Held until the end of the request, since `track` points into the item.
  const media::ItemPtr item = scanner_.GetByID(mediaID);
  if (!item) {
    http::writeError(w, "Mídia não encontrada", 404);
    return;
  }
  const models::SubtitleTrack* track = findSubtitle(*item, subtitleID);
  const std::vector<std::string> folders = scanner_.Folders();
  const std::optional<SubtitleSource> source = track ? subtitleSource(*item, *track, folders) : std::nullopt;
  if (!source) {
    http::writeError(w, std::string(kNotFound), 404);
    return;
  }
  std::string body;
  // Both tests are needed: an embedded stream may be "srt" too, but FFmpeg still has to extract it
  // from the media file.
  if (source->streamIndex < 0 && source->format == "srt") {
    // As it is: the renderer reads SubRip.
    const SubtitleFile file = readSubtitleFile(queryValue(track->URL, "file"), folders);
    if (file.outcome != SubtitleFile::Outcome::kRead) {
      http::writeError(w, std::string(kNotFound), 404);
      return;
    }
    body = file.bytes;
  } else {
    Result<std::string> srt = converted(*item, *track, *source);
    if (!srt) {
      log::console("[Streamer] Subtitle {} of {} not converted: {}\n", track->ID, item->ID, srt.error().message);
      http::writeError(w, "Erro ao converter legenda", 500);
      return;
    }
    body = std::move(*srt);
  }
  // Set only once the body is complete, so the failures above can still answer with their own
  // status and headers.
  setCaptionHeaders(w.header());
  w.writeHeader(200);
  w.write(body);
}

Result<std::string> Captions::converted(const models::MediaItem& item, const models::SubtitleTrack& track,
                                        const SubtitleSource& source) {
  // Must come before the IDs are put into a file name: with '/' and '.' refused, they cannot lead
  // out of cacheDir_.
  if (!safeID(item.ID) || !safeID(track.ID)) return makeError("unexpected characters in the IDs");
  // Named after the source too: after a rescan the same track ID may name
  // another file, older than what was kept.
  const std::string cached =
      platform::HostPaths::join({cacheDir_, fmt::format("{}_{}_{:016x}.srt", item.ID, track.ID, sourceKey(source))});
  // Taken before the cache is looked at, so a second request for the same subtitle waits and then
  // finds the file the first one wrote.
  std::lock_guard lock(convertMu_);
  const std::optional<std::int64_t> sourceTime = modifiedNanoseconds(source.path);
  if (!sourceTime) return makeError("source not readable: {}", source.path);
  // Equal times count as fresh. A kept file that cannot be read falls through to a new conversion.
  if (const std::optional<std::int64_t> cachedTime = modifiedNanoseconds(cached);
      cachedTime && *cachedTime >= *sourceTime) {
    if (auto text = platform::readWholeFile(cached)) return text;
  }
  std::string program = locateFFmpeg_();
  if (program.empty()) program = "ffmpeg";
  std::vector<std::string> argv = {
      program, "-hide_banner", "-loglevel", "error", "-nostdin", "-i", tools::fileInput(source.path)};
  // Counted among subtitle streams from zero: index 2 gives "0:s:2", the third one. Without -map,
  // FFmpeg would choose a stream itself.
  if (source.streamIndex >= 0) argv.insert(argv.end(), {"-map", fmt::format("0:s:{}", source.streamIndex)});
  argv.insert(argv.end(), {"-c:s", "srt", "-f", "srt", "pipe:1"});
  auto run = tools::runTool(std::move(argv), kConvertTimeout, platform::Output::kCapture, platform::Output::kCapture);
  if (!run) return run.error();
  // Empty output counts as a failure even with exit code 0, so an empty file is never kept as the
  // result.
  if (run->exitCode != 0 || run->timedOut || run->out.empty()) {
    return makeError("FFmpeg exit {}: {}", run->exitCode, text::trimSpace(run->err));
  }
  Status kept = makeFolders(cacheDir_);
  if (kept) kept = platform::replaceFileAtomically(cached, run->out, 0644);
  // Failing to keep the file is only logged: the caller still gets the text, and a later request
  // converts again.
  if (!kept) log::console("[Streamer] Subtitle cache not written ({}): {}\n", cached, kept.error().message);
  return std::move(run->out);
}

void Captions::RememberCast(const std::string& mediaID, const std::string& url) {
  std::lock_guard lock(castMu_);
  if (url.empty()) {
    castCaptions_.erase(mediaID);
    return;
  }
  // At the limit a new item empties the whole map instead of evicting one entry; replacing the URL
  // of a known item leaves the others alone.
  if (castCaptions_.size() >= kMaxCastCaptions && !castCaptions_.contains(mediaID)) castCaptions_.clear();
  castCaptions_[mediaID] = url;
}

// Returns a copy made under the lock, or "" when nothing is remembered for the item.
std::string Captions::CastCaption(const std::string& mediaID) const {
  std::lock_guard lock(castMu_);
  auto it = castCaptions_.find(mediaID);
  return it == castCaptions_.end() ? std::string() : it->second;
}

}  // namespace tovira::streaming
