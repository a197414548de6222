#pragma once

#include <optional>
#include <stop_token>
#include <string>

#include "core/task_group.h"

namespace tovira::media {
class Scanner;
}  // namespace tovira::media

namespace tovira::thumbnails {

class Generator;

// Removes the cached images of media gone from the library for
// kPruneGoneAfter, and notes since when the rest of the missing media has been
// gone; one console line when images went.
void PruneGoneArtwork(const media::Scanner& scanner, Generator& generator);

// Prunes the cache (PruneGoneArtwork), then makes the generated poster and
// backdrop of every movie and episode whose artwork points to this server, one
// item after another, so that the images usually exist before anyone asks.
// Works on the library as it is when it starts: a rescan meanwhile leaves the
// records it holds untouched. A stop ends it before the next image. Videos led
// out of the library folders are left alone.
void WarmLocalArtwork(media::Scanner& scanner, Generator& generator, const std::stop_token& stop = {});

// The warm-ups of the server: one at start-up and one after each rescan,
// each on a thread of its own that nobody waits for. Destruction stops them
// between two images and joins them.
class ArtworkWarmup {
 public:
  ArtworkWarmup(media::Scanner& scanner, Generator& generator) : scanner_(scanner), generator_(generator) {}

  // Starts a warm-up of the library as it is now and returns at once.
  void Start();

 private:
  media::Scanner& scanner_;
  Generator& generator_;
  TaskGroup tasks_;  // last: joined before the references above may go
};

}  // namespace tovira::thumbnails
