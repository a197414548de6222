/*
 * Removes cached images whose media ID has been missing from the given set for long enough, with a
 * small text index on disk as its memory between runs. A run reads the index, collects the IDs
 * that own images in the folder, and splits the missing ones: those still waiting go into a fresh
 * index, those whose time is up have their files unlinked. Because the new index is built from the
 * images found, an ID that is present again or has no images left drops out without a step of its
 * own.
 */
#include "thumbnails/prune.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "core/text.h"
#include "platform/paths.h"
#include "platform/unique_fd.h"
#include "thumbnails/kind.h"

namespace tovira::thumbnails {

namespace {

using Seconds = std::int64_t;
using GoneIndex = std::map<std::string, Seconds>;

// Media IDs are 16 lowercase hexadecimal digits; other names are not ours to remove.
constexpr std::size_t kMediaIDLength = 16;

bool isMediaID(std::string_view id) {
  return id.size() == kMediaIDLength &&
         std::all_of(id.begin(), id.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The media ID an image file belongs to, or "".
std::string imageOwner(std::string_view name) {
  // One suffix can end another: "_backdrop.jpg" also ends in ".jpg". Cutting only ".jpg" off a
  // backdrop's name leaves 25 characters, which isMediaID rejects, so the order of the kinds does
  // not matter.
  for (std::string_view kind : kAllKinds) {
    const std::string_view suffix = kindInfo(kind).fileSuffix;
    if (!text::endsWith(name, suffix)) continue;
    const std::string_view id = name.substr(0, name.size() - suffix.size());
    if (isMediaID(id)) return std::string(id);
  }
  return {};
}

// A set, since one ID can own several images and is to be handled once. The listing is complete
// before the first unlink.
std::set<std::string> imageOwners(const std::string& dir) {
  std::set<std::string> owners;
  DIR* folder = ::opendir(dir.c_str());
  if (folder == nullptr) return owners;
  while (const dirent* entry = ::readdir(folder)) {
    if (std::string id = imageOwner(entry->d_name); !id.empty()) owners.insert(std::move(id));
  }
  ::closedir(folder);
  return owners;
}

GoneIndex readIndex(const std::string& path) {
  GoneIndex index;
  const platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return index;
  std::string content;
  char buffer[8192];
  for (ssize_t n; (n = ::read(fd.get(), buffer, sizeof buffer)) > 0;) content.append(buffer, static_cast<size_t>(n));
  std::string_view rest = content;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    // The last line may lack its newline; npos + 1 would wrap to 0, remove nothing and loop for
    // ever.
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    const std::size_t blank = line.find(' ');
    if (blank == std::string_view::npos || !isMediaID(line.substr(0, blank))) continue;
    const std::string_view number = line.substr(blank + 1);
    Seconds since = 0;
    // Parsing "1700x" gives 1700 without an error, so the end pointer is compared as well.
    const auto [at, ec] = std::from_chars(number.data(), number.data() + number.size(), since);
    // A damaged line starts that ID's clock again, which only delays its removal.
    if (ec == std::errc() && at == number.data() + number.size()) index[std::string(line.substr(0, blank))] = since;
  }
  return index;
}

// Written beside the index and renamed over it, so that a reader never
// meets half an index.
void writeIndex(const std::string& path, const GoneIndex& index) {
  // No file stands for an empty index; readIndex returns the same for both.
  if (index.empty()) {
    ::unlink(path.c_str());
    return;
  }
  std::string content;
  for (const auto& [id, since] : index) content += id + " " + std::to_string(since) + "\n";
  const std::string temporary = path + ".new";
  platform::UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd.valid()) return;
  const bool written = ::write(fd.get(), content.data(), content.size()) == static_cast<ssize_t>(content.size());
  // The close comes before the rename because it can still report a failed write. After any
  // failure the old index stays in place.
  if (fd.close() && written && ::rename(temporary.c_str(), path.c_str()) == 0) return;
  ::unlink(temporary.c_str());
}

}  // namespace

std::size_t pruneGoneImages(const std::string& dir, const std::unordered_set<std::string>& present,
                            std::chrono::system_clock::time_point now, std::chrono::system_clock::duration after) {
  const std::string indexPath = platform::HostPaths::join({dir, kGoneIndexName});
  const GoneIndex before = readIndex(indexPath);
  const Seconds nowSeconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  const Seconds afterSeconds = std::chrono::duration_cast<std::chrono::seconds>(after).count();
  GoneIndex kept;
  std::size_t removed = 0;
  for (const std::string& id : imageOwners(dir)) {
    if (present.count(id) != 0) continue;
    auto noted = before.find(id);
    // A note from the future (the clock was set back) starts the clock now.
    const Seconds since = noted == before.end() ? nowSeconds : std::min(noted->second, nowSeconds);
    // With `after` at 30 days (2592000 seconds), an ID noted at 1000 is kept at 2592999 and
    // removed at 2593000.
    if (nowSeconds - since < afterSeconds) {
      kept[id] = since;
      continue;
    }
    // The owner set does not say which kinds exist, so each is tried and only successful unlinks
    // count.
    for (std::string_view kind : kAllKinds) {
      const std::string file = platform::HostPaths::join({dir, id + std::string(kindInfo(kind).fileSuffix)});
      if (::unlink(file.c_str()) == 0) ++removed;
    }
  }
  if (kept != before) writeIndex(indexPath, kept);
  return removed;
}

}  // namespace tovira::thumbnails
