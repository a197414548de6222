#include "thumbnails/generator.h"

#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cmath>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/log.h"
#include "core/text.h"
#include "platform/paths.h"
#include "thumbnails/prune.h"
#include "tools/file_input.h"
#include "tools/locate.h"
#include "tools/run.h"

namespace tovira::thumbnails {

namespace {

using Clock = std::chrono::steady_clock;

// Below this a seek point lands in the opening black of most videos, which
// only videos long enough to afford it are spared.
constexpr double kMinimumSeek = 2;
constexpr double kLongEnoughForMinimum = 4;

// Gives a slot back when the extraction ends, however it ends.
class SlotGuard {
 public:
  explicit SlotGuard(std::counting_semaphore<2>& slots) : slots_(slots) { slots_.acquire(); }
  ~SlotGuard() { slots_.release(); }
  SlotGuard(const SlotGuard&) = delete;
  SlotGuard& operator=(const SlotGuard&) = delete;

 private:
  std::counting_semaphore<2>& slots_;
};

// A whole decimal number, as FFprobe writes a duration; nothing for "N/A",
// trailing text, infinities and NaN.
std::optional<double> parseSeconds(std::string_view text) {
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

// The status of a file, or nothing when it cannot be read.
std::optional<struct stat> statOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return st;
}

std::int64_t nanoseconds(const timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + static_cast<std::int64_t>(t.tv_nsec);
}

// A photo's cache file is fresh unless the photo changed after it was made.
// A photo dated in the future (a camera's clock) would seem to change
// forever: its cache file stays once made.
bool photoThumbnailFresh(const std::string& cachePath, const std::string& photoPath) {
  if (!freshFile(cachePath)) return false;
  const std::optional<struct stat> cache = statOf(cachePath);
  const std::optional<struct stat> photo = statOf(photoPath);
  // A photo gone since the scan keeps the image made of it.
  if (!cache || !photo) return true;
  const std::int64_t photoNs = nanoseconds(photo->st_mtim);
  const std::int64_t nowNs =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return photoNs <= nanoseconds(cache->st_mtim) || photoNs > nowNs;
}

}  // namespace

std::optional<Generator::PhotoStamp> Generator::photoStamp(const std::string& photoPath) {
  const std::optional<struct stat> st = statOf(photoPath);
  if (!st) return std::nullopt;
  return PhotoStamp{photoPath, static_cast<std::int64_t>(st->st_size), nanoseconds(st->st_mtim)};
}

Generator::Generator(std::string dir, std::string ffmpeg, std::string ffprobe, std::chrono::milliseconds extractTimeout)
    : dir_(std::move(dir)), ffmpeg_(std::move(ffmpeg)), ffprobe_(std::move(ffprobe)), extractTimeout_(extractTimeout) {
  // A folder that cannot be made shows up later as a failed write.
  (void)makeFolders(dir_);
  removeTemporaries(dir_);
  if (!ffmpeg_.empty()) {
    log::console("[Artwork] FFmpeg detected: {}\n", ffmpeg_);
  } else {
    log::console(
        "[Artwork] FFmpeg not found in PATH. Install FFmpeg to extract video frames; generated placeholders will be "
        "used for now.\n");
  }
}

std::unique_ptr<Generator> New(std::string dir) {
  std::string ffmpeg = tools::lookBinary("ffmpeg");
  std::string ffprobe = tools::lookBinary("ffprobe");
  return std::make_unique<Generator>(std::move(dir), std::move(ffmpeg), std::move(ffprobe));
}

std::string Generator::FilePath(std::string_view id, std::string_view kind) const {
  const std::string name = std::string(id) + std::string(kindInfo(kind).fileSuffix);
  return platform::HostPaths::join({dir_, name});
}

std::mutex& Generator::lockFor(const std::string& key) {
  std::lock_guard lock(mu_);
  std::unique_ptr<std::mutex>& entry = inflight_[key];
  if (!entry) entry = std::make_unique<std::mutex>();
  return *entry;
}

Result<std::string> Generator::Ensure(const std::string& id, const std::string& videoPath, std::string_view kind) {
  const KindInfo& info = kindInfo(kind);
  if (info.name == kPhoto) return EnsurePhoto(id, videoPath);
  std::string path = FilePath(id, kind);
  if (freshFile(path)) return path;

  // Keyed by the kind that decides the file, so "poster" and any other text
  // taken as a poster share one lock.
  std::lock_guard fileLock(lockFor(id + std::string(info.name)));
  if (freshFile(path)) return path;

  if (ffmpeg_.empty()) {
    if (Status drawn = writePlaceholder(path, id, kind); !drawn) return drawn.error();
    return path;
  }

  SlotGuard slot(slots_);
  const double seek = seekPoint(kind, probeDuration(videoPath));
  const Clock::time_point deadline = Clock::now() + extractTimeout_;

  const Attempt first = extractFrame(videoPath, info, formatSeek(seek), path, deadline, true);
  if (first.ok) return path;
  // Past the end of a video whose duration was unknown or wrong.
  if (extractFrame(videoPath, info, std::string("2"), path, deadline, false).ok) return path;
  // The very first frame, when seeking fails altogether.
  if (extractFrame(videoPath, info, std::nullopt, path, deadline, false).ok) return path;

  log::console("[Artwork] Failed to extract frame from {} ({}): {} {}\n", platform::HostPaths::base(videoPath), kind,
               first.error, text::trimSpace(first.errorOutput));
  if (Status drawn = writePlaceholder(path, id, kind); !drawn) return drawn.error();
  return path;
}

Result<std::string> Generator::EnsurePhoto(const std::string& id, const std::string& photoPath) {
  std::string path = FilePath(id, kPhoto);
  if (photoThumbnailFresh(path, photoPath)) return path;

  std::lock_guard fileLock(lockFor(id + std::string(kPhoto)));
  if (photoThumbnailFresh(path, photoPath)) return path;
  if (ffmpeg_.empty()) return makeError("FFmpeg not found");

  const std::optional<PhotoStamp> stamp = photoStamp(photoPath);
  {
    std::lock_guard lock(mu_);
    auto failed = failedPhotos_.find(id);
    if (failed != failedPhotos_.end()) {
      if (stamp && failed->second == *stamp) return makeError("FFmpeg could not read the photo");
      failedPhotos_.erase(failed);
    }
  }

  SlotGuard slot(slots_);
  const Clock::time_point deadline = Clock::now() + extractTimeout_;
  const Attempt first = scalePhoto(photoPath, false, path, deadline);
  if (first.ok) return path;
  // A name that FFmpeg's image reader takes for a numbered sequence.
  if (scalePhoto(photoPath, true, path, deadline).ok) return path;

  log::console("[Artwork] Failed to make a thumbnail of the photo {}: {} {}\n", platform::HostPaths::base(photoPath),
               first.error, text::trimSpace(first.errorOutput));
  if (stamp) {
    std::lock_guard lock(mu_);
    failedPhotos_[id] = *stamp;
  }
  return makeError("FFmpeg could not read the photo: {}", first.error);
}

Generator::Attempt Generator::extractFrame(const std::string& videoPath, const KindInfo& info,
                                           const std::optional<std::string>& seek, const std::string& target,
                                           Clock::time_point deadline, bool collectStderr) const {
  std::vector<std::string> argv = {ffmpeg_, "-hide_banner", "-loglevel", "error", "-y"};
  if (seek) {
    argv.push_back("-ss");
    argv.push_back(*seek);
  }
  argv.insert(argv.end(), {"-i", tools::fileInput(videoPath), "-frames:v", "1", "-an", "-vf",
                           std::string(info.videoFilter), "-q:v", "4"});
  return runToTemporary(std::move(argv), target, deadline, collectStderr);
}

Generator::Attempt Generator::scalePhoto(const std::string& photoPath, bool asImage, const std::string& target,
                                         Clock::time_point deadline) const {
  std::vector<std::string> argv = {ffmpeg_, "-hide_banner", "-loglevel", "error", "-y"};
  if (asImage) argv.insert(argv.end(), {"-f", "image2", "-pattern_type", "none"});
  argv.insert(argv.end(), {"-i", tools::fileInput(photoPath), "-frames:v", "1", "-an", "-vf",
                           std::string(kindInfo(kPhoto).videoFilter), "-q:v", "4"});
  return runToTemporary(std::move(argv), target, deadline, !asImage);
}

Generator::Attempt Generator::runToTemporary(std::vector<std::string> argv, const std::string& target,
                                             Clock::time_point deadline, bool collectStderr) const {
  Attempt attempt;
  if (Clock::now() >= deadline) {
    attempt.error = "context deadline exceeded";
    return attempt;
  }
  // FFmpeg writes beside the cache file: a reader that finds the cache file
  // fresh without taking the lock must never get an image half written.
  auto temporary = createTemporaryBeside(target);
  if (!temporary) {
    attempt.error = temporary.error().message;
    return attempt;
  }
  argv.push_back(*temporary);

  auto run = tools::runTool(std::move(argv), deadline, platform::Output::kDiscard,
                            collectStderr ? platform::Output::kCapture : platform::Output::kDiscard);
  if (!run) {
    attempt.error = run.error().message;
  } else {
    attempt.errorOutput = std::move(run->err);
    if (run->timedOut) {
      attempt.error = "signal: killed";
    } else if (run->exitCode != 0) {
      attempt.error = fmt::format("exit status {}", run->exitCode);
    } else if (!freshFile(*temporary)) {
      attempt.error = "<nil>";
    } else if (Status placed = replaceWith(*temporary, target); !placed) {
      attempt.error = placed.error().message;
      return attempt;
    } else {
      attempt.ok = true;
      return attempt;
    }
  }
  ::unlink(temporary->c_str());
  return attempt;
}

double Generator::probeDuration(const std::string& videoPath) const {
  if (ffprobe_.empty()) return 0;
  auto run = tools::runTool({ffprobe_, "-v", "error", "-show_entries", "format=duration", "-of",
                             "default=noprint_wrappers=1:nokey=1", tools::fileInput(videoPath)},
                            std::chrono::duration_cast<std::chrono::milliseconds>(kProbeTimeout),
                            platform::Output::kCapture, platform::Output::kDiscard);
  if (!run || run->timedOut || run->exitCode != 0) return 0;
  return parseSeconds(text::trimSpace(run->out)).value_or(0);
}

std::size_t Generator::PruneGone(const std::unordered_set<std::string>& present,
                                 std::chrono::system_clock::time_point now) {
  std::lock_guard lock(pruneMu_);
  return pruneGoneImages(dir_, present, now);
}

double seekPoint(std::string_view kind, double duration) {
  const KindInfo& info = kindInfo(kind);
  if (duration <= 0) return info.defaultSeek;
  double seek = duration * info.seekFraction;
  if (seek < kMinimumSeek && duration > kLongEnoughForMinimum) seek = kMinimumSeek;
  return seek;
}

std::string formatSeek(double seconds) { return fmt::format("{:.2f}", seconds < 0 ? 0.0 : seconds); }

}  // namespace tovira::thumbnails
