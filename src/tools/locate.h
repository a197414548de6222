#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tovira::tools {

// Full path of the tool ("ffmpeg" or "ffprobe"), or "" when it is unavailable.
// Searched on PATH first (never in the working folder), then in the usual
// install folders. Nothing is cached: a tool installed while the server runs
// is found by the next caller.
std::string lookBinary(std::string_view name);

// lookBinary fixed to "ffprobe", for the stream probe.
std::string lookProbeBinary();

// The install folders tried after PATH, in order, for `name`
// (platform::toolInstallCandidates): on Linux /usr/local/bin, /usr/bin,
// /opt/ffmpeg/bin and ~/.local/bin (left out when the home folder is
// unknown); on Windows the folders FFmpeg's Windows builds are unpacked or
// installed to, with ".exe".
std::vector<std::string> fallbackCandidates(std::string_view name);

// PATH, then the first of `candidates` whose status can be read, then "".
std::string locateTool(std::string_view name, const std::vector<std::string>& candidates);

}  // namespace tovira::tools
