#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovira::media {

// The library folders as the file system resolves them. A file is handed out
// only when its real path lies within one of them: a link inside a library
// folder that leads elsewhere gives nothing away, while a link into another
// library folder is as good as the file it leads to.
class LibraryFence {
 public:
  // Folders that cannot be resolved (missing, unreadable) hold nothing.
  explicit LibraryFence(const std::vector<std::string>& folders);

  // Whether a real path lies within a library folder.
  bool contains(std::string_view realPath) const;

  // Where a library path leads.
  struct Resolved {
    enum class Outcome {
      kInside,   // `path` is the real path, within a library folder
      kOutside,  // it leads out of every library folder
      kMissing,  // it cannot be resolved (gone, or an element unreadable)
    };
    Outcome outcome = Outcome::kMissing;
    std::string path;
  };
  Resolved resolve(const std::string& path) const;

  // What FFmpeg or FFprobe reads for a library path: its real path when that
  // lies within a library folder; the path as given when it cannot be
  // resolved (gone since the scan: the tool then fails as it would have);
  // nothing when it leads out of the library.
  std::optional<std::string> toolInput(const std::string& path) const;

  // Whether the file open on `fd`, opened as `path`, lies within a library
  // folder. The open file itself is judged, so a link changed after the
  // open changes nothing.
  bool holdsOpenFile(int fd, const std::string& path) const;

  const std::vector<std::string>& roots() const { return roots_; }

 private:
  std::vector<std::string> roots_;
};

}  // namespace tovira::media
