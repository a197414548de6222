/*
 * Ties a stream URL reported by a renderer back to a library item and picks the item to play after
 * it. castLibrary packs both lookups as callbacks over one scanner, captured by reference, so the
 * scanner must outlive every copy of the returned CastLibrary.
 */
#include "api/cast_queue.h"

#include <utility>

#include "media/ordering.h"
#include "platform/paths.h"

namespace tovira::api {

namespace {

constexpr std::size_t kMediaIDLength = 16;

// Upper-case hex is refused: "0123456789abcdef" passes, "0123456789ABCDEF" does not.
bool isMediaID(std::string_view text) {
  if (text.size() != kMediaIDLength) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Names count as equal when neither sorts before the other, so a series groups here exactly as
// library order groups it.
bool sameSeries(const models::MediaItem& a, const models::MediaItem& b) {
  const std::string x = media::foldForOrdering(a.SeriesName);
  const std::string y = media::foldForOrdering(b.SeriesName);
  return !media::naturalLessFolded(x, y) && !media::naturalLessFolded(y, x);
}

bool sameFolder(const models::MediaItem& a, const models::MediaItem& b) {
  return platform::HostPaths::parent(a.FilePath) == platform::HostPaths::parent(b.FilePath);
}

// "http://host:port" of the library's stream URLs.
std::string streamBaseOf(const models::MediaItem& item) {
  const std::string suffix = "/stream/" + item.ID;
  if (!item.StreamURL.ends_with(suffix)) return {};
  return item.StreamURL.substr(0, item.StreamURL.size() - suffix.size());
}

}  // namespace

std::string mediaIDInStreamURL(std::string_view url, std::string_view streamBase) {
  // An empty base must be refused here, since every text starts with "" and a bare "/stream/..."
  // would pass.
  if (streamBase.empty() || !url.starts_with(streamBase)) return {};
  url.remove_prefix(streamBase.size());
  if (!url.starts_with("/stream/")) return {};
  // The query is cut first so that a slash or dot inside it cannot mislead the steps below:
  // "/stream/0123456789abcdef.vtt?x=a/b" still gives "0123456789abcdef".
  url = url.substr(0, url.find_first_of("?#"));
  std::string_view last = url.substr(url.rfind('/') + 1);
  // A file name after the ID (a captions or transcoding URL) is not the ID.
  if (const std::size_t dot = last.find('.'); dot != std::string_view::npos) last = last.substr(0, dot);
  if (isMediaID(last)) return std::string(last);
  return {};
}

std::shared_ptr<const models::MediaItem> nextInLibrary(const media::ItemList& items, const models::MediaItem& item) {
  if (item.Type != models::kSeries && item.Type != models::kMusic) return nullptr;
  std::size_t at = 0;
  while (at < items.size() && items[at]->ID != item.ID) ++at;
  // An item that has left the list puts `at` at the end, so the loop never runs. Items that do not
  // match are skipped, so the next one need not be adjacent.
  for (std::size_t i = at + 1; i < items.size(); ++i) {
    const models::MediaItem& candidate = *items[i];
    if (candidate.Type != item.Type) continue;
    if (item.Type == models::kSeries ? sameSeries(candidate, item) : sameFolder(candidate, item)) return items[i];
  }
  return nullptr;
}

upnp::CastLibrary castLibrary(media::Scanner& scanner) {
  upnp::CastLibrary library;
  library.itemForURL = [&scanner](std::string_view url) -> upnp::CastItem {
    // Any item of the library gives the server's own address.
    const std::string base = "http://" + scanner.serverHost() + ":" + std::to_string(scanner.serverPort());
    const std::string id = mediaIDInStreamURL(url, base);
    if (id.empty()) return nullptr;
    auto item = scanner.GetByID(id);
    // streamBaseOf gives "" for a StreamURL of another form, which never equals base.
    if (item == nullptr || streamBaseOf(*item) != base) return nullptr;
    return item;
  };
  library.nextAfter = [&scanner](const models::MediaItem& item) -> upnp::CastItem {
    auto next = nextInLibrary(scanner.GetAll(), item);
    if (next == nullptr) return nullptr;
    // Completed by its probe, as a cast would have it.
    auto completed = scanner.GetByID(next->ID);
    // The item may leave the library between the two calls; the list's own entry then serves.
    return completed != nullptr ? completed : next;
  };
  return library;
}

}  // namespace tovira::api
