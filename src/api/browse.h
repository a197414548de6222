#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json_writer.h"
#include "core/result.h"
#include "http/request.h"
#include "http/response_writer.h"

namespace tovira::api {

// One entry of a folder listing, a search or the computer root.
struct BrowseEntry {
  std::string Name;
  std::string Path;      // the full path to send back as `path`
  std::string Type;      // "dir", "file", "drive" or "shortcut"
  std::string Kind;      // drives and shortcuts: "removable", "local", "network", "cdrom", "ram", "quick"
  bool IsMedia = false;  // every "file" entry
};
void appendJson(json::Writer& w, const BrowseEntry& entry);
void appendJson(json::Writer& w, const std::vector<BrowseEntry>& entries);

struct Breadcrumb {
  std::string Name;
  std::string Path;
};
// A key set: {"name":...,"path":...}.
void appendJson(json::Writer& w, const std::vector<Breadcrumb>& crumbs);

// Whether `path` is a folder, links followed; the system's error ("stat
// <path>: no such file or directory") when its status cannot be read. Path
// resolution takes it as a parameter so the Windows forms can be tried
// against a file system made up for the purpose.
using StatFolderFn = std::function<Result<bool>(const std::string& path)>;
Result<bool> statFolder(const std::string& path);

// The user's path as an existing folder: trimmed; under the Windows rules
// "/" becomes "\", a share keeps exactly its root separator (\\srv\share\)
// and a bare drive gets its root (D: -> D:\). A folder comes back cleaned, a
// file as the folder that holds it.
template <class Rules>
Result<std::string> normalizeExistingDir(std::string_view text, const StatFolderFn& stat);
// The host's rules and file system.
Result<std::string> normalizeExistingDir(std::string_view text);

// The parent of a folder, or "" and true when the folder is a root (C:\,
// \\srv\share\, /).
template <class Rules>
std::pair<std::string, bool> parentDir(std::string_view path);

// The trail from "Este computador" down to the folder. Windows:
// C:\Filmes -> Este computador, C: (C:\), Filmes (C:\Filmes). POSIX:
// /srv/Filmes -> Este computador, / (/), srv (/srv), Filmes (/srv/Filmes).
template <class Rules>
std::vector<Breadcrumb> breadcrumbs(std::string_view path);

// `folder` and `name` joined, with no separator added when the folder
// already ends in one.
template <class Rules>
std::string childPath(std::string_view folder, std::string_view name);

// The folders and media files of `folder` whose lower-cased names contain
// `filter` (all when empty), folders first, each group by lower-cased name.
// Hidden and system names are left out, and so is every other file.
Result<std::vector<BrowseEntry>> listDir(const std::string& folder, std::string_view filter);

// Folders and media files below `roots` whose lower-cased names contain the
// lower-cased `query`, in visiting order: each root depth first, names in
// byte order, links never followed, at most `limit` results, and no new
// visit once `budget` has passed. Folders in `fenced` (mount points of
// kernel file systems, or drives searched on their own) are never entered.
std::vector<BrowseEntry> searchMedia(const std::vector<std::string>& roots, std::string_view query, std::size_t limit,
                                     std::chrono::milliseconds budget, const std::set<std::string>& fenced = {});

// Hidden and system names: ".x", "$x", "$Recycle.Bin", "System Volume
// Information", "Recovery", "Config.Msi".
bool shouldSkipName(std::string_view name);
// Program and system folders the search never enters (by name only).
bool shouldSkipSearchDir(std::string_view root, std::string_view path, std::string_view name);

// GET "/api/browse?path=...&q=...": the computer root (no path) or one
// folder's listing, with its parent and breadcrumbs.
void handleBrowse(http::ResponseWriter& w, http::Request& r);
// GET "/api/browse/search?q=...&path=...": a search below one folder, or
// below every drive but optical ones; 80 results and 8 s at most.
void handleBrowseSearch(http::ResponseWriter& w, http::Request& r);

}  // namespace tovira::api
