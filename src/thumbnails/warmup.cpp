/*
 * Prunes the image cache against the scanner's current items, then walks a fixed list of items and
 * asks the generator for the images whose URLs point to this server. ArtworkWarmup runs that walk
 * as a background task, whose stop token reaches down into the loop.
 */
#include "thumbnails/warmup.h"

#include <chrono>
#include <optional>
#include <string>
#include <unordered_set>

#include "core/log.h"
#include "media/library_fence.h"
#include "media/scanner.h"
#include "media/thumbnail_url.h"
#include "thumbnails/generator.h"
#include "thumbnails/prune.h"

namespace tovira::thumbnails {

void PruneGoneArtwork(const media::Scanner& scanner, Generator& generator) {
  std::unordered_set<std::string> present;
  // The set has to hold the whole library: an ID left out of it counts as gone.
  for (const media::ItemPtr& item : scanner.GetAll()) present.insert(item->ID);
  const std::size_t removed = generator.PruneGone(present, std::chrono::system_clock::now());
  if (removed > 0) {
    log::console("[Artwork] Removed {} thumbnail(s) of media gone from the library for {} days\n", removed,
                 std::chrono::duration_cast<std::chrono::days>(kPruneGoneAfter).count());
  }
}

void WarmLocalArtwork(media::Scanner& scanner, Generator& generator, const std::stop_token& stop) {
  // Comes before the early return below, so the cache is pruned even when no item needs local
  // artwork.
  PruneGoneArtwork(scanner, generator);
  // Published records never change, so this list stays valid and whole.
  const media::ItemList items = scanner.ItemsNeedingLocalArtwork();
  if (items.empty()) return;
  log::console("[Artwork] Generating thumbnails for {} video(s) without official poster...\n", items.size());
  const media::LibraryFence fence(scanner.Folders());
  for (const media::ItemPtr& item : items) {
    // Failures end in a placeholder or are reported by the generator itself.
    if (stop.stop_requested()) return;
    // The generator gets the path the fence returns, not FilePath itself.
    const std::optional<std::string> source = fence.toolInput(item->FilePath);
    if (!source) continue;
    if (media::isThumbnailURL(item->PosterURL)) (void)generator.Ensure(item->ID, *source, kPoster);
    if (stop.stop_requested()) return;
    if (media::isThumbnailURL(item->BackdropURL)) (void)generator.Ensure(item->ID, *source, kBackdrop);
  }
}

void ArtworkWarmup::Start() {
  tasks_.start([this](const std::stop_token& stop) { WarmLocalArtwork(scanner_, generator_, stop); });
}

}  // namespace tovira::thumbnails
