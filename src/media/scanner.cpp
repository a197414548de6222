#include "media/scanner.h"

#include <algorithm>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "media/duration_format.h"
#include "media/ordering.h"
#include "media/thumbnail_url.h"

namespace tovira::media {

Scanner::Scanner(std::vector<std::string> folders, std::string tmdbApiKey, std::string serverHost, int serverPort)
    : folders_(std::move(folders)),
      tmdbApiKey_(std::move(tmdbApiKey)),
      serverHost_(std::move(serverHost)),
      serverPort_(serverPort) {}

Scanner::~Scanner() {
  std::lock_guard lock(tasksMu_);
  for (CompletionTask& task : tasks_) task.thread.request_stop();
  tasks_.clear();  // joins
}

std::unique_ptr<Scanner> NewScanner(std::vector<std::string> folders, std::string tmdbApiKey, std::string serverHost,
                                    int serverPort) {
  return std::make_unique<Scanner>(std::move(folders), std::move(tmdbApiKey), std::move(serverHost), serverPort);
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

  std::optional<ProbedResult> probed =
      probeMediaStreamsAndDuration(current->FilePath, serverHost_, serverPort_, current->ID);
  if (!probed) return current;

  std::unique_lock lock(mu_);
  // Merge into the record as it stands now: another completion may have
  // published in between, and its fields must neither be lost nor repeated.
  ItemPtr* published = find(item->ID);
  const ItemPtr base = published != nullptr ? *published : current;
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

void Scanner::completeAll(const std::stop_token& stop) {
  const ItemList snapshot = GetAll();
  for (const ItemPtr& item : snapshot) {
    if (stop.stop_requested()) return;
    EnsureDuration(item);
  }
}

void Scanner::probeAllDurations() { completeAll(std::stop_token()); }

void Scanner::startCompletion() {
  std::lock_guard lock(tasksMu_);
  // Tasks that ended are joined here, so the list stays as long as the
  // number of completions running at once.
  tasks_.remove_if([](const CompletionTask& task) { return task.done->load(); });
  auto done = std::make_shared<std::atomic<bool>>(false);
  try {
    tasks_.push_back(CompletionTask{std::jthread([this, done](std::stop_token stop) {
                                      completeAll(stop);
                                      done->store(true);
                                    }),
                                    done});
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
    std::unique_lock lock(mu_);
    std::swap(table_, table);
    generation_.fetch_add(1, std::memory_order_release);
  }
  // The old table's records go when their last holder lets go, outside the lock.
}

}  // namespace tovira::media
