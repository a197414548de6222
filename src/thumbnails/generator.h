#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/result.h"
#include "thumbnails/cache_file.h"
#include "thumbnails/kind.h"
#include "thumbnails/placeholder.h"

namespace tovira::thumbnails {

// How long FFprobe may take to tell a video's duration.
inline constexpr std::chrono::seconds kProbeTimeout{12};
// One budget for all the FFmpeg attempts of one thumbnail together.
inline constexpr std::chrono::seconds kExtractTimeout{45};

// Posters and backdrops cut from a video frame by FFmpeg, kept as JPEG files
// in a cache folder; a drawn placeholder when FFmpeg is missing or cannot cut
// a frame, so that every request ends with a file. Safe to call from any
// number of threads: one lock per (media ID, kind) makes concurrent callers
// for one image wait for the first, and two slots bound the FFprobe-and-FFmpeg
// runs of the whole process.
class Generator {
 public:
  // `ffmpeg` and `ffprobe` are full paths, "" when the tool is missing.
  // Creates the cache folder, removes the temporary files an earlier run
  // left in it, and reports on the console whether frames can be cut.
  // `extractTimeout` bounds the FFmpeg attempts of one image together.
  Generator(std::string dir, std::string ffmpeg, std::string ffprobe,
            std::chrono::milliseconds extractTimeout = kExtractTimeout);
  Generator(const Generator&) = delete;
  Generator& operator=(const Generator&) = delete;

  // The cache file of an ID (used unchanged, without separators) and kind.
  std::string FilePath(std::string_view id, std::string_view kind) const;

  // Makes the cache file unless it is fresh already and returns its path.
  // Fails only when not even the placeholder could be written. The "photo"
  // kind is EnsurePhoto's.
  Result<std::string> Ensure(const std::string& id, const std::string& videoPath, std::string_view kind);

  // The small copy of a photo: a JPEG kindInfo(kPhoto).width pixels wide (a
  // narrower photo keeps its width), its height keeping the aspect ratio.
  // Made unless the cache file is fresh and not older than the photo, and
  // returns its path. No placeholder stands in for it: without FFmpeg, or
  // when FFmpeg cannot read the photo, it fails (the caller has the photo
  // itself), and a photo that failed is not tried again until its file
  // changes.
  Result<std::string> EnsurePhoto(const std::string& id, const std::string& photoPath);

  // The video's duration in seconds by FFprobe; 0 when it cannot be told.
  double probeDuration(const std::string& videoPath) const;

  // Removes the images of media gone from the library (not in `present`)
  // for kPruneGoneAfter, noting since when the others have been gone
  // (pruneGoneImages). One pruning at a time. Returns how many images went.
  std::size_t PruneGone(const std::unordered_set<std::string>& present, std::chrono::system_clock::time_point now);

  const std::string& dir() const { return dir_; }
  const std::string& ffmpeg() const { return ffmpeg_; }
  const std::string& ffprobe() const { return ffprobe_; }

 private:
  struct Attempt {
    bool ok = false;
    std::string error;        // why it failed, "<nil>" when FFmpeg exited well yet left no fresh file
    std::string errorOutput;  // FFmpeg's standard error, when it was collected
  };
  // One FFmpeg run that cuts a frame at `seek` (the first frame without one)
  // into `target`.
  Attempt extractFrame(const std::string& videoPath, const KindInfo& info, const std::optional<std::string>& seek,
                       const std::string& target, std::chrono::steady_clock::time_point deadline,
                       bool collectStderr) const;
  std::mutex& lockFor(const std::string& key);
  // One FFmpeg run that scales the photo into `target`; `asImage` reads it
  // as a single image whatever its name holds ("%d" is no sequence then).
  Attempt scalePhoto(const std::string& photoPath, bool asImage, const std::string& target,
                     std::chrono::steady_clock::time_point deadline) const;
  Attempt runToTemporary(std::vector<std::string> argv, const std::string& target,
                         std::chrono::steady_clock::time_point deadline, bool collectStderr) const;

  // What a photo's file was when FFmpeg failed on it.
  struct PhotoStamp {
    std::string path;
    std::int64_t size = 0;
    std::int64_t modifiedNs = 0;
    bool operator==(const PhotoStamp&) const = default;
  };
  static std::optional<PhotoStamp> photoStamp(const std::string& photoPath);

  const std::string dir_;
  const std::string ffmpeg_;
  const std::string ffprobe_;
  const std::chrono::milliseconds extractTimeout_;
  std::counting_semaphore<2> slots_{2};
  // Guards inflight_ only; never held together with a file lock or a slot.
  std::mutex mu_;
  // One lock per media ID + kind, made on first use and never removed.
  std::unordered_map<std::string, std::unique_ptr<std::mutex>> inflight_;
  // The photos FFmpeg failed on, by media ID; guarded by mu_.
  std::unordered_map<std::string, PhotoStamp> failedPhotos_;
  // Two warm-ups may overlap; their prunings must not.
  std::mutex pruneMu_;
};

// The process's generator over `dir`, with FFmpeg and FFprobe looked up once.
std::unique_ptr<Generator> New(std::string dir);

// Where in a video of `duration` seconds (0 or less: unknown) the frame of
// `kind` is cut.
double seekPoint(std::string_view kind, double duration);

// Seconds with exactly two decimals, negative values as 0: 3.8 -> "3.80".
std::string formatSeek(double seconds);

}  // namespace tovira::thumbnails
