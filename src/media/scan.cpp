#include "media/scan.h"

#include <openssl/evp.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include <fmt/core.h>

#include "core/log.h"
#include "core/text.h"
#include "core/time_format.h"
#include "media/extensions.h"
#include "media/library_fence.h"
#include "media/series.h"
#include "media/subtitles.h"
#include "media/thumbnail_url.h"
#include "media/walk.h"
#include "metadata/endpoints.h"
#include "metadata/movie_metadata.h"
#include "metadata/title.h"
#include "platform/error_text.h"
#include "platform/paths.h"

namespace tovira::media {

namespace {

using platform::HostPaths;

constexpr std::string_view kStockQueryPoster = "?w=500&auto=format&fit=crop&q=80";
constexpr std::string_view kStockQueryBackdrop = "?w=1280&auto=format&fit=crop&q=80";

// Scans wait for each other; readers of the library never wait for a scan.
std::mutex& scanMutex() {
  static std::mutex mu;
  return mu;
}

std::string_view extensionOf(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view{} : name.substr(dot);
}

bool isAscii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Lower case the Unicode way, with a shortcut for the usual ASCII extension.
std::string lowerExtension(std::string_view name) {
  const std::string_view extension = extensionOf(name);
  return isAscii(extension) ? text::asciiLower(extension) : text::toLower(extension);
}

std::string stockImage(std::string_view photo, std::string_view query) {
  return fmt::format("https://{}/{}{}", metadata::kStockImageHost, photo, query);
}

// The music artwork never changes: built once, copied into each item.
struct MusicArtwork {
  std::string queenPoster = stockImage("photo-1514525253161-7a46d19cd819", kStockQueryPoster);
  std::string poster = stockImage("photo-1511671782779-c97d3d27a1d4", kStockQueryPoster);
  std::string backdrop = stockImage("photo-1470225620780-dba8ba36b745", kStockQueryBackdrop);
};

const MusicArtwork& musicArtwork() {
  static const MusicArtwork artwork;
  return artwork;
}

timefmt::TimePoint toTimePoint(const timespec& t) {
  const auto since = std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
  return timefmt::TimePoint(std::chrono::duration_cast<timefmt::TimePoint::duration>(since));
}

// Everything one scan builds, and what it needs to build it.
class ScanRun {
 public:
  ScanRun(const Scanner& scanner, const metadata::MetadataFetcher& metadata, const std::vector<std::string>& folders)
      : metadata_(metadata),
        host_(scanner.serverHost()),
        port_(scanner.serverPort()),
        apiKey_(scanner.tmdbApiKey()),
        streamPrefix_(fmt::format("http://{}:{}/stream/", host_, port_)),
        fence_(folders),
        subtitles_(host_, port_, &fence_) {
    // A rescan usually finds about as many files as the last scan did.
    items_.reserve(static_cast<std::size_t>(scanner.Count()));
  }

  void scanFolder(const std::string& folder) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) {
      log::console("[MediaScanner] Inaccessible folder skipped: {} (stat {}: {})\n", folder, folder,
                   platform::errorText(errno, platform::ErrorCase::kAsWritten));
      return;
    }
    if (!S_ISDIR(st.st_mode)) {
      log::console("[MediaScanner] Path is not a directory, skipped: {}\n", folder);
      return;
    }
    walkFiles(
        folder, [](std::string_view name) { return mediaKindOf(lowerExtension(name)) != MediaKind::kNone; },
        [this](const std::string& path, std::string_view name, const FileFacts& facts) {
          indexFile(path, name, facts);
        });
  }

  std::vector<models::MediaItem> takeItems() && { return std::move(items_); }

