#pragma once

#include "http/request.h"
#include "http/response_writer.h"
#include "http/serve_mux.h"

namespace tovira::media {
class Scanner;
}
namespace tovira::streaming {
class Captions;
class Streamer;
}  // namespace tovira::streaming

namespace tovira::api {

// "/stream/{id}": the library file itself, with byte ranges.
void handleStream(streaming::Streamer& streamer, http::ResponseWriter& w, http::Request& r);

// "/stream/transcode/{id}?start=&audio=": fragmented MP4 made on the fly.
void handleTranscodeStream(streaming::Streamer& streamer, http::ResponseWriter& w, http::Request& r);

// "/stream/subtitles/{id}?file=<hex path>&start=": an external subtitle file
// of a library folder as WebVTT. The media ID in the path is not used.
void handleSubtitle(const media::Scanner& scanner, http::ResponseWriter& w, http::Request& r);

// "/stream/subtitles/embedded/{id}?index=&start=": an embedded subtitle
// stream extracted by FFmpeg as WebVTT.
void handleEmbeddedSubtitle(streaming::Streamer& streamer, http::ResponseWriter& w, http::Request& r);

// The stream and subtitle routes below "/stream/"; with `captions`, also
// "/stream/captions/{media_id}/{subtitle_id}.srt", and the streams answer a
// renderer's "getCaptionInfo.sec: 1" with the subtitle the item was cast
// with ("CaptionInfo.sec").
void addStreamRoutes(http::ServeMux& mux, streaming::Streamer& streamer, const media::Scanner& scanner,
                     streaming::Captions* captions = nullptr);

}  // namespace tovira::api
