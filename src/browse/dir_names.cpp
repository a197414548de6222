#include "browse/dir_names.h"

#include <dirent.h>

#include <cerrno>
#include <cstring>
#include <string_view>

namespace tovira::browse {

namespace {

// The system's error text as other tools print it: "no such file or directory".
std::string errnoText(int err) {
  char buf[256];
  std::string text = strerror_r(err, buf, sizeof buf);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] + ('a' - 'A'));
  return text;
}

}  // namespace

Result<std::vector<DirName>> readNames(const std::string& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return makeError("open {}: {}", folder, errnoText(errno));
  std::vector<DirName> names;
  errno = 0;
  while (dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.push_back({std::string(name), entry->d_type});
    errno = 0;
  }
  const int err = errno;
  ::closedir(dir);
  if (err != 0) return makeError("readdirent {}: {}", folder, errnoText(err));
  return names;
}

}  // namespace tovira::browse
