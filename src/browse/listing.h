#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "platform/paths.h"

namespace tovira::browse {

// One entry of a folder listing, a search or the computer root.
struct BrowseEntry {
  std::string Name;
  std::string Path;      // the full path to send back as `path`
  std::string Type;      // "dir", "file", "drive" or "shortcut"
  std::string Kind;      // drives and shortcuts: "removable", "local", "network", "cdrom", "ram", "quick"
  bool IsMedia = false;  // every "file" entry
};

struct Breadcrumb {
  std::string Name;
  std::string Path;
};

// One folder as the folder picker shows it, or why it cannot be shown.
struct Listing {
  enum class Outcome {
    kListed,
    kFolderUnreadable,   // the path names nothing readable; `error` holds the system's error
    kEntriesUnreadable,  // the folder's entries could not be read; `error` likewise
  };
  Outcome outcome = Outcome::kListed;
  std::string error;
  std::string path;    // the folder; "" for the computer root
  std::string parent;  // "" at a root
  bool isRoot = false;
  std::vector<BrowseEntry> entries;
  std::vector<Breadcrumb> crumbs;
};

// The listing for a trimmed `path`: "" gives the computer's places (drives,
// well-known folders, network places) unfiltered; anything else the folder
// it names (a file: the folder that holds it) with the entries whose
// lower-cased names contain the lower-case `filter`, its parent and its
// trail of breadcrumbs.
Listing browseFolder(std::string_view path, std::string_view filter);

// The user's path as an existing folder: trimmed; under the Windows rules
// "/" becomes "\", a share keeps exactly its root separator (\\srv\share\)
// and a bare drive gets its root (D: -> D:\). A folder comes back cleaned, a
// file as the folder that holds it; otherwise the system's error.
template <class Rules>
Result<std::string> normalizeExistingDir(std::string_view text, const platform::StatFolderFn& stat);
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

// Hidden and system names, never listed nor searched: ".x", "$x",
// "$Recycle.Bin", "System Volume Information", "Recovery", "Config.Msi".
bool shouldSkipName(std::string_view name);

}  // namespace tovira::browse
