#include "streaming/subtitle_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/hex.h"
#include "core/text.h"
#include "media/extensions.h"
#include "media/library_fence.h"
#include "platform/paths.h"
#include "platform/unique_fd.h"

namespace tovira::streaming {

namespace {

bool hasSubtitleExtension(std::string_view path) {
  return media::isSubtitleExtension(text::asciiLower(platform::extension(path)));
}

// The folder rules' normal form of a library folder made absolute (folders
// may be configured relative to the working folder).
std::string comparableFolder(std::string_view folder) {
  return platform::normalizeCompare(platform::absolutePath(text::trimSpace(folder)));
}

enum class ReadResult { kRead, kRefused, kFailed };

// Reads a regular file whose real path lies within a library folder; a FIFO
// could block, and a link out of the library gives nothing away.
ReadResult readLibraryFile(const std::string& path, const std::vector<std::string>& folders, std::string& out) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer; it is refused below.
  const platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) return ReadResult::kFailed;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return ReadResult::kFailed;
  if (!S_ISREG(st.st_mode)) return ReadResult::kRefused;
  if (!media::LibraryFence(folders).holdsOpenFile(fd.get(), path)) return ReadResult::kRefused;
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n > 0) {
      out.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return n < 0 ? ReadResult::kFailed : ReadResult::kRead;
  }
}

}  // namespace

bool isLibrarySubtitlePath(std::string_view path, const std::vector<std::string>& folders) {
  // A NUL would end the name early for the file system: "x.txt\0.srt" opens x.txt.
  if (path.empty() || path.find('\0') != std::string_view::npos) return false;
  if (!hasSubtitleExtension(path)) return false;
  const std::string file = platform::normalizeCompare(platform::absolutePath(path));
  for (const std::string& folder : folders) {
    if (text::trimSpace(folder).empty()) continue;
    std::string prefix = comparableFolder(folder);
    // The root keeps its separator after cleaning; any other folder gets one.
    if (prefix.empty() || !platform::HostPaths::isSeparator(prefix.back())) prefix += platform::HostPaths::kSeparator;
    if (file.size() > prefix.size() && text::startsWith(file, prefix)) return true;
  }
  return false;
}

SubtitleFile readSubtitleFile(std::string_view hexPath, const std::vector<std::string>& folders) {
  SubtitleFile result;
  if (hexPath.empty()) {
    result.outcome = SubtitleFile::Outcome::kMissingParameter;
    return result;
  }
  std::optional<std::string> path = hex::decode(hexPath);
  if (!path || !isLibrarySubtitlePath(*path, folders)) {
    result.outcome = SubtitleFile::Outcome::kInvalidPath;
    return result;
  }
  // The file opened is the one checked: the cleaned absolute path, so a ".."
  // after a link inside the folder cannot lead the file system elsewhere.
  result.path = platform::absolutePath(*path);
  switch (readLibraryFile(result.path, folders, result.bytes)) {
    case ReadResult::kRead:
      break;
    case ReadResult::kRefused:
      result.outcome = SubtitleFile::Outcome::kInvalidPath;
      break;
    case ReadResult::kFailed:
      result.outcome = SubtitleFile::Outcome::kUnreadable;
      break;
  }
  if (result.outcome != SubtitleFile::Outcome::kRead) result.bytes.clear();
  return result;
}

}  // namespace tovira::streaming
