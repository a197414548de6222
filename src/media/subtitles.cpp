#include "media/subtitles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>
#include <set>
#include <span>
#include <string_view>
#include <utility>

#include <fmt/core.h>

#include "core/text.h"
#include "media/extensions.h"
#include "media/library_fence.h"
#include "platform/paths.h"

namespace tovira::media {

namespace {

using platform::HostPaths;

// Looked for inside the video's folder, in this order.
constexpr std::array<std::string_view, 6> kSubtitleFolders = {"Subs",      "subs",     "Subtitles",
                                                              "subtitles", "legendas", "Legendas"};
// Beside the video, a file whose name does not carry the video's name is
// still taken when its name holds one of these.
constexpr std::array<std::string_view, 4> kLanguageWords = {"por", "pt", "eng", "legenda"};

struct LanguageRule {
  std::array<std::string_view, 6> words;  // empty entries never match
  std::string_view label;
  std::string_view language;
};

// Tried from the top; the first rule with a word inside the name decides.
constexpr std::array<LanguageRule, 4> kLanguageRules = {{
    {{"pob", "pt-br", "ptbr", "brazilian", "portugues", "português"}, "Português (Brasil)", "pt-BR"},
    {{"por", "pt"}, "Português", "pt"},
    {{"eng", "en", "english"}, "Inglês", "en"},
    {{"spa", "es", "spanish", "espanol", "español"}, "Espanhol", "es"},
}};

bool containsAny(std::string_view text, std::span<const std::string_view> words) {
  return std::any_of(words.begin(), words.end(),
                     [&](std::string_view w) { return !w.empty() && text.find(w) != std::string_view::npos; });
}

std::string_view extensionOf(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view{} : name.substr(dot);
}

struct FileName {
  std::string name;
  bool link = false;
  bool operator<(const FileName& other) const { return name < other.name; }
};

// The names of a folder's entries that are not folders, in byte order;
// nothing when the folder cannot be listed. Links are not followed, so a
// link to a folder counts as a file here.
std::optional<std::vector<FileName>> listFiles(const std::string& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return std::nullopt;
  std::vector<FileName> names;
  bool failed = false;
  while (true) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      failed = errno != 0;
      break;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    bool isFolder = entry->d_type == DT_DIR;
    bool isLink = entry->d_type == DT_LNK;
    if (entry->d_type == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      isFolder = S_ISDIR(st.st_mode);
      isLink = S_ISLNK(st.st_mode);
    }
    if (!isFolder) names.push_back(FileName{std::string(name), isLink});
  }
  ::closedir(dir);
  if (failed) return std::nullopt;
  std::sort(names.begin(), names.end());
  return names;
}

bool isAscii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool isAncestorOrSelf(std::string_view folder, std::string_view of) {
  if (folder == of) return true;
  if (folder == ".") return !HostPaths::isAbsolute(of);
  if (!of.starts_with(folder)) return false;
  return folder.back() == HostPaths::kSeparator || of[folder.size()] == HostPaths::kSeparator;
}

}  // namespace

SubtitleLanguage detectSubtitleLanguage(std::string_view fileName) {
  const std::string lower = text::toLower(fileName);
  for (const LanguageRule& rule : kLanguageRules) {
    if (containsAny(lower, rule.words)) return {std::string(rule.label), std::string(rule.language)};
  }
  return {std::string(fileName), "und"};
}

std::string hexPath(std::string_view path) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(path.size() * 2);
  for (unsigned char c : path) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 0x0f]);
  }
  return out;
}

std::vector<models::SubtitleTrack> findSubtitlesForVideo(const std::string& videoPath, const std::string& serverHost,
                                                         int serverPort, const std::string& mediaID) {
  SubtitleFinder finder(serverHost, serverPort);
  return finder.find(HostPaths::clean(videoPath), mediaID);
}

SubtitleFinder::SubtitleFinder(std::string serverHost, int serverPort, const LibraryFence* fence)
    : urlPrefix_(fmt::format("http://{}:{}/stream/subtitles/", serverHost, serverPort)), fence_(fence) {}

