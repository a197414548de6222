/*
 * Resolves the library folders to real paths once, at construction, and then judges files by
 * comparing their own real paths with those roots. Path lookups and open descriptors both end in
 * the same containment test.
 */
#include "media/library_fence.h"

#include <algorithm>

#include "platform/real_path.h"

namespace tovira::media {

LibraryFence::LibraryFence(const std::vector<std::string>& folders) {
  roots_.reserve(folders.size());
  for (const std::string& folder : folders) {
    // A skipped folder leaves no root, so the roots may be fewer than the folders and do not match
    // them by index.
    if (std::optional<std::string> real = platform::realPath(folder)) roots_.push_back(std::move(*real));
  }
}

bool LibraryFence::contains(std::string_view realPath) const {
  return std::any_of(roots_.begin(), roots_.end(),
                     [&](const std::string& root) { return platform::isWithinFolder(realPath, root); });
}

LibraryFence::Resolved LibraryFence::resolve(const std::string& path) const {
  Resolved out;
  std::optional<std::string> real = platform::realPath(path);
  // Returns the defaults: kMissing with an empty path.
  if (!real) return out;
  out.outcome = contains(*real) ? Resolved::Outcome::kInside : Resolved::Outcome::kOutside;
  out.path = std::move(*real);
  return out;
}

bool LibraryFence::holdsOpenFile(int fd, const std::string& path) const {
  const std::optional<std::string> real = platform::realPathOfOpenFile(fd, path);
  // A descriptor whose path cannot be determined counts as outside.
  return real && contains(*real);
}

std::optional<std::string> LibraryFence::toolInput(const std::string& path) const {
  Resolved resolved = resolve(path);
  switch (resolved.outcome) {
    case Resolved::Outcome::kInside:
      return std::move(resolved.path);
    case Resolved::Outcome::kMissing:
      return path;
    case Resolved::Outcome::kOutside:
      break;
  }
  return std::nullopt;
}

}  // namespace tovira::media
