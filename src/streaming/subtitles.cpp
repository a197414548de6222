/*
 * Converts subtitle text to WebVTT, moves cue times for a stream that starts partway, and builds
 * the response headers and FFmpeg arguments for subtitles. externalSubtitleText sends .srt input
 * through srtToVtt and gives other text a header if it lacks one. It does no shifting:
 * shiftVttContent is a separate step that cuts WebVTT text into blocks at blank lines, then
 * parses, reduces and reformats the first timing in each.
 */
#include "streaming/subtitles.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#include <fmt/format.h>
#include <re2/re2.h>

#include "core/text.h"
#include "streaming/query_numbers.h"
#include "tools/file_input.h"

namespace tovira::streaming {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kVttHeader = "WEBVTT";

// Built once and only read afterwards, so every request shares it.
const RE2& cueTimingPattern() {
  // The third group takes the rest of the line with its leading blank, so cue settings go back in
  // behind the new times.
  static const RE2 pattern(R"(^((?:\d{1,2}:)?\d{2}:\d{2}[.,]\d{3})\s+-->\s+((?:\d{1,2}:)?\d{2}:\d{2}[.,]\d{3})(.*)$)");
  return pattern;
}

const RE2& srtTimePattern() {
  // Needs all three clock fields before the comma and three digits after it, so a comma in
  // ordinary dialogue is left alone.
  static const RE2 pattern(R"((\d{2}:\d{2}:\d{2}),(\d{3}))");
  return pattern;
}

// One mark, then a second one if the file carries two.
std::string_view withoutByteOrderMarks(std::string_view text) {
  for (int i = 0; i < 2 && text::startsWith(text, kByteOrderMark); ++i) text.remove_prefix(kByteOrderMark.size());
  return text;
}

std::string unixLineEnds(std::string_view text) {
  // CRLF pairs go first: replacing lone CRs first would turn each pair into two line breaks, and a
  // blank line ends a block.
  return text::replaceAll(text::replaceAll(text, "\r\n", "\n"), "\r", "\n");
}

// The parts are views into `text`, so its owner must outlive them. Empty parts are kept: "a::b"
// split at ":" gives "a", "" and "b". The separator must not be empty, or the loop would not
// advance.
std::vector<std::string_view> split(std::string_view text, std::string_view separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    const std::size_t at = text.find(separator);
    if (at == std::string_view::npos) break;
    parts.push_back(text.substr(0, at));
    text.remove_prefix(at + separator.size());
  }
  parts.push_back(text);
  return parts;
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

// The block with its first cue timing moved back by `offset`, or nothing when
// the cue ended by then. A block without a readable timing comes back whole.
std::optional<std::string> shiftBlock(std::string_view block, double offset) {
  std::vector<std::string_view> views = split(block, "\n");
  std::vector<std::string> lines(views.begin(), views.end());
  for (std::string& line : lines) {
    const std::string_view trimmed = text::trimSpace(line);
    std::string startText, endText, settings;
    if (!RE2::PartialMatch(trimmed, cueTimingPattern(), &startText, &endText, &settings)) continue;
    const Result<double> start = parseVttTimestamp(startText);
    const Result<double> end = parseVttTimestamp(endText);
    if (!start || !end) return std::string(block);
    // A cue that ends exactly at the offset goes too. With offset 10, a cue from 8 to 12 becomes 0
    // to 2 and one from 7 to 10 is dropped.
    if (offset >= *end) return std::nullopt;
    const double newStart = offset > *start ? 0 : *start - offset;
    line = fmt::format("{} --> {}{}", formatVttTimestamp(newStart), formatVttTimestamp(*end - offset), settings);
    return join(lines, "\n");
  }
  return std::string(block);
}

}  // namespace

std::string srtToVtt(std::string_view srt) {
  std::string text = unixLineEnds(withoutByteOrderMarks(srt));
  RE2::GlobalReplace(&text, srtTimePattern(), R"(\1.\2)");
  // This is a view into `text`, so the distance between their data pointers is the number of
  // leading blanks to cut.
  const std::string_view trimmed = text::trimSpace(text);
  // Browsers read a WebVTT file only when WEBVTT comes first: blanks before it go.
  if (text::startsWith(trimmed, kVttHeader)) return text.substr(static_cast<std::size_t>(trimmed.data() - text.data()));
  return fmt::format("{}\n\n{}\n", kVttHeader, trimmed);
}