std::vector<models::SubtitleTrack> SubtitleFinder::find(const std::string& videoPath, const std::string& mediaID) {
  // The path is clean, so its folder and name are plain cuts at the last separator.
  const std::size_t cut = videoPath.rfind(HostPaths::kSeparator);
  const std::string_view videoName =
      cut == std::string::npos ? std::string_view(videoPath) : std::string_view(videoPath).substr(cut + 1);
  std::string videoFolder = cut == std::string::npos ? "."
                            : cut == 0               ? videoPath.substr(0, 1)
                                                     : videoPath.substr(0, cut);
  const std::string_view stem = videoName.substr(0, videoName.size() - extensionOf(videoName).size());
  const std::string videoStem = isAscii(stem) ? text::asciiLower(stem) : text::toLower(stem);

  const Plan& plan = planFor(videoFolder);
  auto accepted = [&](const Candidate& c) {
    return !c.besideVideo || c.languageWord || text::contains(c.stemLower, videoStem);
  };
  std::vector<models::SubtitleTrack> tracks;
  tracks.reserve(static_cast<std::size_t>(std::count_if(plan.begin(), plan.end(), accepted)));
  for (const Candidate& candidate : plan) {
    if (!accepted(candidate)) continue;
    models::SubtitleTrack& track = tracks.emplace_back();
    track.ID.reserve(mediaID.size() + 10);
    track.ID.append(mediaID).append("_sub_").append(std::to_string(tracks.size()));
    track.Index = -1;
    track.Label = candidate.language.Label;
    track.Language = candidate.language.Language;
    track.URL.reserve(urlPrefix_.size() + mediaID.size() + candidate.fileQuery.size());
    track.URL.append(urlPrefix_).append(mediaID).append(candidate.fileQuery);
    track.Format = candidate.format;
    track.Embedded = false;
  }
  return tracks;
}

const SubtitleFinder::Plan& SubtitleFinder::planFor(const std::string& videoFolder) {
  // Videos of one folder come one after another in the walk.
  if (lastPlan_ != nullptr && lastFolder_ == videoFolder) return *lastPlan_;
  // A depth-first walk never comes back to a folder once it has left it.
  std::erase_if(plans_, [&](const auto& entry) { return !isAncestorOrSelf(entry.first, videoFolder); });
  auto it = plans_.find(videoFolder);
  if (it == plans_.end()) it = plans_.emplace(videoFolder, buildPlan(videoFolder)).first;
  lastFolder_ = videoFolder;
  lastPlan_ = &it->second;
  return it->second;
}

SubtitleFinder::Plan SubtitleFinder::buildPlan(const std::string& videoFolder) const {
  Plan plan;
  // Where links lead is asked only of links: the walk reached the video's
  // folder without following any.
  auto leadsOut = [&](const std::string& path) {
    return fence_ != nullptr && fence_->resolve(path).outcome != LibraryFence::Resolved::Outcome::kInside;
  };
  auto addFolder = [&](const std::string& folder, bool besideVideo) {
    std::optional<std::vector<FileName>> files = listFiles(folder);
    if (!files) return;
    for (const auto& [name, link] : *files) {
      const std::string extension = text::asciiLower(extensionOf(name));
      if (!isSubtitleExtension(extension)) continue;
      if (link && leadsOut(HostPaths::join({folder, name}))) continue;
      Candidate candidate;
      candidate.stemLower = text::toLower(std::string_view(name).substr(0, name.size() - extension.size()));
      candidate.besideVideo = besideVideo;
      candidate.languageWord = containsAny(candidate.stemLower, kLanguageWords);
      candidate.format = extension.substr(1);
      candidate.language = detectSubtitleLanguage(name);
      candidate.fileQuery = "?file=" + hexPath(HostPaths::join({folder, name}));
      plan.push_back(std::move(candidate));
    }
  };

  addFolder(videoFolder, true);
  // Where the file system ignores letter case, Subs and subs are one folder:
  // its files are listed once.
  std::set<std::pair<dev_t, ino_t>> listed;
  for (std::string_view name : kSubtitleFolders) {
    std::string folder = HostPaths::join({videoFolder, name});
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    if (!listed.emplace(st.st_dev, st.st_ino).second) continue;
    if (leadsOut(folder)) continue;
    addFolder(folder, false);
  }
  return plan;
}

}  // namespace tovira::media
