#include "api/browse.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/text.h"
#include "http/reply.h"
#include "media/extensions.h"
#include "platform/paths.h"
#include "platform/places.h"

namespace tovira::api {

namespace {

using platform::HostPaths;
using platform::PosixPaths;
using platform::WindowsPaths;

constexpr std::size_t kSearchLimit = 80;
constexpr std::chrono::seconds kSearchBudget{8};

// The system's error text as other tools print it: "no such file or directory".
std::string errnoText(int err) {
  char buf[256];
  std::string text = strerror_r(err, buf, sizeof buf);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] + ('a' - 'A'));
  return text;
}

template <class Rules>
constexpr bool kWindowsRules = Rules::kSeparator == '\\';

template <class Rules>
bool endsWithSeparator(std::string_view s) {
  return !s.empty() && Rules::isSeparator(s.back());
}

template <class Rules>
std::string_view trimSeparators(std::string_view s) {
  while (!s.empty() && Rules::isSeparator(s.front())) s.remove_prefix(1);
  while (!s.empty() && Rules::isSeparator(s.back())) s.remove_suffix(1);
  return s;
}

// Trimmed, and under the Windows rules with "\" separators and the root of a
// bare share or drive made explicit.
template <class Rules>
std::string browseInput(std::string_view text) {
  std::string path(text::trimSpace(text));
  if constexpr (kWindowsRules<Rules>) {
    std::replace(path.begin(), path.end(), '/', '\\');
    if (text::startsWith(path, "\\\\")) {
      while (!path.empty() && path.back() == '\\') path.pop_back();
      if (std::count(path.begin(), path.end(), '\\') == 3) path += '\\';
    } else if (path.size() == 2 && path[1] == ':') {
      path += '\\';
    }
  }
  return path;
}

std::string lowerName(std::string_view name) { return text::toLower(name); }

BrowseEntry fromPlace(const platform::Place& place) { return {place.Name, place.Path, place.Type, place.Kind, false}; }

// A folder entry with the type the folder itself records (DT_UNKNOWN when
// the file system records none).
struct DirName {
  std::string name;
  unsigned char type;
  bool operator<(const DirName& other) const { return name < other.name; }
};

// The entries of a folder, "." and ".." left out; the read error otherwise.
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
    if (lowerName(name).find(query_) == std::string::npos) return false;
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

std::string entriesJson(const std::vector<BrowseEntry>& entries) {
  std::string out;
  json::Writer w(out);
  appendJson(w, entries);
  return out;
}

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

}  // namespace

void appendJson(json::Writer& w, const BrowseEntry& entry) {
  w.beginObject()
      .field("name", entry.Name)
      .field("path", entry.Path)
      .field("type", entry.Type)
      .fieldOmitEmpty("kind", entry.Kind)
      .fieldOmitEmpty("is_media", entry.IsMedia)
      .endObject();
}

void appendJson(json::Writer& w, const std::vector<BrowseEntry>& entries) {
  w.beginArray();
  for (const BrowseEntry& entry : entries) appendJson(w, entry);
  w.endArray();
}

void appendJson(json::Writer& w, const std::vector<Breadcrumb>& crumbs) {
  w.beginArray();
  for (const Breadcrumb& crumb : crumbs)
    w.beginObject().field("name", crumb.Name).field("path", crumb.Path).endObject();
  w.endArray();
}

Result<bool> statFolder(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return makeError("stat {}: {}", path, errnoText(errno));
  return S_ISDIR(st.st_mode);
}

template <class Rules>
Result<std::string> normalizeExistingDir(std::string_view text, const StatFolderFn& stat) {
  const std::string path = browseInput<Rules>(text);
  Result<bool> folder = stat(path);
  if (!folder.ok()) return folder.error();
  if (*folder) return Rules::clean(path);
  return Rules::parent(path);
}

Result<std::string> normalizeExistingDir(std::string_view text) {
  return normalizeExistingDir<HostPaths>(text, statFolder);
}

template <class Rules>
std::pair<std::string, bool> parentDir(std::string_view path) {
  const std::string cleaned = Rules::clean(path);
  const std::string_view volume = Rules::volume(cleaned);
  std::string_view rest = std::string_view(cleaned).substr(volume.size());
  if (trimSeparators<Rules>(rest).empty()) return {"", true};
  std::string parent = Rules::parent(cleaned);
  if (parent == cleaned) return {"", true};
  return {std::move(parent), false};
}

