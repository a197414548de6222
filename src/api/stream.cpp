/*
 * Serves media streams and their subtitles under "/stream/". Each route cuts the ID from the path,
 * rejects an empty one with 400 and leaves the rest to the streamer, while subtitle files are
 * read, converted and shifted here. For the two media routes a caption address may be added to the
 * headers first. The handlers keep references and pointers to the streamer, scanner and captions,
 * which must outlive the multiplexer.
 */
#include "api/stream.h"

#include <string>
#include <string_view>

#include "api/router.h"
#include "core/text.h"
#include "http/reply.h"
#include "media/scanner.h"
#include "streaming/captions.h"
#include "streaming/streamer.h"
#include "streaming/subtitle_file.h"
#include "streaming/subtitles.h"

namespace tovira::api {

namespace {

// The rest of the path after the route's prefix, nothing else stripped: an
// ID with an extension or a trailing slash is simply not found.
std::string pathAfter(const http::Request& r, std::string_view prefix) {
  std::string_view path = r.path;
  // A path without the prefix comes back whole, so each caller must pass the prefix its route was
  // registered with.
  if (text::startsWith(path, prefix)) path.remove_prefix(prefix.size());
  return std::string(path);
}

// Samsung TVs ask the stream for its subtitle ("getCaptionInfo.sec: 1") and
// read no other announcement of it.
void announceCaption(const streaming::Captions* captions, http::ResponseWriter& w, const http::Request& r,
                     std::string_view prefix) {
  // `captions` may be null, and then nothing is announced.
  if (captions == nullptr || text::trimSpace(r.headers.get("getCaptionInfo.sec")) != "1") return;
  const std::string url = captions->CastCaption(pathAfter(r, prefix));
  if (!url.empty()) w.header().set("CaptionInfo.sec", url);
}

}  // namespace

void handleStream(streaming::Streamer& streamer, http::ResponseWriter& w, http::Request& r) {
  const std::string id = pathAfter(r, "/stream/");
  if (id.empty()) {
    http::writeError(w, "ID de stream inválido", 400);
    return;
  }
  streamer.ServeStream(w, r, id);
}

void handleTranscodeStream(streaming::Streamer& streamer, http::ResponseWriter& w, http::Request& r) {
  const std::string id = pathAfter(r, "/stream/transcode/");
  if (id.empty()) {
    http::writeError(w, "ID de stream inválido", 400);
    return;
  }
  streamer.ServeTranscodeStream(w, r, id);
}

void handleSubtitle(const media::Scanner& scanner, http::ResponseWriter& w, http::Request& r) {
  using Outcome = streaming::SubtitleFile::Outcome;
  // The library's folders go along with the requested name, so the reader can judge the path
  // against them.
  const streaming::SubtitleFile file = streaming::readSubtitleFile(r.query.get("file"), scanner.Folders());
  // Every outcome but kRead has sent its error reply and returned, so the code below has a file to
  // work with.
  switch (file.outcome) {
    case Outcome::kRead:
      break;
    case Outcome::kMissingParameter:
      http::writeError(w, "Parâmetro de arquivo ausente", 400);
      return;
    case Outcome::kInvalidPath:
      http::writeError(w, "Caminho de legenda inválido", 400);
      return;
    case Outcome::kUnreadable:
      http::writeError(w, "Arquivo de legenda não encontrado", 404);
      return;
  }
  const double offset = streaming::subtitleStartOffset(r.query.get("start"));
  streaming::setSubtitleHeaders(w.header(), offset);
  std::string text = streaming::externalSubtitleText(file.path, file.bytes);
  // Without a positive offset the text goes out unshifted. The headers were given the same offset,
  // and they had to be set before writeHeader.
  if (offset > 0) text = streaming::shiftVttContent(text, offset);
  w.writeHeader(200);
  w.write(text);
}

void handleEmbeddedSubtitle(streaming::Streamer& streamer, http::ResponseWriter& w, http::Request& r) {
  const std::string id = pathAfter(r, "/stream/subtitles/embedded/");
  if (id.empty()) {
    http::writeError(w, "ID inválido", 400);
    return;
  }
  streamer.ServeEmbeddedSubtitle(w, r, id);
}

void addStreamRoutes(http::ServeMux& mux, streaming::Streamer& streamer, const media::Scanner& scanner,
                     streaming::Captions* captions) {
  // These patterns nest, so the multiplexer has to prefer the longest match: otherwise
  // "/stream/transcode/42" would reach handleStream with the ID "transcode/42".
  RouteGroup(mux, http::cors)
      .handle("/stream/",
              [&streamer, captions](http::ResponseWriter& w, http::Request& r) {
                // Runs before the stream is served, because the caption header must be in place
                // when the reply starts.
                announceCaption(captions, w, r, "/stream/");
                handleStream(streamer, w, r);
              })
      .handle("/stream/transcode/",
              [&streamer, captions](http::ResponseWriter& w, http::Request& r) {
                announceCaption(captions, w, r, "/stream/transcode/");
                handleTranscodeStream(streamer, w, r);
              })
      .handle("/stream/subtitles/embedded/",
              [&streamer](http::ResponseWriter& w, http::Request& r) { handleEmbeddedSubtitle(streamer, w, r); })
      .handle("/stream/subtitles/",
              [&scanner](http::ResponseWriter& w, http::Request& r) { handleSubtitle(scanner, w, r); });
  // The caption route exists only when there is something to serve it, which also lets the handler
  // use the pointer unchecked.
  if (captions != nullptr) {
    RouteGroup(mux, http::cors).handle("/stream/captions/", [captions](http::ResponseWriter& w, http::Request& r) {
      captions->Serve(w, r, pathAfter(r, "/stream/captions/"));
    });
  }
}

}  // namespace tovira::api
