#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "models/media_item.h"

namespace tovira::media {

// Natural order of two texts, trimmed and lower-cased: runs of ASCII digits
// compare by value (Filme 2 before Filme 10), an equal value with a shorter
// run first (1 before 01), everything else byte by byte (unsigned, so É sorts
// after Z), then the shorter text first.
bool naturalLess(std::string_view a, std::string_view b);

// The same on texts that are already trimmed and lower-cased.
bool naturalLessFolded(std::string_view a, std::string_view b);

// Trimmed and lower-cased, the form naturalLess compares.
std::string foldForOrdering(std::string_view s);

// Library order: "movie", then "music", "photo", "series" (the type texts by
// bytes); titles in natural order within a type (the file name standing in
// for an empty title); episodes grouped by series name ignoring case and
// surrounding blanks, then by season, episode and file name. Items that
// compare equal keep no particular order.
void sortMediaItems(std::vector<std::shared_ptr<const models::MediaItem>>& items);

// The comparison sortMediaItems uses, for a single pair.
bool mediaItemLess(const models::MediaItem& a, const models::MediaItem& b);

}  // namespace tovira::media
