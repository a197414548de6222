#include "media/walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "platform/paths.h"
#include "platform/unique_fd.h"

namespace tovira::media {

namespace {

struct Entry {
  std::string name;
  bool folder = false;
  FileFacts facts;
};

using Wanted = std::function<bool(std::string_view)>;
using Visit = std::function<void(const std::string&, std::string_view, const FileFacts&)>;

std::string childPath(const std::string& folder, std::string_view name) {
  if (folder == ".") return std::string(name);
  std::string path;
  path.reserve(folder.size() + 1 + name.size());
  path += folder;
  if (!platform::HostPaths::isSeparator(path.back())) path += platform::HostPaths::kSeparator;
  path += name;
  return path;
}

// Reads a folder's entries with the status of each wanted file, taken relative
// to the open folder so the kernel does not resolve the whole path again.
// False when the folder cannot be read; what was read is then dropped.
bool readFolder(const std::string& folder, bool followLink, const Wanted& wanted, std::vector<Entry>& out) {
  platform::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW)));
  if (!fd.valid()) return false;
  // The folder stream owns the descriptor from here on.
  DIR* dir = ::fdopendir(fd.get());
  if (dir == nullptr) return false;
  const int folderFd = fd.release();
  bool ok = true;
  while (true) {
    errno = 0;
    const dirent* d = ::readdir(dir);
    if (d == nullptr) {
      ok = errno == 0;
      break;
    }
    const std::string_view name = d->d_name;
    if (name == "." || name == "..") continue;
    unsigned char type = d->d_type;
    struct stat st {};
    if (type == DT_UNKNOWN) {
      if (::fstatat(folderFd, d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
    }
    if (type == DT_DIR) {
      out.push_back(Entry{std::string(name), true, {}});
      continue;
    }
    if ((type != DT_REG && type != DT_LNK) || !wanted(name)) continue;
    // A link is judged by what it points to: only a regular file behind it is
    // indexed, with that file's size and time.
    if (::fstatat(folderFd, d->d_name, &st, type == DT_LNK ? 0 : AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) {
      continue;
    }
    out.push_back(
        Entry{std::string(name), false, FileFacts{static_cast<std::int64_t>(st.st_size), st.st_mtim, type == DT_LNK}});
  }
  ::closedir(dir);
  if (!ok) out.clear();
  return ok;
}

void walkFolder(const std::string& folder, bool followLink, const Wanted& wanted, const Visit& visit) {
  std::vector<Entry> entries;
  // The folder is closed before descending, so deep trees hold one descriptor at a time.
  if (!readFolder(folder, followLink, wanted, entries)) return;
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
  for (const Entry& entry : entries) {
    const std::string path = childPath(folder, entry.name);
    if (entry.folder) {
      walkFolder(path, false, wanted, visit);
    } else {
      visit(path, std::string_view(path).substr(path.size() - entry.name.size()), entry.facts);
    }
  }
}

}  // namespace

void walkFiles(
    const std::string& root, const std::function<bool(std::string_view name)>& wanted,
    const std::function<void(const std::string& path, std::string_view name, const FileFacts& facts)>& visit) {
  walkFolder(platform::HostPaths::clean(root), true, wanted, visit);
}

}  // namespace tovira::media
