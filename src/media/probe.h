#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "models/media_item.h"

namespace tovira::media {

// What one FFprobe run learned about a file.
struct ProbedResult {
  std::int64_t Duration = 0;  // whole seconds; 0 when FFprobe gave no usable duration
  std::string VideoCodec;     // codec of the first video stream that names one
  std::vector<models::AudioTrack> AudioTracks;
  std::vector<models::SubtitleTrack> EmbeddedSubtitles;
};

// A stream's tags in document order. Keys may repeat with different letter case.
using StreamTags = std::vector<std::pair<std::string, std::string>>;

inline constexpr std::chrono::seconds kProbeTimeout{15};

// Runs FFprobe (looked up on every call) on `filePath` and turns its answer
// into the library's fields; the subtitle URLs use `serverHost`/`serverPort`
// and the IDs `itemID`. Nothing when FFprobe is missing, cannot start, fails,
// hits the deadline or writes something that is not the expected document.
std::optional<ProbedResult> probeMediaStreamsAndDuration(const std::string& filePath, const std::string& serverHost,
                                                         int serverPort, const std::string& itemID);

// The same with an FFprobe path chosen by the caller ("" means missing).
std::optional<ProbedResult> probeWithBinary(const std::string& ffprobe, const std::string& filePath,
                                            const std::string& serverHost, int serverPort, const std::string& itemID);

// The argument vector of one probe, FFprobe's path first and the file last,
// as a file: URL.
std::vector<std::string> probeArguments(const std::string& ffprobe, const std::string& filePath);

// Reads FFprobe's JSON answer. Nothing when it is not a JSON document of the
// expected shape; a key holding a value of another type counts as that.
std::optional<ProbedResult> parseProbeOutput(std::string_view output, const std::string& serverHost, int serverPort,
                                             const std::string& itemID);

// The trimmed value of the first tag whose key matches `key` ignoring letter
// case and whose trimmed value is not empty; `fallback` otherwise, and when
// the stream has no tags (nullptr).
std::string getTagValue(const StreamTags* tags, std::string_view key, std::string_view fallback);

}  // namespace tovira::media