template <class Rules>
std::vector<Breadcrumb> breadcrumbs(std::string_view path) {
  std::vector<Breadcrumb> crumbs{{"Este computador", ""}};
  const std::string cleaned = Rules::clean(path);
  const std::string_view volume = Rules::volume(cleaned);
  std::string running;
  if constexpr (kWindowsRules<Rules>) {
    if (!volume.empty()) {
      // A share is its own root; a drive's root is the drive and "\".
      running = volume;
      if (!text::startsWith(volume, "\\\\") && !text::endsWith(volume, "\\")) running.push_back('\\');
      crumbs.push_back({std::string(volume), running});
    }
  } else if (Rules::isAbsolute(cleaned)) {
    // POSIX has one root and no volumes; "/" stands where a drive would.
    running = "/";
    crumbs.push_back({"/", "/"});
  }
  std::string_view rest = trimSeparators<Rules>(std::string_view(cleaned).substr(volume.size()));
  while (!rest.empty()) {
    std::size_t end = 0;
    while (end < rest.size() && !Rules::isSeparator(rest[end])) ++end;
    const std::string_view piece = rest.substr(0, end);
    rest = end < rest.size() ? rest.substr(end + 1) : std::string_view{};
    if (piece.empty()) continue;
    if (running.empty() || endsWithSeparator<Rules>(running)) {
      running += piece;
    } else {
      running = Rules::join({running, piece});
    }
    crumbs.push_back({std::string(piece), running});
  }
  return crumbs;
}

template <class Rules>
std::string childPath(std::string_view folder, std::string_view name) {
  std::string path(folder);
  if (!endsWithSeparator<Rules>(folder)) path += Rules::kSeparator;
  path += name;
  return path;
}

template Result<std::string> normalizeExistingDir<WindowsPaths>(std::string_view, const StatFolderFn&);
template Result<std::string> normalizeExistingDir<PosixPaths>(std::string_view, const StatFolderFn&);
template std::pair<std::string, bool> parentDir<WindowsPaths>(std::string_view);
template std::pair<std::string, bool> parentDir<PosixPaths>(std::string_view);
template std::vector<Breadcrumb> breadcrumbs<WindowsPaths>(std::string_view);
template std::vector<Breadcrumb> breadcrumbs<PosixPaths>(std::string_view);
template std::string childPath<WindowsPaths>(std::string_view, std::string_view);
template std::string childPath<PosixPaths>(std::string_view, std::string_view);

Result<std::vector<BrowseEntry>> listDir(const std::string& folder, std::string_view filter) {
  auto names = readNames(folder);
  if (!names.ok()) return names.error();
  std::vector<BrowseEntry> dirs;
  std::vector<BrowseEntry> files;
  for (const auto& [name, type] : *names) {
    if (shouldSkipName(name)) continue;
    if (!filter.empty() && lowerName(name).find(filter) == std::string::npos) continue;
    std::string path = childPath<HostPaths>(folder, name);
    // A link to a folder opens like a folder.
    bool isFolder = type == DT_DIR;
    if (type == DT_LNK || type == DT_UNKNOWN) {
      Result<bool> status = statFolder(path);
      isFolder = status.ok() && *status;
    }
    if (isFolder) {
      dirs.push_back({name, std::move(path), "dir", "", false});
    } else if (media::isMediaFilename(name)) {
      files.push_back({name, std::move(path), "file", "", true});
    }
  }
  auto byLowerName = [](const BrowseEntry& a, const BrowseEntry& b) {
    const std::string la = lowerName(a.Name);
    const std::string lb = lowerName(b.Name);
    return la != lb ? la < lb : a.Name < b.Name;
  };
  std::sort(dirs.begin(), dirs.end(), byLowerName);
  std::sort(files.begin(), files.end(), byLowerName);
  dirs.insert(dirs.end(), std::make_move_iterator(files.begin()), std::make_move_iterator(files.end()));
  return dirs;
}

