/*
 * Turns one FFprobe run on a media file into a ProbedResult. The arguments are built, the tool
 * runs under a deadline, and its JSON is read in two passes: first each stream into a RawStream,
 * then the streams of a known kind into tracks with labels, IDs and URLs. A failure at any step,
 * down to one tag of the wrong type, gives nullopt for the whole file, never a partial result.
 * Nothing is kept between calls; Scanner::probeOnce does the remembering and limits how many
 * probes run at once.
 */
#include "media/probe.h"

#include <charconv>
#include <cmath>
#include <system_error>

#include <fmt/core.h>
#include <boost/json/value.hpp>

#include "core/json_read.h"
#include "core/text.h"
#include "media/language_name.h"
#include "tools/file_input.h"
#include "tools/locate.h"
#include "tools/run.h"

namespace tovira::media {

namespace {

namespace bj = boost::json;

// Twelve days: FFprobe reports absurd durations for some broken files.
constexpr double kMaxDurationSecs = 1036800;

// One entry of "streams" before its kind is looked at. Absent keys leave the defaults, and an
// empty codecType matches no kind, so such a stream ends up in no list.
struct RawStream {
  std::int64_t index = 0;
  std::string codecType;
  std::string codecName;
  std::int64_t channels = 0;
  // Set by a "tags" object, even an empty one. While it is false, the track builders hand
  // getTagValue a nullptr and get its fallback.
  bool hasTags = false;
  StreamTags tags;
};

// A JSON null reads as "not there" everywhere in the document.
bool readTags(const bj::value& value, RawStream& stream) {
  if (value.is_null()) return true;
  if (!value.is_object()) return false;
  stream.hasTags = true;
  for (const auto& entry : value.as_object()) {
    if (entry.value().is_null()) continue;
    // This false travels up through readStream and makes parseProbeOutput give up on the document.
    if (!entry.value().is_string()) return false;
    const bj::string& text = entry.value().as_string();
    stream.tags.emplace_back(std::string(entry.key()), std::string(text.data(), text.size()));
  }
  return true;
}

bool readStream(const bj::value& value, RawStream& stream) {
  // A null element still becomes a RawStream, but with no codecType it advances neither position
  // counter.
  if (value.is_null()) return true;
  if (!value.is_object()) return false;
  json::ObjectReader reader(value.as_object());
  reader.read("index", stream.index)
      .read("codec_type", stream.codecType)
      .read("codec_name", stream.codecName)
      .read("channels", stream.channels);
  if (reader.typeError()) return false;
  if (const bj::value* tags = reader.find("tags")) return readTags(*tags, stream);
  return true;
}

// Whole seconds, halves upward; 0 for anything that is not a plausible
// positive number of seconds ("N/A", empty, negative, twelve days or more).
std::int64_t durationSeconds(std::string_view text) {
  text = text::trimSpace(text);
  // std::from_chars takes a minus sign but no plus, so "+12.5" would fail without this.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return 0;
  double secs = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), secs);
  // The number must fill the text: "12.5s" stops early and counts as no duration.
  if (ec != std::errc() || end != text.data() + text.size()) return 0;
  // Negating the whole range also turns away NaN, which from_chars can parse and which fails every
  // comparison; infinity fails the upper bound.
  if (!(secs > 0 && secs < kMaxDurationSecs)) return 0;
  // 89.5 becomes 90. Anything below 0.5 becomes 0, which callers read as no duration.
  return static_cast<std::int64_t>(std::floor(secs + 0.5));
}

// Title when it says more than the tag itself, else the language name.
std::string primaryName(const std::string& title, const std::string& language, const std::string& languageName) {
  // A title "POR" on language "por" adds nothing, so the language name is used.
  if (!title.empty() && !text::equalFold(title, language)) return title;
  return languageName;
}

models::AudioTrack audioTrack(const RawStream& stream, std::int64_t position, const std::string& itemID) {
  const std::string language = getTagValue(stream.hasTags ? &stream.tags : nullptr, "language", "und");
  const std::string title = getTagValue(stream.hasTags ? &stream.tags : nullptr, "title", "");
  std::string label = primaryName(title, language, formatLanguageName(language));
  // Other channel counts add no suffix. An untitled six-channel "ac3" stream reads as its language
  // name followed by " - 5.1 - AC3"; AAC is left unnamed.
  if (stream.channels == 6) label += " - 5.1";
  if (stream.channels == 8) label += " - 7.1";
  if (!stream.codecName.empty() && !text::equalFold(stream.codecName, "aac")) {
    label += " - " + text::toUpper(stream.codecName);
  }
  models::AudioTrack track;
  track.ID = fmt::format("{}_a_{}", itemID, position);
  track.Index = position;
  track.Label = std::move(label);
  track.Language = language;
  track.Codec = stream.codecName;
  track.Channels = stream.channels;
  return track;
}

