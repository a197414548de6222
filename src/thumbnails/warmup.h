#pragma once

namespace tovira::media {
class Scanner;
}

namespace tovira::thumbnails {

class Generator;

// Makes the generated poster and backdrop of every movie and episode whose
// artwork points to this server, one item after another, so that the images
// usually exist before anyone asks. Works on the library as it is when it
// starts: a rescan meanwhile leaves the records it holds untouched.
void WarmLocalArtwork(media::Scanner& scanner, Generator& generator);

// Runs WarmLocalArtwork on a thread of its own that nobody waits for; both
// services must live until the process ends.
void startWarmLocalArtwork(media::Scanner& scanner, Generator& generator);

}  // namespace tovira::thumbnails
