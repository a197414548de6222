#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "http/request.h"
#include "http/response_writer.h"
#include "media/scanner.h"
#include "streaming/transcode_slots.h"

namespace tovira::streaming {

// Finds FFmpeg; "" when it is nowhere to be found.
using FFmpegLocator = std::function<std::string()>;

// tools::lookBinary("ffmpeg"), asked again on every call.
FFmpegLocator defaultFFmpegLocator();

// Direct streaming of library files, live transcoding to fragmented MP4, and
// extraction of embedded subtitles. Every request opens its own file or runs
// its own FFmpeg, bound to the request; the running transcodes are counted,
// per client and overall. Only files whose real path lies within a library
// folder are opened: a link that leads out of the library is not found.
class Streamer {
 public:
  explicit Streamer(media::Scanner& scanner, FFmpegLocator locateFFmpeg = defaultFFmpegLocator(),
                    const TranscodeLimits& limits = {});

  // The item's file unchanged, with byte ranges, validators and the headers
  // DLNA renderers look for. Opened per request and sent with sendfile.
  void ServeStream(http::ResponseWriter& w, const http::Request& r, const std::string& id);

  // The item as fragmented MP4 (H.264, stereo AAC) produced by FFmpeg while
  // it is written; `start` seeks, `audio` picks the audio stream. FFmpeg
  // lives as long as the request, and no longer than the client keeps taking
  // bytes (TranscodeLimits::stallTimeout) or than it keeps its place among
  // the transcodes (TranscodeSlots); a client without a place gets 503.
  // `subtitle` names one of the item's subtitles to draw into the picture.
  void ServeTranscodeStream(http::ResponseWriter& w, http::Request& r, const std::string& id);

  // The item's `index`-th embedded subtitle stream as WebVTT, extracted by
  // FFmpeg while it is written; the reply is 200 whatever FFmpeg does.
  void ServeEmbeddedSubtitle(http::ResponseWriter& w, http::Request& r, const std::string& id);

  // FFmpeg's path, or the bare name "ffmpeg" when the locator finds nothing.
  std::string ffmpegProgram() const;

  const TranscodeSlots& transcodes() const { return transcodes_; }

 private:
  media::Scanner& scanner_;
  FFmpegLocator locateFFmpeg_;
  TranscodeSlots transcodes_;
};

// The 16 video-encoder arguments: always libx264, "veryfast" and CRF 20 for
// sources already in H.264 ("h264" or "avc", any letter case), "fast" and
// CRF 22 for anything else, an unknown codec included; then a keyframe
// forced every second so the first fragment comes out within a second.
std::vector<std::string> transcodeVideoArgs(std::string_view codec);

// The start offset of a transcode from the `start` parameter: the value with
// three decimals, or "" (no seek) when it is absent, unparsable, negative or
// rounds to zero.
std::string transcodeStartText(std::string_view start);

// FFmpeg's whole argument list (without the program) for transcoding
// `filePath` (given as a file: URL) with the request's `start` and `audio`
// parameters.
// `videoFilter` not empty goes in as "-vf" (a subtitle drawn into the picture).
std::vector<std::string> transcodeArgs(std::string_view filePath, std::string_view videoCodec, std::string_view start,
                                       std::string_view audio, std::string_view videoFilter = {});

// The console form of an argument list: "[" + the arguments joined by blanks + "]".
std::string argumentListText(const std::vector<std::string>& args);

}  // namespace tovira::streaming
