#pragma once

#include <chrono>
#include <cstddef>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "browse/listing.h"

namespace tovira::browse {

// A search of the folder picker stops at this many results or after this
// long, whichever comes first.
inline constexpr std::size_t kSearchLimit = 80;
inline constexpr std::chrono::seconds kSearchBudget{8};
// At most this many searches walk at once in the whole server; one more is
// turned away instead of waiting.
inline constexpr std::ptrdiff_t kConcurrentSearches = 2;

// A search's results in visiting order, or why it could not start.
struct SearchResult {
  enum class Outcome {
    kSearched,
    kFolderUnreadable,  // the path names nothing readable; `error` holds the system's error
    kBusy,              // kConcurrentSearches searches are running already
  };
  Outcome outcome = Outcome::kSearched;
  std::string error;
  std::vector<BrowseEntry> entries;
};

// Folders and media files whose names contain `query` (letter case
// ignored), below the folder a trimmed `path` names, or below every drive
// but optical ones when `path` is "". Bounded by kSearchLimit and
// kSearchBudget, and by kConcurrentSearches.
SearchResult searchFolders(std::string_view path, std::string_view query);

// Folders and media files below `roots` whose lower-cased names contain the
// lower-cased `query`, in visiting order: each root depth first, names in
// byte order, links never followed, at most `limit` results, and no new
// visit once `budget` has passed. Folders in `fenced` (mount points of
// kernel file systems, or drives searched on their own) are never entered.
std::vector<BrowseEntry> searchMedia(const std::vector<std::string>& roots, std::string_view query, std::size_t limit,
                                     std::chrono::milliseconds budget, const std::set<std::string>& fenced = {});

// Program and system folders the search never enters (by name only).
bool shouldSkipSearchDir(std::string_view root, std::string_view path, std::string_view name);

}  // namespace tovira::browse