std::vector<BrowseEntry> searchMedia(const std::vector<std::string>& roots, std::string_view query, std::size_t limit,
                                     std::chrono::milliseconds budget, const std::set<std::string>& fenced) {
  std::vector<BrowseEntry> results;
  SearchWalk walk(lowerName(query), limit, std::chrono::steady_clock::now() + budget, fenced, results);
  for (const std::string& root : roots) {
    if (walk.done()) break;
    walk.walkRoot(root);
  }
  return results;
}

bool shouldSkipName(std::string_view name) {
  static const std::set<std::string, std::less<>> kSkipped = {"$recycle.bin", "system volume information", "recovery",
                                                              "config.msi"};
  if (!name.empty() && (name[0] == '.' || name[0] == '$')) return true;
  return kSkipped.count(text::toLower(name)) != 0;
}

bool shouldSkipSearchDir(std::string_view root, std::string_view path, std::string_view name) {
  static const std::set<std::string, std::less<>> kSkipped = {
      "windows", "program files", "program files (x86)", "programdata", "appdata", "$recycle.bin", "node_modules"};
  return kSkipped.count(text::toLower(name)) != 0;
}

void handleBrowse(http::ResponseWriter& w, http::Request& r) {
  if (r.method != "GET") {
    http::writeError(w, "Método não permitido", 405);
    return;
  }
  const std::string path(text::trimSpace(r.query.get("path")));
  const std::string filter = text::toLower(text::trimSpace(r.query.get("q")));

  json::KeySet reply;
  reply.set("success", true);
  if (path.empty()) {
    std::vector<BrowseEntry> entries;
    for (const platform::Place& place : platform::computerRootEntries()) entries.push_back(fromPlace(place));
    std::string crumbs;
    json::Writer cw(crumbs);
    appendJson(cw, std::vector<Breadcrumb>{{"Este computador", ""}});
    reply.set("path", "").set("parent", "").set("is_root", true).setRaw("entries", entriesJson(entries));
    reply.setRaw("crumbs", std::move(crumbs));
    http::writeJsonReply(w, reply.str());
    return;
  }

  Result<std::string> folder = normalizeExistingDir(path);
  if (!folder.ok()) {
    http::writeError(w, "Pasta não encontrada ou inacessível: " + folder.error().message, 400);
    return;
  }
  Result<std::vector<BrowseEntry>> entries = listDir(*folder, filter);
  if (!entries.ok()) {
    http::writeError(w, "Não foi possível listar a pasta: " + entries.error().message, 400);
    return;
  }
  const auto [parent, isRoot] = parentDir<HostPaths>(*folder);
  std::string crumbs;
  json::Writer cw(crumbs);
  appendJson(cw, breadcrumbs<HostPaths>(*folder));
  reply.set("path", *folder)
      .set("parent", parent)
      .set("is_root", isRoot)
      .setRaw("entries", entriesJson(*entries))
      .setRaw("crumbs", std::move(crumbs));
  http::writeJsonReply(w, reply.str());
}

void handleBrowseSearch(http::ResponseWriter& w, http::Request& r) {
  if (r.method != "GET") {
    http::writeError(w, "Método não permitido", 405);
    return;
  }
  const std::string path(text::trimSpace(r.query.get("path")));
  const std::string query(text::trimSpace(r.query.get("q")));
  if (query.empty()) {
    http::writeError(w, "Informe um termo de busca", 400);
    return;
  }

  std::vector<std::string> roots;
  std::set<std::string> fenced;
  if (!path.empty()) {
    Result<std::string> folder = normalizeExistingDir(path);
    if (!folder.ok()) {
      http::writeError(w, "Pasta inválida: " + folder.error().message, 400);
      return;
    }
    roots.push_back(*folder);
    fenced = pseudoMountPoints();
  } else {
    // Optical discs are slow to read and rarely what is looked for.
    for (const platform::Place& drive : platform::listSystemDrives()) {
      if (drive.Kind != "cdrom") roots.push_back(drive.Path);
    }
    fenced = allMountPoints();
  }

  const std::vector<BrowseEntry> results = searchMedia(roots, query, kSearchLimit, kSearchBudget, fenced);
  json::KeySet reply;
  reply.set("success", true).set("query", query).set("count", results.size()).setRaw("entries", entriesJson(results));
  http::writeJsonReply(w, reply.str());
}

}  // namespace tovira::api
