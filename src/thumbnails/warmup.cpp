#include "thumbnails/warmup.h"

#include <string_view>
#include <thread>

#include "core/log.h"
#include "core/text.h"
#include "media/scanner.h"
#include "thumbnails/generator.h"

namespace tovira::thumbnails {

namespace {

constexpr std::string_view kLocalArtwork = "/thumbnails/";

}  // namespace

void WarmLocalArtwork(media::Scanner& scanner, Generator& generator) {
  // Published records never change, so this list stays valid and whole.
  const media::ItemList items = scanner.ItemsNeedingLocalArtwork();
  if (items.empty()) return;
  log::console("[Artwork] Generating thumbnails for {} video(s) without official poster...\n", items.size());
  for (const media::ItemPtr& item : items) {
    // Failures end in a placeholder or are reported by the generator itself.
    if (text::contains(item->PosterURL, kLocalArtwork)) (void)generator.Ensure(item->ID, item->FilePath, kPoster);
    if (text::contains(item->BackdropURL, kLocalArtwork)) (void)generator.Ensure(item->ID, item->FilePath, kBackdrop);
  }
}

void startWarmLocalArtwork(media::Scanner& scanner, Generator& generator) {
  std::thread([&scanner, &generator] { WarmLocalArtwork(scanner, generator); }).detach();
}

}  // namespace tovira::thumbnails
