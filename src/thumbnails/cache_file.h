#pragma once

#include <cstdint>
#include <string>

#include "core/result.h"

namespace tovira::thumbnails {

// A cache file is fresh when its status can be read and it holds more than
// this many bytes; a smaller file is what a failed or cut-short write leaves.
inline constexpr std::int64_t kFreshAboveBytes = 200;

// Whether the file at `path` is fresh. Fresh files are never made again.
bool freshFile(const std::string& path);

// Creates `dir` and its missing parents with permission 0755 (less the umask).
Status makeFolders(const std::string& dir);

// A new empty file in the folder of `target`, named after it and ending in
// ".jpg" (FFmpeg picks its output format from the name), permission 0666
// less the umask. Images are written there first and then renamed over
// `target`, so that a reader of `target` never meets half a JPEG.
Result<std::string> createTemporaryBeside(const std::string& target);

// Renames `temporary` over `target` in one step; the temporary file is
// removed when that fails.
Status replaceWith(const std::string& temporary, const std::string& target);

// Removes the temporary files of createTemporaryBeside ("*.part.jpg") from
// `dir`: at start-up they are what extractions cut short by the end of an
// earlier run left behind, and nothing would ever reuse them.
void removeTemporaries(const std::string& dir);

}  // namespace tovira::thumbnails
