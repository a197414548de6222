#include "media/scanner.h"

#include <sys/stat.h>

#include <algorithm>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "media/duration_format.h"
#include "media/ordering.h"
#include "media/thumbnail_url.h"
#include "tools/locate.h"

namespace tovira::media {

Scanner::Scanner(std::vector<std::string> folders, std::string tmdbApiKey, std::string serverHost, int serverPort)
    : folders_(std::move(folders)),
      tmdbApiKey_(std::move(tmdbApiKey)),
      serverHost_(std::move(serverHost)),
      serverPort_(serverPort) {}

Scanner::~Scanner() {
  // Joined without completionMu_: the task takes it once more on its way out.
  // Nothing starts a completion while the store is being destroyed.
  completion_.request_stop();
  if (completion_.joinable()) completion_.join();
}

std::unique_ptr<Scanner> NewScanner(std::vector<std::string> folders, std::string tmdbApiKey, std::string serverHost,
                                    int serverPort) {
  return std::make_unique<Scanner>(std::move(folders), std::move(tmdbApiKey), std::move(serverHost), serverPort);
}

std::string Scanner::tmdbApiKey() const {
  std::lock_guard lock(keyMu_);
  return tmdbApiKey_;
}

void Scanner::SetTMDBApiKey(std::string key) {
  std::lock_guard lock(keyMu_);
  tmdbApiKey_.swap(key);
}

std::vector<std::string> Scanner::Folders() const {
  std::shared_lock lock(mu_);
  return folders_;
}

void Scanner::SetFolders(std::vector<std::string> folders) {
  std::unique_lock lock(mu_);
  folders_.swap(folders);
}

ItemPtr* Scanner::find(const std::string& id) {
  auto it = table_.positions.find(id);
  return it == table_.positions.end() ? nullptr : &table_.items[it->second];
}

ItemList Scanner::GetAll() const {
  std::shared_lock lock(mu_);
  return table_.items;
}

std::optional<ItemList> Scanner::GetByType(std::string_view type) const {
  ItemList out;
  {
    std::shared_lock lock(mu_);
    for (const ItemPtr& item : table_.items) {
      if (item->Type == type) out.push_back(item);
    }
  }
  if (out.empty()) return std::nullopt;
  return out;
}

ItemPtr Scanner::GetByID(const std::string& id) {
  ItemPtr item;
  {
    std::shared_lock lock(mu_);
    ItemPtr* found = find(id);
    if (found == nullptr) return nullptr;
    item = *found;
  }
  return EnsureDuration(item);
}

ItemList Scanner::ItemsNeedingLocalArtwork() const {
  ItemList out;
  std::shared_lock lock(mu_);
  for (const ItemPtr& item : table_.items) {
    if (item->Type != models::kMovie && item->Type != models::kSeries) continue;
    if (isThumbnailURL(item->PosterURL) || isThumbnailURL(item->BackdropURL)) out.push_back(item);
  }
  return out;
}

std::int64_t Scanner::Count() const {
  std::shared_lock lock(mu_);
  return static_cast<std::int64_t>(table_.items.size());
}

LibraryCounts Scanner::Counts() const {
  std::shared_lock lock(mu_);
  return table_.counts;
}

bool isComplete(const models::MediaItem& item) {
  return item.Duration > 0 && !item.AudioTracks.empty() && !item.VideoCodec.empty();
}

std::shared_ptr<models::MediaItem> completedWith(const models::MediaItem& item, const ProbedResult& probed) {
  auto out = std::make_shared<models::MediaItem>(item);
  bool changed = false;
  if (probed.Duration > 0 && out->Duration < 1) {
    out->Duration = probed.Duration;
    out->DurationStr = formatDurationSecs(probed.Duration);  // replaces a music file's placeholder
    changed = true;
  }
  if (!probed.AudioTracks.empty() && out->AudioTracks.empty()) {
    out->AudioTracks = probed.AudioTracks;
    changed = true;
  }
  if (!probed.VideoCodec.empty() && out->VideoCodec.empty()) {
    out->VideoCodec = probed.VideoCodec;
    changed = true;
  }
  // Labels decide what is already listed, so repeated completions never add a
  // stream twice (and two untitled streams of one language are listed once).
  std::unordered_set<std::string> labels;
  for (const models::SubtitleTrack& track : out->Subtitles) labels.insert(track.Label);
  for (const models::SubtitleTrack& track : probed.EmbeddedSubtitles) {
    if (labels.insert(track.Label).second) {
      out->Subtitles.push_back(track);
      changed = true;
    }
  }
  return changed ? out : nullptr;
}

Scanner::FileState Scanner::fileState(const std::string& path) {
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return {};
  return {true, static_cast<std::int64_t>(st.st_size),
          static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

std::optional<ProbedResult> Scanner::probeOnce(const models::MediaItem& item) {
  const FileState state = fileState(item.FilePath);
  std::unique_lock lock(probeMu_);
  for (;;) {
    if (auto memo = probed_.find(item.ID);
        memo != probed_.end() && memo->second.path == item.FilePath && memo->second.state == state) {
      return memo->second.result;
    }
    // Forty requests for one file run one probe, and take what it learned.
    if (!probing_.contains(item.ID)) break;
    probeDone_.wait(lock);
  }
  probing_.insert(item.ID);
  lock.unlock();

  // Whatever happens below, the ID stops being probed and the waiters wake.
  struct Done {
    Scanner& scanner;
    const std::string& id;
    ~Done() {
      std::lock_guard doneLock(scanner.probeMu_);
      scanner.probing_.erase(id);
      scanner.probeDone_.notify_all();
    }
  } done{*this, item.ID};

  // No FFprobe, no probe: nothing is remembered, so one installed later is used.
  const std::string ffprobe = tools::lookProbeBinary();
  if (ffprobe.empty() || item.FilePath.empty()) return std::nullopt;
  probeSlots_.acquire();
  std::optional<ProbedResult> result;
  try {
    result = probeWithBinary(ffprobe, item.FilePath, serverHost_, serverPort_, item.ID);
  } catch (...) {
    probeSlots_.release();
    throw;
  }
  probeSlots_.release();
  std::lock_guard memoLock(probeMu_);
  probed_[item.ID] = ProbeMemo{item.FilePath, state, result};
  return result;
}

ItemPtr Scanner::EnsureDuration(const ItemPtr& item) {
  if (!item || item->Type == models::kPhoto) return item;
  // The table may hold a newer record of this ID than the caller's (completed
  // meanwhile, or rebuilt by a scan of the same path).
  ItemPtr current = item;
  {
    std::shared_lock lock(mu_);
    if (ItemPtr* found = find(item->ID)) current = *found;
  }
  if (isComplete(*current)) return current;

  std::optional<ProbedResult> probed = probeOnce(*current);
  if (!probed) return current;

  std::unique_lock lock(mu_);
  // Merge into the record as it stands now: another completion may have
  // published in between, and its fields must neither be lost nor repeated.
  ItemPtr* published = find(item->ID);
  ItemPtr base = published != nullptr ? *published : current;
  std::shared_ptr<models::MediaItem> completed = completedWith(*base, *probed);
  if (!completed) return base;
  // An item that a rescan dropped is completed for this caller only; putting
  // it back would undo the scan.
  if (published != nullptr) {
    *published = completed;
    generation_.fetch_add(1, std::memory_order_release);
  }
  return completed;
}

void Scanner::completeAll(const std::stop_token& stop, bool restartable) {
  const ItemList snapshot = GetAll();
  for (const ItemPtr& item : snapshot) {
    if (stop.stop_requested() || (restartable && completionRestart_.load())) return;
    EnsureDuration(item);
  }
}

void Scanner::probeAllDurations() { completeAll(std::stop_token(), false); }

void Scanner::runCompletion(const std::stop_token& stop) {
  for (;;) {
    completeAll(stop, true);
    std::lock_guard lock(completionMu_);
    if (stop.stop_requested() || !completionRestart_.exchange(false)) {
      completionRunning_ = false;
      return;
    }
  }
}

void Scanner::startCompletion() {
  std::lock_guard lock(completionMu_);
  if (completionRunning_) {
    // Items already probed are completed from memory, so starting over costs
    // little, and two tasks never probe side by side.
    completionRestart_.store(true);
    return;
  }
  // A task that ended has left completionRunning_ and holds no lock: joined at once.
  if (completion_.joinable()) completion_.join();
  completionRestart_.store(false);
  try {
    completion_ = std::jthread([this](const std::stop_token& stop) { runCompletion(stop); });
    completionRunning_ = true;
  } catch (const std::system_error&) {
    // No thread to be had: items are still completed one by one when asked for.
  }
}

void Scanner::replaceItems(std::vector<models::MediaItem> items) {
  Table table;
  table.items.reserve(items.size());
  table.positions.reserve(items.size());
  for (models::MediaItem& item : items) {
    auto record = std::make_shared<const models::MediaItem>(std::move(item));
    auto [it, added] = table.positions.try_emplace(record->ID, table.items.size());
    if (added) {
      table.items.push_back(std::move(record));
    } else {
      table.items[it->second] = std::move(record);
    }
  }
  // Sorted before the swap, so readers never wait for it.
  sortMediaItems(table.items);
  for (std::size_t i = 0; i < table.items.size(); ++i) table.positions[table.items[i]->ID] = i;
  table.counts.All = static_cast<std::int64_t>(table.items.size());
  for (const ItemPtr& item : table.items) {
    if (item->Type == models::kMovie) {
      ++table.counts.Movies;
    } else if (item->Type == models::kSeries) {
      ++table.counts.Series;
    } else if (item->Type == models::kPhoto) {
      ++table.counts.Photos;
    } else if (item->Type == models::kMusic) {
      ++table.counts.Music;
    }
  }
  {
    // What was learned of files that leave the library is forgotten; a file
    // that comes back is probed again.
    std::lock_guard lock(probeMu_);
    std::erase_if(probed_, [&](const auto& memo) { return !table.positions.contains(memo.first); });
  }
  {
    std::unique_lock lock(mu_);
    std::swap(table_, table);
    generation_.fetch_add(1, std::memory_order_release);
  }
  // The old table's records go when their last holder lets go, outside the lock.
}

}  // namespace tovira::media