Result<double> parseVttTimestamp(std::string_view text) {
  std::string normalized(text);
  if (const std::size_t comma = normalized.find(','); comma != std::string::npos) normalized[comma] = '.';
  const std::vector<std::string_view> parts = split(normalized, ":");
  if (parts.size() != 2 && parts.size() != 3) return makeError("formato de tempo inválido: {}", text);
  double values[3] = {};
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::optional<double> value = parseDecimal(parts[i]);
    if (!value) return makeError("número inválido em {}: {}", text, parts[i]);
    values[i] = *value;
  }
  // Fields are not held below 60: "75:00" gives 0 + 60 * 75 = 4500 seconds.
  if (parts.size() == 2) return values[1] + 60 * values[0];
  return values[2] + (3600 * values[0] + 60 * values[1]);
}

std::string formatVttTimestamp(double seconds) {
  // NaN counts as zero too.
  if (!(seconds > 0)) seconds = 0;
  // Rounding the whole value before it is split lets a carry reach the higher fields: 59.9996
  // becomes 60000 ms and prints as 00:01:00.000.
  const double rounded = std::round(seconds * 1000);
  // Converting a double beyond the int64 range is undefined, so huge and infinite values are
  // capped first.
  constexpr double kLimit = static_cast<double>(std::numeric_limits<std::int64_t>::max()) / 2;
  const std::int64_t ms = static_cast<std::int64_t>(rounded < kLimit ? rounded : kLimit);
  return fmt::format("{:02d}:{:02d}:{:02d}.{:03d}", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60, ms % 1000);
}

std::string shiftVttContent(std::string_view vtt, double offset) {
  // Written as a negation so that NaN also returns the text unchanged.
  if (!(offset > 0)) return std::string(vtt);
  const std::string text = unixLineEnds(vtt);
  std::vector<std::string> kept;
  for (std::string_view block : split(text, "\n\n")) {
    // Line breaks left at a block's edges (an odd run of blank lines, the
    // file's final break) would come out as extra blank lines.
    block = text::trimChars(block, "\n");
    if (text::trimSpace(block).empty()) continue;
    if (std::optional<std::string> shifted = shiftBlock(block, offset)) kept.push_back(std::move(*shifted));
  }
  return join(kept, "\n\n") + "\n";
}

std::string externalSubtitleText(std::string_view path, std::string_view bytes) {
  if (text::endsWith(text::toLower(path), ".srt")) return srtToVtt(bytes);
  const std::string_view text = withoutByteOrderMarks(bytes);
  const std::string_view trimmed = text::trimSpace(text);
  if (text::startsWith(trimmed, kVttHeader))
    return std::string(text.substr(static_cast<std::size_t>(trimmed.data() - text.data())));
  return fmt::format("{}\n\n{}", kVttHeader, text);
}

double subtitleStartOffset(std::string_view start) {
  const std::optional<double> value = parseDecimal(start);
  return value && *value > 0 ? *value : 0;
}

void setSubtitleHeaders(http::Headers& headers, double offset) {
  headers.set("Content-Type", "text/vtt; charset=utf-8");
  headers.set("Access-Control-Allow-Origin", "*");
  headers.set("Cache-Control", offset > 0 ? "no-cache" : "public, max-age=3600");
}

std::vector<std::string> embeddedSubtitleArgs(std::string_view filePath, std::string_view index, double offset) {
  std::vector<std::string> args = {"-hide_banner", "-loglevel", "error"};
  // The seek has to come before -i to act on the input; behind it, FFmpeg would treat it as an
  // output option.
  if (offset > 0) {
    args.insert(args.end(), {"-ss", threeDecimals(offset)});
  }
  // The number counts subtitle streams from zero. The mapping has no trailing "?", so FFmpeg fails
  // when that stream does not exist.
  const std::string stream = isDecimalInteger(index) ? std::string(index) : std::string("0");
  args.insert(args.end(),
              {"-i", tools::fileInput(filePath), "-map", "0:s:" + stream, "-c:s", "webvtt", "-f", "webvtt", "pipe:1"});
  return args;
}

}  // namespace tovira::streaming
