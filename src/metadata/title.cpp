/*
 * Derives title, year and quality label from a file name with three patterns. The quality is
 * looked up in the bare name, before separators become spaces, because "web-dl" needs its hyphen.
 * Year and release tags are then searched in the spaced copy, and what stands before them is the
 * title.
 */
#include "metadata/title.h"

#include <re2/re2.h>

#include "core/text.h"
#include "platform/paths.h"

namespace tovira::metadata {
namespace {

const RE2& qualityPattern() {
  static const RE2 pattern(R"((?i)(2160p|4k|1080p|720p|480p|hdr|bluray|web-dl|webrip|hdtv))");
  return pattern;
}

const RE2& yearPattern() {
  static const RE2 pattern(R"(\b(19\d\d|20\d\d)\b)");
  return pattern;
}

// Release tags and everything after them.
const RE2& junkPattern() {
  static const RE2 pattern(
      R"((?i)\b(1080p|720p|2160p|4k|bluray|bdrip|brrip|dvdrip|webrip|web-dl|x264|x265|hevc|aac|ac3|dts|remux|dual|dublado|legendado|yify|yts|rarbg|galaxy)\b.*$)");
  return pattern;
}

// The leftmost match of `pattern` in `text` and its first group.
bool findFirst(const RE2& pattern, std::string_view text, std::string_view& whole, std::string_view& group) {
  re2::StringPiece input(text.data(), text.size());
  re2::StringPiece match[2];
  if (!pattern.Match(input, 0, input.size(), RE2::UNANCHORED, match, 2)) return false;
  whole = std::string_view(match[0].data(), match[0].size());
  group = std::string_view(match[1].data(), match[1].size());
  return true;
}

std::string qualityLabel(std::string_view bareName) {
  std::string_view whole, group;
  if (!findFirst(qualityPattern(), bareName, whole, group)) return "1080p";
  // A tag found in the name is given in upper case ("720p" gives "720P"), unlike the lower-case
  // "1080p" returned when there is none.
  std::string label = text::toUpper(group);
  if (label == "2160P" || label == "4K") return "4K Ultra HD";
  return label;
}

}  // namespace

TitleInfo CleanMovieFilename(std::string_view path) {
  TitleInfo info;
  const std::string element = platform::WindowsPaths::base(path);
  const std::size_t dot = element.rfind('.');
  const std::string bareName = dot == std::string::npos ? element : element.substr(0, dot);

  info.quality = qualityLabel(bareName);

  std::string spaced = bareName;
  for (char& c : spaced) {
    // The underscore counts as a word character, so without this step "Film_2014_x264" would have
    // no \b boundary around its year.
    if (c == '.' || c == '_' || c == '-') c = ' ';
  }

  std::string_view candidate = spaced;
  std::string_view yearMatch, yearDigits;
  if (findFirst(yearPattern(), spaced, yearMatch, yearDigits)) {
    info.year = std::stoi(std::string(yearDigits));
    // The match is a view into spaced, so the pointer difference is its offset: in "Interstellar
    // 2014 1080p" it is 13, leaving "Interstellar ". The string must not change while these views
    // are in use.
    std::string_view before(spaced.data(), static_cast<std::size_t>(yearMatch.data() - spaced.data()));
    // "1917 (2019)": nothing precedes the first year, so the whole name stays.
    if (!text::trimSpace(before).empty()) candidate = before;
  }

  std::string_view junkMatch, junkWord;
  if (findFirst(junkPattern(), candidate, junkMatch, junkWord)) {
    candidate = candidate.substr(0, static_cast<std::size_t>(junkMatch.data() - candidate.data()));
  }
  candidate = text::trimSpace(candidate);

  // A name made only of tags ("x264.Something") keeps its bare name.
  info.title = candidate.empty() ? bareName : std::string(candidate);
  return info;
}

}  // namespace tovira::metadata
