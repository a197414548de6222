#include "thumbnails/warmup.h"

#include <thread>

#include "core/log.h"
#include "media/scanner.h"
#include "media/thumbnail_url.h"
#include "thumbnails/generator.h"

namespace tovira::thumbnails {

void WarmLocalArtwork(media::Scanner& scanner, Generator& generator) {
  // Published records never change, so this list stays valid and whole.
  const media::ItemList items = scanner.ItemsNeedingLocalArtwork();
  if (items.empty()) return;
  log::console("[Artwork] Generating thumbnails for {} video(s) without official poster...\n", items.size());
  for (const media::ItemPtr& item : items) {
    // Failures end in a placeholder or are reported by the generator itself.
    if (media::isThumbnailURL(item->PosterURL)) (void)generator.Ensure(item->ID, item->FilePath, kPoster);
    if (media::isThumbnailURL(item->BackdropURL)) (void)generator.Ensure(item->ID, item->FilePath, kBackdrop);
  }
}

void startWarmLocalArtwork(media::Scanner& scanner, Generator& generator) {
  std::thread([&scanner, &generator] { WarmLocalArtwork(scanner, generator); }).detach();
}

}  // namespace tovira::thumbnails