// The label is more than display text: completedWith in scanner.cpp skips a subtitle whose label
// is already listed. Two streams that differ in neither language name nor title therefore collapse
// into one.
models::SubtitleTrack subtitleTrack(const RawStream& stream, std::int64_t position, const std::string& serverHost,
                                    int serverPort, const std::string& itemID) {
  const std::string language = getTagValue(stream.hasTags ? &stream.tags : nullptr, "language", "und");
  const std::string title = getTagValue(stream.hasTags ? &stream.tags : nullptr, "title", "");
  const std::string languageName = formatLanguageName(language);
  std::string base = languageName;
  // Unlike primaryName, a useful title is added in parentheses and the language name stays.
  if (!title.empty() && !text::equalFold(title, language)) base = fmt::format("{} ({})", languageName, title);
  models::SubtitleTrack track;
  track.ID = fmt::format("{}_sub_emb_{}", itemID, position);
  track.Index = position;
  track.Label = base + " [Embutida]";
  track.Language = language;
  track.URL =
      fmt::format("http://{}:{}/stream/subtitles/embedded/{}?index={}", serverHost, serverPort, itemID, position);
  track.Format = "vtt";
  track.Embedded = true;
  return track;
}

}  // namespace

std::string getTagValue(const StreamTags* tags, std::string_view key, std::string_view fallback) {
  if (tags != nullptr) {
    for (const auto& [name, value] : *tags) {
      if (!text::equalFold(name, key)) continue;
      std::string_view trimmed = text::trimSpace(value);
      // A blank value does not end the search: LANGUAGE = " " followed by language = "por" gives
      // "por".
      if (!trimmed.empty()) return std::string(trimmed);
    }
  }
  return std::string(fallback);
}

std::optional<ProbedResult> parseProbeOutput(std::string_view output, const std::string& serverHost, int serverPort,
                                             const std::string& itemID) {
  Result<bj::value> document = json::parseWhole(output);
  if (!document.ok() || !document->is_object()) return std::nullopt;
  json::ObjectReader top(document->as_object());

  std::vector<RawStream> streams;
  // A missing or null list is accepted and simply yields no tracks.
  if (const bj::value* list = top.find("streams"); list != nullptr && !list->is_null()) {
    if (!list->is_array()) return std::nullopt;
    for (const bj::value& element : list->as_array()) {
      RawStream stream;
      if (!readStream(element, stream)) return std::nullopt;
      streams.push_back(std::move(stream));
    }
  }

  // Read as text, since FFprobe writes the duration as a JSON string. Left empty when absent,
  // which durationSeconds turns into 0.
  std::string duration;
  if (const bj::value* format = top.find("format"); format != nullptr && !format->is_null()) {
    if (!format->is_object()) return std::nullopt;
    json::ObjectReader reader(format->as_object());
    reader.read("duration", duration);
    if (reader.typeError()) return std::nullopt;
  }

  ProbedResult result;
  result.Duration = durationSeconds(duration);
  // Positions count streams of one kind, not FFprobe's overall index: they are
  // what the transcoder's "0:a:N" and the subtitle extractor's "0:s:N" select.
  std::int64_t audioPosition = 0;
  std::int64_t subtitlePosition = 0;
  // For video, audio, subtitle, audio, the audio positions are 0 and 1 and the subtitle position
  // is 0, though FFprobe numbers those streams 1, 3 and 2.
  for (const RawStream& stream : streams) {
    if (stream.codecType == "audio") {
      result.AudioTracks.push_back(audioTrack(stream, audioPosition++, itemID));
    } else if (stream.codecType == "video") {
      if (result.VideoCodec.empty()) result.VideoCodec = stream.codecName;
    } else if (stream.codecType == "subtitle") {
      result.EmbeddedSubtitles.push_back(subtitleTrack(stream, subtitlePosition++, serverHost, serverPort, itemID));
    }
  }
  return result;
}

// The entries requested here must match the keys that readStream, the tag lookups and
// parseProbeOutput read; a new field needs both sides changed.
std::vector<std::string> probeArguments(const std::string& ffprobe, const std::string& filePath) {
  return {ffprobe,
          "-v",
          "error",
          "-show_entries",
          "format=duration:stream=index,codec_type,codec_name,channels:stream_tags=language,title",
          "-of",
          "json",
          tools::fileInput(filePath)};
}

std::optional<ProbedResult> probeWithBinary(const std::string& ffprobe, const std::string& filePath,
                                            const std::string& serverHost, int serverPort, const std::string& itemID) {
  if (ffprobe.empty() || filePath.empty()) return std::nullopt;
  Result<platform::ProcessResult> run = tools::runTool(probeArguments(ffprobe, filePath), kProbeTimeout,
                                                       platform::Output::kCapture, platform::Output::kCapture);
  // A non-zero exit discards the output even if it holds readable JSON.
  if (!run.ok() || run->timedOut || run->exitCode != 0) return std::nullopt;
  return parseProbeOutput(run->out, serverHost, serverPort, itemID);
}

std::optional<ProbedResult> probeMediaStreamsAndDuration(const std::string& filePath, const std::string& serverHost,
                                                         int serverPort, const std::string& itemID) {
  // A missing FFprobe arrives as an empty path, which probeWithBinary answers with nullopt.
  return probeWithBinary(tools::lookProbeBinary(), filePath, serverHost, serverPort, itemID);
}

}  // namespace tovira::media
