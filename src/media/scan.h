#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"
#include "media/scanner.h"

namespace tovira::metadata {
class MetadataFetcher;
}

namespace tovira::media {

struct ScanOptions {
  // Start the background completion (FFprobe on every item) after the swap.
  bool completeInBackground = true;
};

// The folder scan: walks every library folder, makes one item per video,
// photo and music file, and swaps the new table in whole. The walk and every
// metadata lookup run without the library lock, so readers keep seeing the
// previous library until the swap; scans run one at a time. A link is
// indexed only when its real path lies within a library folder (one console
// line for each that does not). Writes its console lines to standard output
// and never fails.
Status Scan(Scanner& scanner, const metadata::MetadataFetcher& metadata, const ScanOptions& options = {});

// The media ID: the first 8 bytes of the SHA-1 digest of the path's bytes,
// as 16 lowercase hexadecimal digits.
std::string generateID(std::string_view path);

// The file name less its extension, with "_", "-" and "." as blanks, trimmed.
std::string cleanGenericTitle(std::string_view fileName);

struct MusicInfo {
  std::string Title;
  std::string Artist;
};
// "Artista - Titulo.mp3" gives artist and title; any other name gives a clean
// title and the artist "Artista Local".
MusicInfo extractMusicInfo(std::string_view fileName);

// The media type streamed for a lower-cased extension (with its dot) and a
// kind name ("movie", "photo" or "music").
std::string getMimeType(std::string_view extension, std::string_view kind);

// "512 B", "1.2 KB", "1024.0 KB", "1.0 MB", ...
std::string formatFileSize(std::int64_t size);

}  // namespace tovira::media
