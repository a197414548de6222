/*
 * Reads a folder's raw entries, unsorted, and discards the partial list if reading fails midway.
 */
#include "browse/dir_names.h"

#include <dirent.h>

#include <cerrno>
#include <string_view>

#include "platform/error_text.h"

namespace tovira::browse {

Result<std::vector<DirName>> readNames(const std::string& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return makeError("open {}: {}", folder, platform::errorText(errno));
  std::vector<DirName> names;
  // readdir returns null both at the end and on error, so errno must be zero before each call to
  // tell them apart.
  errno = 0;
  while (dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.push_back({std::string(name), entry->d_type});
    errno = 0;
  }
  // Saved first because closedir may change errno.
  const int err = errno;
  ::closedir(dir);
  if (err != 0) return makeError("readdirent {}: {}", folder, platform::errorText(err));
  return names;
}

}  // namespace tovira::browse
