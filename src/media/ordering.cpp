#include "media/ordering.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "core/text.h"

namespace tovira::media {

namespace {

bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }

// The run of digits starting at `pos`, read as a number that saturates at the
// largest signed 64-bit value; `pos` moves past the run.
std::int64_t readNumber(std::string_view s, std::size_t& pos) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  std::int64_t value = 0;
  for (; pos < s.size() && isDigit(static_cast<unsigned char>(s[pos])); ++pos) {
    const int digit = s[pos] - '0';
    value = value > (kMax - digit) / 10 ? kMax : value * 10 + digit;
  }
  return value;
}

bool isAscii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Sort keys computed once per item instead of once per comparison: an
// episode is placed by its series name and file name, anything else by its
// title (the file name when the title is empty).
struct Keyed {
  std::string primary;
  std::string filename;  // episodes only
  const models::MediaItem* item;
  std::size_t position;  // where the item was before the sort
};

bool isEpisode(const models::MediaItem& item) { return item.Type == models::kSeries; }

Keyed keyOf(const models::MediaItem& item, std::size_t position = 0) {
  if (isEpisode(item)) return Keyed{foldForOrdering(item.SeriesName), foldForOrdering(item.Filename), &item, position};
  return Keyed{foldForOrdering(item.Title.empty() ? item.Filename : item.Title), {}, &item, position};
}

bool keyedLess(const Keyed& a, const Keyed& b) {
  const models::MediaItem& x = *a.item;
  const models::MediaItem& y = *b.item;
  if (isEpisode(x) && isEpisode(y)) {
    // Names that natural order cannot tell apart (digit runs past the 64-bit
    // range) count as one series here; comparing them by bytes instead would
    // make the order inconsistent, which std::sort does not survive.
    if (naturalLessFolded(a.primary, b.primary)) return true;
    if (naturalLessFolded(b.primary, a.primary)) return false;
    if (x.Season != y.Season) return x.Season < y.Season;
    if (x.Episode != y.Episode) return x.Episode < y.Episode;
    return naturalLessFolded(a.filename, b.filename);
  }
  if (x.Type == y.Type) return naturalLessFolded(a.primary, b.primary);
  return x.Type < y.Type;
}

}  // namespace

std::string foldForOrdering(std::string_view s) {
  s = text::trimSpace(s);
  if (isAscii(s)) return text::asciiLower(s);
  return text::toLower(s);
}

bool naturalLessFolded(std::string_view a, std::string_view b) {
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() && j < b.size()) {
    const auto ca = static_cast<unsigned char>(a[i]);
    const auto cb = static_cast<unsigned char>(b[j]);
    if (isDigit(ca) && isDigit(cb)) {
      const std::size_t startA = i;
      const std::size_t startB = j;
      const std::int64_t na = readNumber(a, i);
      const std::int64_t nb = readNumber(b, j);
      if (na != nb) return na < nb;
      if (i - startA != j - startB) return i - startA < j - startB;
      continue;
    }
    if (ca != cb) return ca < cb;
    ++i;
    ++j;
  }
  return a.size() < b.size();
}

bool naturalLess(std::string_view a, std::string_view b) {
  return naturalLessFolded(foldForOrdering(a), foldForOrdering(b));
}

bool mediaItemLess(const models::MediaItem& a, const models::MediaItem& b) { return keyedLess(keyOf(a), keyOf(b)); }

void sortMediaItems(std::vector<std::shared_ptr<const models::MediaItem>>& items) {
  std::vector<Keyed> keyed;
  keyed.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) keyed.push_back(keyOf(*items[i], i));
  std::sort(keyed.begin(), keyed.end(), keyedLess);
  std::vector<std::shared_ptr<const models::MediaItem>> sorted;
  sorted.reserve(items.size());
  for (const Keyed& k : keyed) sorted.push_back(std::move(items[k.position]));
  items = std::move(sorted);
}

}  // namespace tovira::media
