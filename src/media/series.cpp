/*
 * Turns file and folder names into series, season and episode, and turns that result back into a
 * display title. Detection tries the file name first; only when no pattern there fits does it
 * accept a season folder plus an episode number in the name. A series name still missing
 * afterwards is taken from the folders. Names and titles pass through the same cleaning on the
 * way. The only shared state is a set of patterns that never changes once built.
 */
#include "media/series.h"

#include <re2/re2.h>

#include <array>

#include <fmt/core.h>

#include "core/text.h"
#include "platform/paths.h"

namespace tovira::media {

namespace {

using platform::WindowsPaths;

// Compiled once; RE2 objects are safe to share between threads.
struct Patterns {
  // Season and episode inside the file name, tried in this order.
  std::array<RE2, 4> fileName{{
      RE2(R"((?i)[Ss](\d{1,2})[\s._-]*[Ee][Pp]?[\s._-]*(\d{1,3}))"),
      RE2(R"((?i)[Tt](\d{1,2})[\s._-]*[Ee][Pp]?[\s._-]*(\d{1,3}))"),
      RE2(R"((?i)(\d{1,2})[xX](\d{1,3}))"),
      RE2(R"((?i)(?:Season|Temporada)[\s._-]*(\d{1,2})[\s._-]*(?:Episode|Episodio|Episódio|Capitulo|Capítulo|Ep|E)[\s._-]*(\d{1,3}))"),
  }};
  // Anchored at both ends, so "Season 2" and "S02" qualify but "Season 2 Extras" does not.
  RE2 seasonFolder{R"((?i)^(?:Season|Temporada|S|T)[\s._-]*(\d{1,2})$)"};
  RE2 episode{R"((?i)\b(?:EP|Episodio|Episódio|Capitulo|Capítulo|E)[\s._-]*(\d{1,3})\b)"};
  // The number must be followed by a separator or the end: "03 - Nome" gives 3, while "24h" gives
  // nothing.
  RE2 leadingNumber{R"(^(\d{1,3})(?:[\s._-]+|$))"};
  // Release tags and years that say nothing about the name.
  RE2 releaseTags{
      R"((?i)\b(1080p|720p|2160p|4k|uhd|hd|bluray|blu-ray|dvdrip|webrip|web-dl|hdtv|x264|x265|h264|h265|aac|ac3|dts|5\.1|7\.1|hdr|sdr)\b)"};
  RE2 bracketYear{R"(\[\d{4}\])"};
  RE2 parenYear{R"(\(\d{4}\))"};
};

const Patterns& patterns() {
  // Built on the first call; threads arriving meanwhile wait until it is ready.
  static const Patterns compiled;
  return compiled;
}

// The captured groups hold at most three ASCII digits.
std::int64_t number(re2::StringPiece digits) {
  std::int64_t value = 0;
  for (char c : digits) value = value * 10 + (c - '0');
  return value;
}

// The result is a view into the argument, so it must not outlive it.
std::string_view stemOf(std::string_view fileName) {
  const std::size_t dot = fileName.rfind('.');
  return dot == std::string_view::npos ? fileName : fileName.substr(0, dot);
}

// The last element of a bare root ("\", "/") is a separator, which names no series.
bool isRootElement(std::string_view element) {
  return !element.empty() && element.find_first_not_of("\\/") == std::string_view::npos;
}

// Names the series after the folder above the season folder, when there is one.
void nameFromGrandparent(const std::string& parentFolder, SeriesDetectInfo& info) {
  const std::string grandparent = WindowsPaths::base(WindowsPaths::parent(parentFolder));
  if (grandparent.empty() || grandparent == "." || grandparent == parentFolder || isRootElement(grandparent)) return;
  info.SeriesName = cleanSeriesName(grandparent);
}

// Pattern order decides, not position in the name. On false, info is left untouched.
bool matchFileName(std::string_view stem, SeriesDetectInfo& info) {
  for (const RE2& pattern : patterns().fileName) {
    std::array<re2::StringPiece, 3> groups;
    if (!pattern.Match(stem, 0, stem.size(), RE2::UNANCHORED, groups.data(), static_cast<int>(groups.size()))) {
      continue;
    }
    info.IsSeries = true;
    info.Season = number(groups[1]);
    info.Episode = number(groups[2]);
    // The groups point into stem, so subtracting pointers gives offsets. For
    // "Serie.S02E05.Titulo", start is 6 and end is 12, leaving "Serie." before and ".Titulo"
    // after.
    const std::size_t start = static_cast<std::size_t>(groups[0].data() - stem.data());
    const std::size_t end = start + groups[0].size();
    // A prefix that cleans to nothing still counts as given: the folders then supply the name.
    const std::string_view before = text::trimSpace(stem.substr(0, start));
    if (!before.empty()) info.SeriesName = cleanSeriesName(before);
    std::string_view after = text::trimSpace(stem.substr(end));
    if (!after.empty()) {
      std::string title = cleanSeriesName(text::trimChars(after, " -._"));
      // A remainder of release tags alone, such as "1080p", cleans to nothing and sets no title.
      if (!title.empty()) info.EpisodeTitle = std::move(title);
    }
    return true;
  }
  return false;
}

}  // namespace

SeriesDetectInfo detectSeriesInfo(std::string_view fileName, std::string_view fullPath) {
  const Patterns& p = patterns();
  const std::string_view stem = stemOf(fileName);
  SeriesDetectInfo info;

  const std::string parentFolder = WindowsPaths::parent(fullPath);
  const std::string parentName = WindowsPaths::base(parentFolder);

  if (!matchFileName(stem, info)) {
    re2::StringPiece folderSeason;
    if (!RE2::PartialMatch(parentName, p.seasonFolder, &folderSeason)) return {};
    re2::StringPiece episode;
    // An explicit marker wins over a leading number: "03 - Ep 4" is episode 4.
    if (!RE2::PartialMatch(stem, p.episode, &episode) && !RE2::PartialMatch(stem, p.leadingNumber, &episode)) {
      return {};
    }
    info.IsSeries = true;
    info.Season = number(folderSeason);
    info.Episode = number(episode);
    nameFromGrandparent(parentFolder, info);
  }

  if (info.SeriesName.empty()) {
    // A season folder names no series, so the folder above it is used: "Dark/Season 2/2x05.mkv"
    // and "Dark/2x05.mkv" both give "Dark".
    if (RE2::PartialMatch(parentName, p.seasonFolder)) {
      nameFromGrandparent(parentFolder, info);
    } else if (!parentName.empty() && parentName != "." && !isRootElement(parentName)) {
      info.SeriesName = cleanSeriesName(parentName);
    }
  }

  // Season 0 with a numbered episode is reported as season 1.
  if (info.Season == 0 && info.Episode > 0) info.Season = 1;
  return info;
}

std::string cleanSeriesName(std::string_view name) {
  std::string spaced(name);
  // Separators go first because an underscore counts as a word character: in "Dark_1080p" the tag
  // has no word boundary until the underscore is a blank.
  for (char& c : spaced) {
    if (c == '_' || c == '.' || c == '-') c = ' ';
  }
  std::string s(text::trimSpace(spaced));
  const Patterns& p = patterns();
  RE2::GlobalReplace(&s, p.releaseTags, "");
  RE2::GlobalReplace(&s, p.bracketYear, "");
  RE2::GlobalReplace(&s, p.parenYear, "");
  // Removed tags and years leave blanks at the ends, hence the second trim.
  return std::string(text::trimChars(text::trimSpace(s), "-._ "));
}

std::string formatEpisodeTitle(const SeriesDetectInfo& info, std::string_view fallbackTitle) {
  if (!info.IsSeries || (info.Season == 0 && info.Episode == 0)) return std::string(fallbackTitle);
  // Two digits is a minimum width: episode 5 prints as E05, 112 as E112.
  const std::string code = fmt::format("S{:02}E{:02}", info.Season == 0 ? 1 : info.Season, info.Episode);
  if (!info.EpisodeTitle.empty()) {
    if (!info.SeriesName.empty()) return fmt::format("{} - {} - {}", info.SeriesName, code, info.EpisodeTitle);
    return fmt::format("{} - {}", code, info.EpisodeTitle);
  }
  if (!info.SeriesName.empty()) return fmt::format("{} - {}", info.SeriesName, code);
  // The fallback appears beside the code only when both series name and episode title are empty.
  return fmt::format("{} - {}", code, fallbackTitle);
}

}  // namespace tovira::media
