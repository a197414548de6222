#include "thumbnails/cache_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string_view>

#include <fmt/format.h>

#include "core/text.h"
#include "platform/error_text.h"
#include "platform/paths.h"
#include "platform/unique_fd.h"

namespace tovira::thumbnails {

namespace {

// These texts reach the console line of a failed extraction, which has
// always shown the system's own capitals.
constexpr platform::ErrorCase kAsWritten = platform::ErrorCase::kAsWritten;

constexpr std::string_view kTemporarySuffix = ".part.jpg";

}  // namespace

bool freshFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && st.st_size > kFreshAboveBytes;
}

Status makeFolders(const std::string& dir) {
  if (dir.empty()) return {};
  std::string cleaned = platform::HostPaths::clean(dir);
  // Each prefix that ends before a separator, then the whole path.
  for (std::size_t i = 1; i <= cleaned.size(); ++i) {
    if (i < cleaned.size() && !platform::HostPaths::isSeparator(cleaned[i])) continue;
    const std::string prefix = cleaned.substr(0, i);
    if (::mkdir(prefix.c_str(), 0755) == 0 || errno == EEXIST) continue;
    return makeError("mkdir {}: {}", prefix, platform::errorText(errno, kAsWritten));
  }
  struct stat st {};
  if (::stat(cleaned.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return makeError("mkdir {}: not a folder", cleaned);
  return {};
}

Result<std::string> createTemporaryBeside(const std::string& target) {
  static std::atomic<unsigned> counter{0};
  for (int tries = 0; tries < 100; ++tries) {
    const std::string name = fmt::format("{}.{}-{}{}", target, ::getpid(), counter.fetch_add(1), kTemporarySuffix);
    if (platform::UniqueFd(::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666)).valid()) return name;
    // A leftover of an earlier run under the same process ID: take the next number.
    if (errno != EEXIST) return makeError("open {}: {}", name, platform::errorText(errno, kAsWritten));
  }
  return makeError("open {}: no free temporary name", target);
}

void removeTemporaries(const std::string& dir) {
  DIR* folder = ::opendir(dir.c_str());
  if (folder == nullptr) return;
  while (const dirent* entry = ::readdir(folder)) {
    const std::string_view name = entry->d_name;
    // unlink leaves folders alone, whatever their name.
    if (text::endsWith(name, kTemporarySuffix)) ::unlink(platform::HostPaths::join({dir, name}).c_str());
  }
  ::closedir(folder);
}

Status replaceWith(const std::string& temporary, const std::string& target) {
  if (::rename(temporary.c_str(), target.c_str()) == 0) return {};
  const int err = errno;
  ::unlink(temporary.c_str());
  return makeError("rename {} {}: {}", temporary, target, platform::errorText(err, kAsWritten));
}

}  // namespace tovira::thumbnails
