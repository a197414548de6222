#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_set>

namespace tovira::thumbnails {

// The images of media that has been gone from the library this long are
// removed from the cache. Not sooner: a library folder on a drive that was
// unplugged comes back with the same media IDs when the drive does.
inline constexpr std::chrono::hours kPruneGoneAfter{24 * 30};

// Where the cache remembers since when each media ID with images in it has
// been missing from the library: one "<id> <seconds since 1970>" per line.
inline constexpr std::string_view kGoneIndexName = "gone-since.txt";

// Goes over the images in `dir` (media ID + ".jpg", "_backdrop.jpg" or
// "_photo.jpg") whose ID is not in `present`: an ID met missing for the
// first time is noted as gone since `now`; one gone for `after` or longer
// loses its images and its note. An ID that is present again loses its note. Other files are left
// alone. Returns how many images were removed.
std::size_t pruneGoneImages(const std::string& dir, const std::unordered_set<std::string>& present,
                            std::chrono::system_clock::time_point now,
                            std::chrono::system_clock::duration after = kPruneGoneAfter);

}  // namespace tovira::thumbnails