 private:
  void indexFile(const std::string& path, std::string_view name, const FileFacts& facts) {
    const std::string extension = lowerExtension(name);
    const MediaKind kind = mediaKindOf(extension);
    if (kind == MediaKind::kNone) return;
    // A link is indexed only when it leads into a library folder: its file
    // could never be served otherwise, and a listing would tell the name,
    // size and time of a file outside the library.
    if (facts.link && fence_.resolve(path).outcome != LibraryFence::Resolved::Outcome::kInside) {
      log::console("[MediaScanner] Link out of the library folders skipped: {}\n", path);
      return;
    }

    // An ID met twice (one file under two nested library folders) is stored
    // twice here; the store keeps the later one.
    models::MediaItem& item = items_.emplace_back();
    item.ID = generateID(path);
    item.Filename = name;
    item.FilePath = path;
    item.FileSize = facts.size;
    item.FileSizeStr = formatFileSize(facts.size);
    item.StreamURL = streamPrefix_ + item.ID;
    item.MimeType = getMimeType(extension, kind == MediaKind::kVideo   ? models::kMovie
                                           : kind == MediaKind::kPhoto ? models::kPhoto
                                                                       : models::kMusic);
    item.CreatedAt = toTimePoint(facts.modified);
    switch (kind) {
      case MediaKind::kVideo:
        fillVideo(item);
        break;
      case MediaKind::kPhoto:
        fillPhoto(item);
        break;
      case MediaKind::kMusic:
        fillMusic(item);
        break;
      case MediaKind::kNone:
        break;
    }
  }

  void fillVideo(models::MediaItem& item) {
    const metadata::TitleInfo title = metadata::CleanMovieFilename(item.Filename);
    SeriesDetectInfo series = detectSeriesInfo(item.Filename, item.FilePath);
    // An episode is looked up under its series name, as if it were a movie.
    const std::string& lookupTitle = series.IsSeries && !series.SeriesName.empty() ? series.SeriesName : title.title;
    metadata::MovieMetadata found = metadata_.FetchMovieMetadata(lookupTitle, title.year, apiKey_);

    item.Type = series.IsSeries ? models::kSeries : models::kMovie;
    item.Title = series.IsSeries ? formatEpisodeTitle(series, title.title) : title.title;
    item.Year = title.year;
    item.Overview = std::move(found.overview);
    item.PosterURL = std::move(found.posterURL);
    item.BackdropURL = std::move(found.backdropURL);
    // Stock or missing artwork says nothing about the film: a frame of the
    // video itself is shown instead.
    if (metadata::IsGenericArtwork(item.PosterURL)) {
      item.PosterURL = thumbnailURL(host_, port_, item.ID, false);
      item.PosterFromFile = true;
    }
    if (metadata::IsGenericArtwork(item.BackdropURL)) {
      item.BackdropURL = thumbnailURL(host_, port_, item.ID, true);
      item.PosterFromFile = true;
    }
    item.Rating = found.rating;
    item.Genres = std::move(found.genres);
    item.Actors = std::move(found.actors);
    item.Director = std::move(found.director);
    item.Resolution = title.quality;
    item.Season = series.Season;
    item.Episode = series.Episode;
    item.SeriesName = std::move(series.SeriesName);
    item.Subtitles = subtitles_.find(item.FilePath, item.ID);
  }

  static void fillPhoto(models::MediaItem& item) {
    item.Type = models::kPhoto;
    item.Title = cleanGenericTitle(item.Filename);
    item.Overview = "Foto pessoal capturada em " + timefmt::dayMonthYearLocal(item.CreatedAt) + ".";
    // A photo is its own artwork.
    item.PosterURL = item.StreamURL;
    item.BackdropURL = item.StreamURL;
    item.Resolution = "Alta Resolução";
  }

  static void fillMusic(models::MediaItem& item) {
    MusicInfo music = extractMusicInfo(item.Filename);
    item.Type = models::kMusic;
    item.Title = std::move(music.Title);
    item.Artist = std::move(music.Artist);
    item.Album = "Biblioteca Pessoal";
    item.Overview = "Música em alta fidelidade: " + item.Title + ".";
    const std::string lower = text::toLower(item.Title);
    const bool queen = text::contains(lower, "bohemian") || text::contains(lower, "queen");
    const MusicArtwork& artwork = musicArtwork();
    item.PosterURL = queen ? artwork.queenPoster : artwork.poster;
    item.BackdropURL = artwork.backdrop;
    // Shown until the completion probes the file.
    item.DurationStr = "3:45";
    item.Resolution = "Lossless / High Quality";
  }

