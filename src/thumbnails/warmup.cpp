#include "thumbnails/warmup.h"

#include "core/log.h"
#include "media/scanner.h"
#include "media/thumbnail_url.h"
#include "thumbnails/generator.h"

namespace tovira::thumbnails {

void WarmLocalArtwork(media::Scanner& scanner, Generator& generator, const std::stop_token& stop) {
  // Published records never change, so this list stays valid and whole.
  const media::ItemList items = scanner.ItemsNeedingLocalArtwork();
  if (items.empty()) return;
  log::console("[Artwork] Generating thumbnails for {} video(s) without official poster...\n", items.size());
  for (const media::ItemPtr& item : items) {
    // Failures end in a placeholder or are reported by the generator itself.
    if (stop.stop_requested()) return;
    if (media::isThumbnailURL(item->PosterURL)) (void)generator.Ensure(item->ID, item->FilePath, kPoster);
    if (stop.stop_requested()) return;
    if (media::isThumbnailURL(item->BackdropURL)) (void)generator.Ensure(item->ID, item->FilePath, kBackdrop);
  }
}

void ArtworkWarmup::Start() {
  tasks_.start([this](const std::stop_token& stop) { WarmLocalArtwork(scanner_, generator_, stop); });
}

}  // namespace tovira::thumbnails
