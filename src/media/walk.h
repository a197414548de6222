#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>

namespace tovira::media {

// What the walk learned about one file.
struct FileFacts {
  std::int64_t size = 0;
  timespec modified{};
  bool link = false;  // reached through a link; size and time are its target's
};

// Visits the files below `root` (a folder; a link given as the root is
// entered), depth first, the entries of each folder in byte order of their
// names. Links inside the tree are not entered: a link to a file is visited
// with the file's own size and time, a link to a folder or to nothing is
// left out, like every other entry that is not a regular file. Paths are
// `root` cleaned, joined with the names below it by "/". A folder that cannot
// be read is skipped with its subtree, silently, as is an entry whose status
// cannot be read. `wanted` sees each file name first, so names that will be
// dropped cost no status call.
void walkFiles(
    const std::string& root, const std::function<bool(std::string_view name)>& wanted,
    const std::function<void(const std::string& path, std::string_view name, const FileFacts& facts)>& visit);

}  // namespace tovira::media
