/*
 * Finds the running program, the user's home and the places where FFmpeg's tools may lie on a
 * POSIX host. Both system lookups retry with a larger buffer when the answer does not fit and give
 * an empty string on failure; the tool list then simply lacks its home entry.
 */
#include "platform/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace tovira::platform {

std::string executablePath() {
  std::string buffer(PATH_MAX, '\0');
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return {};
    // readlink cuts a long target silently and adds no terminator, so only a count below the
    // buffer size proves that the path is whole.
    if (static_cast<size_t>(n) < buffer.size()) {
      buffer.resize(static_cast<size_t>(n));
      break;
    }
    buffer.resize(buffer.size() * 2);
  }
  // The kernel marks a replaced or removed binary; the path is still the one
  // the process was started from.
  constexpr std::string_view kDeleted = " (deleted)";
  if (buffer.size() > kDeleted.size() &&
      buffer.compare(buffer.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0) {
    buffer.resize(buffer.size() - kDeleted.size());
  }
  return buffer;
}

std::string homeDir() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::string buffer(size > 0 ? static_cast<size_t>(size) : 16384, '\0');
  for (;;) {
    passwd entry{};
    passwd* found = nullptr;
    const int rc = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
    // getpwuid_r returns its error instead of setting errno. ERANGE asks for more room, granted by
    // doubling until the buffer reaches 1 MiB.
    if (rc == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (rc != 0 || found == nullptr || found->pw_dir == nullptr) return {};
    return found->pw_dir;
  }
}

std::vector<std::string> toolInstallCandidates(std::string_view name) {
  const std::string file(name);
  std::vector<std::string> out = {"/usr/local/bin/" + file, "/usr/bin/" + file, "/opt/ffmpeg/bin/" + file};
  if (const std::string home = homeDir(); !home.empty()) out.push_back(home + "/.local/bin/" + file);
  return out;
}

}  // namespace tovira::platform
