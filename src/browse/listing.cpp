/*
 * Builds the folder picker's listings. browseFolder answers an empty path with the computer root;
 * otherwise it normalizes the path to an existing folder, reads the entries through listDir, and
 * derives the parent and breadcrumbs from the same normalized path. Either failing step returns
 * early with its outcome and error set. The path functions are templates over a rule set, so
 * Windows and POSIX paths go through the same code, while browseFolder and listDir use the host's
 * rules.
 */
#include "browse/listing.h"

#include <dirent.h>

#include <algorithm>
#include <set>
#include <tuple>

#include "browse/dir_names.h"
#include "core/text.h"
#include "media/extensions.h"
#include "platform/places.h"

namespace tovira::browse {

namespace {

using platform::HostPaths;
using platform::PosixPaths;
using platform::WindowsPaths;

// The separator identifies the rule set at compile time, so breadcrumbs can drop the branch that
// does not apply.
template <class Rules>
constexpr bool kWindowsRules = Rules::kSeparator == '\\';

template <class Rules>
bool endsWithSeparator(std::string_view s) {
  return !s.empty() && Rules::isSeparator(s.back());
}

// The result is a view into the argument, so the underlying string must outlive it. Text made only
// of separators becomes empty.
template <class Rules>
std::string_view trimSeparators(std::string_view s) {
  while (!s.empty() && Rules::isSeparator(s.front())) s.remove_prefix(1);
  while (!s.empty() && Rules::isSeparator(s.back())) s.remove_suffix(1);
  return s;
}

BrowseEntry fromPlace(const platform::Place& place) { return {place.Name, place.Path, place.Type, place.Kind, false}; }

Listing computerRoot() {
  Listing listing;
  listing.isRoot = true;
  for (const platform::Place& place : platform::computerRootEntries()) listing.entries.push_back(fromPlace(place));
  listing.crumbs = {{"Este computador", ""}};
  return listing;
}

}  // namespace

Listing browseFolder(std::string_view path, std::string_view filter) {
  if (path.empty()) return computerRoot();
  Listing listing;
  Result<std::string> folder = normalizeExistingDir(path);
  if (!folder.ok()) {
    listing.outcome = Listing::Outcome::kFolderUnreadable;
    listing.error = folder.error().message;
    return listing;
  }
  Result<std::vector<BrowseEntry>> entries = listDir(*folder, filter);
  if (!entries.ok()) {
    listing.outcome = Listing::Outcome::kEntriesUnreadable;
    listing.error = entries.error().message;
    return listing;
  }
  // The parent and the crumbs are computed before the folder string is moved into the listing
  // below, since both read it.
  std::tie(listing.parent, listing.isRoot) = parentDir<HostPaths>(*folder);
  listing.crumbs = breadcrumbs<HostPaths>(*folder);
  listing.entries = std::move(*entries);
  listing.path = std::move(*folder);
  return listing;
}

template <class Rules>
Result<std::string> normalizeExistingDir(std::string_view text, const platform::StatFolderFn& stat) {
  platform::TypedFolder folder = platform::resolveTypedFolder<Rules>(text, {.shareRoot = true}, stat);
  if (folder.outcome != platform::TypedFolder::Outcome::kFolder) return Error{std::move(folder.error)};
  return std::move(folder.path);
}

Result<std::string> normalizeExistingDir(std::string_view text) {
  return normalizeExistingDir<HostPaths>(text, platform::statFolder);
}

// A path is a root when nothing but separators follows its volume. "C:\" leaves "\" after "C:",
// which trims to nothing, so it is a root; "C:\Filmes" leaves "\Filmes", so its parent "C:\" is
// returned with false.
template <class Rules>
std::pair<std::string, bool> parentDir(std::string_view path) {
  const std::string cleaned = Rules::clean(path);
  const std::string_view volume = Rules::volume(cleaned);
  std::string_view rest = std::string_view(cleaned).substr(volume.size());
  if (trimSeparators<Rules>(rest).empty()) return {"", true};
  std::string parent = Rules::parent(cleaned);
  // A parent equal to the path itself also counts as a root, so a caller climbing upwards always
  // comes to an end.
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
      // "C:" becomes "C:\", because a bare drive letter would mean that drive's current folder. A
      // share stays as it is, and the join below supplies its separator.
      if (!text::startsWith(volume, "\\\\") && !text::endsWith(volume, "\\")) running.push_back('\\');
      crumbs.push_back({std::string(volume), running});
    }
  } else if (Rules::isAbsolute(cleaned)) {
    // POSIX has one root and no volumes; "/" stands where a drive would.
    running = "/";
    crumbs.push_back({"/", "/"});
  }
  std::string_view rest = trimSeparators<Rules>(std::string_view(cleaned).substr(volume.size()));
  // Each round takes one name and extends the running path, which becomes that crumb's target. For
  // "/srv/Filmes", running goes from "/" to "/srv" and then "/srv/Filmes".
  while (!rest.empty()) {
    std::size_t end = 0;
    while (end < rest.size() && !Rules::isSeparator(rest[end])) ++end;
    const std::string_view piece = rest.substr(0, end);
    rest = end < rest.size() ? rest.substr(end + 1) : std::string_view{};
    if (piece.empty()) continue;
    // After a root such as "/" or "C:\" the separator is already there, and an empty running path
    // must not gain one, so the name is simply appended.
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

// The template bodies live in this source file, so other files can link only to the rule sets
// instantiated here. Both are built on every host.
template Result<std::string> normalizeExistingDir<WindowsPaths>(std::string_view, const platform::StatFolderFn&);
template Result<std::string> normalizeExistingDir<PosixPaths>(std::string_view, const platform::StatFolderFn&);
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
    // Only the name is lowered, so the filter must already be lower case: "fil" finds "Filmes",
    // but "Fil" does not.
    if (!filter.empty() && text::toLower(name).find(filter) == std::string::npos) continue;
    std::string path = childPath<HostPaths>(folder, name);
    // A link to a folder opens like a folder.
    bool isFolder = type == DT_DIR;
    // The recorded type describes a link itself, not its target, and may be unknown, so these two
    // cases cost a stat call. If that call fails, as for a dangling link, the entry is not a
    // folder and is listed only if its name is a media name.
    if (type == DT_LNK || type == DT_UNKNOWN) {
      Result<bool> status = platform::statFolder(path);
      isFolder = status.ok() && *status;
    }
    if (isFolder) {
      dirs.push_back({name, std::move(path), "dir", "", false});
    } else if (media::isMediaFilename(name)) {
      files.push_back({name, std::move(path), "file", "", true});
    }
  }
  // Names that differ only in case fall back to the original spelling, which keeps the order fixed
  // although std::sort is not stable.
  auto byLowerName = [](const BrowseEntry& a, const BrowseEntry& b) {
    const std::string la = text::toLower(a.Name);
    const std::string lb = text::toLower(b.Name);
    return la != lb ? la < lb : a.Name < b.Name;
  };
  std::sort(dirs.begin(), dirs.end(), byLowerName);
  std::sort(files.begin(), files.end(), byLowerName);
  // Joining the two sorted groups only now keeps folders ahead of files.
  dirs.insert(dirs.end(), std::make_move_iterator(files.begin()), std::make_move_iterator(files.end()));
  return dirs;
}

bool shouldSkipName(std::string_view name) {
  // Entries must be written in lower case, because the lookup lowers the name first. std::less<>
  // permits lookups by other string types.
  static const std::set<std::string, std::less<>> kSkipped = {"$recycle.bin", "system volume information", "recovery",
                                                              "config.msi"};
  if (!name.empty() && (name[0] == '.' || name[0] == '$')) return true;
  return kSkipped.count(text::toLower(name)) != 0;
}

}  // namespace tovira::browse
