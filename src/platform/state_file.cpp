#include "platform/state_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include <fmt/format.h>

#include "platform/error_text.h"
#include "platform/paths.h"
#include "platform/unique_fd.h"

namespace tovira::platform {

namespace {

constexpr int kAsideNameAttempts = 100;

bool writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// The file a replacement really lands on: a link is followed.
std::string realTarget(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr) return path;
  return resolved;
}

// Opens a new temporary file beside `target`, named after this process,
// never an existing one and never through a link. Whatever a crashed run or
// someone else left under that name (a file or a link, never followed) is
// removed first; a folder there makes the save fail.
Result<UniqueFd> createTemporary(const std::string& target, std::string& name) {
  name = HostPaths::join(
      {HostPaths::parent(target), "." + HostPaths::base(target) + ".tmp-" + std::to_string(::getpid())});
  constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  UniqueFd fd(::open(name.c_str(), kFlags, 0600));
  if (!fd.valid() && errno == EEXIST && ::unlink(name.c_str()) == 0) fd.reset(::open(name.c_str(), kFlags, 0600));
  if (!fd.valid()) return makeError("open {}: {}", name, errorText(errno));
  return fd;
}

}  // namespace

Status replaceFileAtomically(const std::string& path, std::string_view content, unsigned newFileMode) {
  const std::string target = realTarget(path);
  std::string temp;
  Result<UniqueFd> opened = createTemporary(target, temp);
  if (!opened.ok()) return opened.error();
  UniqueFd fd = std::move(opened.value());
  struct stat st {};
  const mode_t mode = ::stat(target.c_str(), &st) == 0 ? (st.st_mode & 07777) : static_cast<mode_t>(newFileMode);

  // Each failure removes the temporary file; the descriptor closes with `fd`.
  auto fail = [&](std::string_view step, int err) {
    fd.reset();
    ::unlink(temp.c_str());
    return makeError("{} {}: {}", step, temp, errorText(err));
  };
  if (::fchmod(fd.get(), mode) != 0) return fail("chmod", errno);
  if (!writeAll(fd.get(), content)) return fail("write", errno);
  if (::fsync(fd.get()) != 0) return fail("sync", errno);
  if (!fd.close()) return fail("close", errno);
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return makeError("rename {} {}: {}", temp, target, errorText(err));
  }
  // Makes the rename itself durable; the new content is in place either way.
  const UniqueFd dir(::open(HostPaths::parent(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.valid()) ::fsync(dir.get());
  return {};
}

Result<std::string> keepAside(const std::string& path, std::string_view stamp) {
  const std::string target = realTarget(path);
  const std::string folder = HostPaths::parent(target);
  const std::string base = HostPaths::base(target) + ".bad-" + std::string(stamp);
  for (int attempt = 1; attempt <= kAsideNameAttempts; ++attempt) {
    const std::string name = attempt == 1 ? base : fmt::format("{}-{}", base, attempt);
    const std::string aside = HostPaths::join({folder, name});
    if (::link(target.c_str(), aside.c_str()) == 0) return name;
    if (errno == EEXIST) continue;
    // A file system without hard links: a copy of what the file holds now.
    Result<std::string> content = readWholeFile(target);
    if (!content.ok()) return content.error();
    UniqueFd fd(::open(aside.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.valid()) {
      if (errno == EEXIST) continue;
      return makeError("open {}: {}", aside, errorText(errno));
    }
    if (!writeAll(fd.get(), *content) || ::fsync(fd.get()) != 0 || !fd.close()) {
      const int err = errno;
      ::unlink(aside.c_str());
      return makeError("write {}: {}", aside, errorText(err));
    }
    return name;
  }
  return makeError("no free name for {} beside {}", base, folder);
}

Result<std::string> readWholeFile(const std::string& path) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return makeError("open {}: {}", path, errorText(errno));
  std::string content;
  char buf[8192];
  while (true) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return makeError("read {}: {}", path, errorText(errno));
    }
    if (n == 0) break;
    content.append(buf, static_cast<std::size_t>(n));
  }
  return content;
}

}  // namespace tovira::platform
