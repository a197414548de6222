#include "browse/search.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <semaphore>

#include "browse/dir_names.h"
#include "core/text.h"
#include "media/extensions.h"
#include "platform/paths.h"
#include "platform/places.h"

namespace tovira::browse {

namespace {

using platform::HostPaths;
using platform::PosixPaths;

// The folder walk of a search. The deadline and the limit are tested before
// every visit; a folder is read before it is reported, so one that cannot be
// read is neither reported nor entered.
class SearchWalk {
 public:
  SearchWalk(std::string query, std::size_t limit, std::chrono::steady_clock::time_point deadline,
             const std::set<std::string>& fenced, std::vector<BrowseEntry>& results)
      : query_(std::move(query)), limit_(limit), deadline_(deadline), fenced_(fenced), results_(results) {}

  bool done() const { return results_.size() >= limit_ || std::chrono::steady_clock::now() >= deadline_; }

  void walkRoot(const std::string& root) {
    if (done()) return;
    rootName_ = HostPaths::base(root);
    if (shouldSkipName(rootName_) || shouldSkipSearchDir(root, root, rootName_)) return;
    // The root is opened through links: a folder reached through one is
    // still searched. Below it, links are never followed.
    auto names = readNames(root);
    if (!names.ok()) return;
    walkFolder(root, root, std::move(*names));
  }

 private:
  void walkFolder(const std::string& root, const std::string& folder, std::vector<DirName> names) {
    std::sort(names.begin(), names.end());
    for (const auto& [name, type] : names) {
      if (done()) return;
      const std::string path = childPath<HostPaths>(folder, name);
      bool isFolder = type == DT_DIR;
      if (type == DT_UNKNOWN) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) continue;
        isFolder = S_ISDIR(st.st_mode);
      }
      if (isFolder) {
        if (shouldSkipName(name) || shouldSkipSearchDir(root, path, name) || fenced_.count(path) != 0) continue;
        auto children = readNames(path);
        if (!children.ok()) continue;
        // Folders named like the root are searched but, like the root
        // itself, not reported: a search under Filmes lists no Filmes.
        if (name != rootName_ && report(name, path, "dir")) return;
        walkFolder(root, path, std::move(*children));
      } else if (media::isMediaFilename(name) && report(name, path, "file")) {
        return;
      }
    }
  }

  // Adds a matching entry; true once the limit is reached.
  bool report(const std::string& name, const std::string& path, const char* type) {
    if (text::toLower(name).find(query_) == std::string::npos) return false;
    results_.push_back({name, path, type, "", std::string_view(type) == "file"});
    return results_.size() >= limit_;
  }

  const std::string query_;
  const std::size_t limit_;
  const std::chrono::steady_clock::time_point deadline_;
  const std::set<std::string>& fenced_;
  std::vector<BrowseEntry>& results_;
  std::string rootName_;
};

// Mount points of the kernel's and the system's own file systems.
std::set<std::string> pseudoMountPoints() {
  std::set<std::string> points;
  for (const platform::MountEntry& mount : platform::hostMounts()) {
    if (platform::mountKind(mount, false).empty()) points.insert(PosixPaths::clean(mount.MountPoint));
  }
  return points;
}

// Every mount point: a search over all drives walks each drive from its own
// mount point and never crosses into another file system.
std::set<std::string> allMountPoints() {
  std::set<std::string> points;
  for (const platform::MountEntry& mount : platform::hostMounts()) points.insert(PosixPaths::clean(mount.MountPoint));
  return points;
}

// The searches walking now, in the whole server.
std::counting_semaphore<kConcurrentSearches>& searchSlots() {
  static std::counting_semaphore<kConcurrentSearches> slots(kConcurrentSearches);
  return slots;
}

// Gives a search's place back however the search ends.
struct SearchSlot {
  ~SearchSlot() { searchSlots().release(); }
};

}  // namespace

SearchResult searchFolders(std::string_view path, std::string_view query) {
  SearchResult result;
  std::vector<std::string> roots;
  if (!path.empty()) {
    Result<std::string> folder = normalizeExistingDir(path);
    if (!folder.ok()) {
      result.outcome = SearchResult::Outcome::kFolderUnreadable;
      result.error = folder.error().message;
      return result;
    }
    roots.push_back(*folder);
  }
  if (!searchSlots().try_acquire()) {
    result.outcome = SearchResult::Outcome::kBusy;
    return result;
  }
  SearchSlot slot;
  std::set<std::string> fenced;
  if (!path.empty()) {
    fenced = pseudoMountPoints();
  } else {
    // Optical discs are slow to read and rarely what is looked for.
    for (const platform::Place& drive : platform::listSystemDrives()) {
      if (drive.Kind != "cdrom") roots.push_back(drive.Path);
    }
    fenced = allMountPoints();
  }
  result.entries = searchMedia(roots, query, kSearchLimit, kSearchBudget, fenced);
  return result;
}

std::vector<BrowseEntry> searchMedia(const std::vector<std::string>& roots, std::string_view query, std::size_t limit,
                                     std::chrono::milliseconds budget, const std::set<std::string>& fenced) {
  std::vector<BrowseEntry> results;
  SearchWalk walk(text::toLower(query), limit, std::chrono::steady_clock::now() + budget, fenced, results);
  for (const std::string& root : roots) {
    if (walk.done()) break;
    walk.walkRoot(root);
  }
  return results;
}

bool shouldSkipSearchDir(std::string_view /*root*/, std::string_view /*path*/, std::string_view name) {
  static const std::set<std::string, std::less<>> kSkipped = {
      "windows", "program files", "program files (x86)", "programdata", "appdata", "$recycle.bin", "node_modules"};
  return kSkipped.count(text::toLower(name)) != 0;
}

}  // namespace tovira::browse
