#include "platform/real_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <memory>

#include "platform/paths.h"

namespace tovira::platform {

namespace {

struct FreeDeleter {
  void operator()(char* p) const { std::free(p); }
};

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace

std::optional<std::string> realPath(const std::string& path) {
  if (path.empty()) return std::nullopt;
  const std::unique_ptr<char, FreeDeleter> resolved(::realpath(path.c_str(), nullptr));
  if (!resolved) return std::nullopt;
  return std::string(resolved.get());
}

std::optional<std::string> realPathOfOpenFile(int fd, const std::string& path) {
  if (fd < 0) return std::nullopt;
  struct stat opened {};
  if (::fstat(fd, &opened) != 0) return std::nullopt;
  // Linux names every open descriptor's file under /proc/self/fd.
  char target[PATH_MAX + 1];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = ::readlink(link.c_str(), target, PATH_MAX);
  if (n > 0 && target[0] == '/') {
    std::string named(target, static_cast<std::size_t>(n));
    struct stat st {};
    // A file deleted since it was opened reads "<path> (deleted)": only a
    // name that still leads to the open file is taken.
    if (::stat(named.c_str(), &st) == 0 && sameFile(st, opened)) return named;
  }
  std::optional<std::string> resolved = realPath(path);
  struct stat st {};
  if (!resolved || ::stat(resolved->c_str(), &st) != 0 || !sameFile(st, opened)) return std::nullopt;
  return resolved;
}

bool isWithinFolder(std::string_view path, std::string_view folder) {
  if (folder.empty() || !path.starts_with(folder)) return false;
  if (path.size() == folder.size()) return true;
  // The root keeps its separator; any other folder is followed by one.
  return HostPaths::isSeparator(folder.back()) || HostPaths::isSeparator(path[folder.size()]);
}

}  // namespace tovira::platform
