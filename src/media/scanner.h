#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "media/extensions.h"
#include "media/probe.h"
#include "models/media_item.h"

namespace tovira::media {

// A published library record. Records never change once published: a
// completion publishes a new record in place of the old one, so a holder of
// the pointer always reads a whole, consistent record without any lock.
using ItemPtr = std::shared_ptr<const models::MediaItem>;
using ItemList = std::vector<ItemPtr>;

struct LibraryCounts {
  std::int64_t All = 0;
  std::int64_t Movies = 0;
  std::int64_t Series = 0;
  std::int64_t Photos = 0;
  std::int64_t Music = 0;
};

// At most this many FFprobe runs of the library at once, the background
// completion's and the requests' together.
inline constexpr std::ptrdiff_t kProbeSlots = 2;

// The in-memory library: the items of the last folder scan keyed by media ID,
// the library folders, and what a scan needs to build URLs and look up
// metadata. Playing time, codec, audio tracks and embedded subtitles are
// learned from FFprobe lazily, in the background or when an item is asked for.
class Scanner {
 public:
  Scanner(std::vector<std::string> folders, std::string tmdbApiKey, std::string serverHost, int serverPort);
  // The completion task stops after the probe it is running, and is joined.
  ~Scanner();
  Scanner(const Scanner&) = delete;
  Scanner& operator=(const Scanner&) = delete;

  std::vector<std::string> Folders() const;
  // Takes effect at the next scan; the items stay as they are.
  void SetFolders(std::vector<std::string> folders);

  // Every item in library order (empty, never absent, for an empty library).
  ItemList GetAll() const;
  // The items whose type is exactly `type`, in library order; absent (not
  // empty) when none matches, which the media list writes as null.
  std::optional<ItemList> GetByType(std::string_view type) const;
  // The item, completed by a probe first when it still lacks probe fields;
  // nullptr when the ID is not in the library (no probe then).
  ItemPtr GetByID(const std::string& id);
  // Movies and episodes whose poster or backdrop is a generated thumbnail.
  ItemList ItemsNeedingLocalArtwork() const;
  std::int64_t Count() const;
  LibraryCounts Counts() const;
  // Changes whenever what GetAll returns changes (a new table, a completed
  // item), so an encoding of the library can be kept until then.
  std::uint64_t Generation() const { return generation_.load(std::memory_order_acquire); }

  // Fills the probe fields that are still empty (duration, codec, audio
  // tracks, embedded subtitles) from FFprobe, which runs without the lock.
  // Returns the item as it stands afterwards: the completed record, or the
  // current one when nothing was learned. Photos and nullptr come back as given.
  // A file is probed once, whatever the probe says, until its size or its
  // modification time changes: an item that can never be complete (a song
  // without a cover, a silent video, an unreadable file) is completed from
  // what that probe learned. Callers asking for a file that is being probed
  // wait for that probe; at most kProbeSlots probes run at once.
  ItemPtr EnsureDuration(const ItemPtr& item);

  // Completes every item of the table as it is now, one after another.
  void probeAllDurations();
  // Runs probeAllDurations in the background task owned by this store. While
  // that task runs, a call (a rescan) starts no second one: the task starts
  // over on the table as it is then.
  void startCompletion();

  // Replaces the whole table (a finished scan). An ID given twice keeps the
  // later item. Records of the previous table are left untouched for whoever
  // still holds them. What probes learned about the items that stay is kept.
  void replaceItems(std::vector<models::MediaItem> items);

  // The TMDB key the scans look movies up with; a new key is used from the
  // next scan on (the items stay as they are until then).
  std::string tmdbApiKey() const;
  void SetTMDBApiKey(std::string key);
  const std::string& serverHost() const { return serverHost_; }
  int serverPort() const { return serverPort_; }
  const ExtensionSet& videoExts() const { return videoExtensions(); }
  const ExtensionSet& photoExts() const { return photoExtensions(); }
  const ExtensionSet& musicExts() const { return musicExtensions(); }

 private:
  // Completes the items of the table; a background run (`restartable`) also
  // stops as soon as a new table asks it to start over.
  void completeAll(const std::stop_token& stop, bool restartable);
  void runCompletion(const std::stop_token& stop);

  // What is known of a file on disk: whether a probe of it is still good.
  struct FileState {
    bool exists = false;
    std::int64_t size = 0;
    std::int64_t modifiedNs = 0;
    bool operator==(const FileState&) const = default;
  };
  static FileState fileState(const std::string& path);
  // What the probe of the item's file learned (nothing when it failed):
  // remembered from an earlier probe of the unchanged file, awaited from one
  // running now, or learned from a probe run here.
  std::optional<ProbedResult> probeOnce(const models::MediaItem& item);

  // The items in library order, and where each ID sits in that list. The
  // order is fixed when a table is swapped in: a completion never changes the
  // fields it depends on, so queries copy the list instead of sorting it.
  struct Table {
    ItemList items;
    std::unordered_map<std::string, std::size_t> positions;
    // Counted once per table: a completion never changes an item's type.
    LibraryCounts counts;
  };
  // Finds the published record of `id`, or nullptr. Under mu_.
  ItemPtr* find(const std::string& id);

  // Guards table_ and folders_.
  mutable std::shared_mutex mu_;
  Table table_;
  std::vector<std::string> folders_;
  // Raised under mu_'s exclusive lock with every change to table_.
  std::atomic<std::uint64_t> generation_{0};

  mutable std::mutex keyMu_;
  std::string tmdbApiKey_;  // guarded by keyMu_
  const std::string serverHost_;
  const int serverPort_;

  // One probe of one file, remembered by media ID.
  struct ProbeMemo {
    std::string path;
    FileState state;
    std::optional<ProbedResult> result;
  };
  // Guards probed_ and probing_; never held with mu_ or during a probe.
  std::mutex probeMu_;
  std::condition_variable probeDone_;
  std::unordered_map<std::string, ProbeMemo> probed_;
  std::unordered_set<std::string> probing_;
  std::counting_semaphore<kProbeSlots> probeSlots_{kProbeSlots};

  // The background completion: one task at most.
  std::mutex completionMu_;
  bool completionRunning_ = false;
  std::atomic<bool> completionRestart_{false};
  std::jthread completion_;  // last: joined before the members above go
};

std::unique_ptr<Scanner> NewScanner(std::vector<std::string> folders, std::string tmdbApiKey, std::string serverHost,
                                    int serverPort);

// True when the item has everything a probe can give it.
bool isComplete(const models::MediaItem& item);

// A copy of `item` with the probe's values in the fields that are still
// empty, or nullptr when the probe adds nothing. Embedded subtitles are
// appended unless a subtitle with the same label is already listed.
std::shared_ptr<models::MediaItem> completedWith(const models::MediaItem& item, const ProbedResult& probed);

}  // namespace tovira::media
