#pragma once

#include <stop_token>

#include "core/task_group.h"

namespace tovira::media {
class Scanner;
}

namespace tovira::thumbnails {

class Generator;

// Makes the generated poster and backdrop of every movie and episode whose
// artwork points to this server, one item after another, so that the images
// usually exist before anyone asks. Works on the library as it is when it
// starts: a rescan meanwhile leaves the records it holds untouched. A stop
// ends it before the next image.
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