  const metadata::MetadataFetcher& metadata_;
  const std::string host_;
  const int port_;
  // One key for the whole scan, whatever the settings do meanwhile.
  const std::string apiKey_;
  const std::string streamPrefix_;
  const LibraryFence fence_;
  SubtitleFinder subtitles_;
  std::vector<models::MediaItem> items_;
};

}  // namespace

Status Scan(Scanner& scanner, const metadata::MetadataFetcher& metadata, const ScanOptions& options) {
  std::lock_guard scanLock(scanMutex());
  const std::vector<std::string> folders = scanner.Folders();
  ScanRun run(scanner, metadata, folders);
  for (const std::string& folder : folders) run.scanFolder(folder);
  scanner.replaceItems(std::move(run).takeItems());
  // Scans are serialised and nothing else adds or removes items, so this is the new table's size.
  log::console("[MediaScanner] Scan completed. {} media file(s) indexed.\n", scanner.Count());
  if (options.completeInBackground) scanner.startCompletion();
  return {};
}

std::string generateID(std::string_view path) {
  // Fetched once: an implicit fetch on every digest would cost more than the digest.
  static EVP_MD* const sha1 = EVP_MD_fetch(nullptr, "SHA1", nullptr);
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_Digest(path.data(), path.size(), digest.data(), &length, sha1 != nullptr ? sha1 : EVP_sha1(), nullptr);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string id(16, '0');
  for (std::size_t i = 0; i < 8; ++i) {
    id[2 * i] = kDigits[digest[i] >> 4];
    id[2 * i + 1] = kDigits[digest[i] & 0x0f];
  }
  return id;
}

std::string cleanGenericTitle(std::string_view fileName) {
  const std::string name = HostPaths::base(fileName);
  std::string title = name.substr(0, name.size() - extensionOf(name).size());
  for (char& c : title) {
    if (c == '_' || c == '-' || c == '.') c = ' ';
  }
  return std::string(text::trimSpace(title));
}

MusicInfo extractMusicInfo(std::string_view fileName) {
  const std::string name = HostPaths::base(fileName);
  const std::string_view bare = std::string_view(name).substr(0, name.size() - extensionOf(name).size());
  const std::size_t dash = bare.find(" - ");
  if (dash == std::string_view::npos) return {cleanGenericTitle(name), "Artista Local"};
  MusicInfo info{std::string(text::trimSpace(bare.substr(dash + 3))),
                 std::string(text::trimSpace(bare.substr(0, dash)))};
  // " - Title.mp3" names no artist either.
  if (info.Artist.empty()) info.Artist = "Artista Local";
  return info;
}

std::string getMimeType(std::string_view extension, std::string_view kind) {
  if (kind == models::kMusic) {
    if (extension == ".ogg") return "audio/ogg";
    if (extension == ".wav") return "audio/wav";
    if (extension == ".aac" || extension == ".m4a") return "audio/aac";
    if (extension == ".flac") return "audio/flac";
    return "audio/mpeg";
  }
  if (kind == models::kPhoto) {
    if (extension == ".gif") return "image/gif";
    if (extension == ".png") return "image/png";
    if (extension == ".webp") return "image/webp";
    return "image/jpeg";
  }
  if (extension == ".avi") return "video/x-msvideo";
  if (extension == ".mov") return "video/quicktime";
  if (extension == ".mkv") return "video/x-matroska";
  if (extension == ".webm") return "video/webm";
  if (extension == ".ts") return "video/mp2t";
  return "video/mp4";
}

std::string formatFileSize(std::int64_t size) {
  if (size < 1024) return fmt::format("{} B", size);
  std::int64_t n = size / 1024;
  std::int64_t divisor = 1024;
  int unit = 0;
  while (n >= 1024) {
    n /= 1024;
    divisor *= 1024;
    ++unit;
  }
  // printf rounds an exact half to the even digit (1280 bytes: 1.25 -> "1.2").
  std::array<char, 64> out{};
  std::snprintf(out.data(), out.size(), "%.1f %cB", static_cast<double>(size) / static_cast<double>(divisor),
                "KMGTPE"[unit]);
  return out.data();
}

}  // namespace tovira::media
