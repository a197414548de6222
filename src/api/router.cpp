#include "api/router.h"

#include <chrono>
#include <thread>

#include "api/browse.h"
#include "api/devices.h"
#include "api/folders.h"
#include "api/library.h"
#include "api/stream.h"
#include "api/thumbnail.h"
#include "api/trailer.h"
#include "core/json_writer.h"
#include "http/file_server.h"
#include "http/reply.h"
#include "media/scanner.h"

namespace tovira::api {

namespace {

// Wraps a Router method as a handler; the Router outlives the server.
template <class F>
http::Handler bind(const Router& router, F f) {
  return [&router, f](http::ResponseWriter& w, http::Request& r) { f(router, w, r); };
}

}  // namespace

void Router::SetupRoutes(http::ServeMux& mux) const {
  mux.handle("/api/server/shutdown", http::cors(bind(*this, handleShutdown)));
  if (scanner != nullptr && metadata != nullptr) {
    mux.handle("/api/status", http::cors([this](http::ResponseWriter& w, http::Request& r) {
                 handleStatus(*scanner, deviceCount ? deviceCount() : 0, {localIP, port, version}, w, r);
               }));
    mux.handle("/api/media", http::cors([this](http::ResponseWriter& w, http::Request& r) {
                 handleMediaList(*scanner, w, r, listingCache.get());
               }));
    mux.handle("/api/media/",
               http::cors([this](http::ResponseWriter& w, http::Request& r) { handleMediaDetail(*scanner, w, r); }));
    mux.handle("/api/rescan", http::cors([this](http::ResponseWriter& w, http::Request& r) {
                 handleRescan(*scanner, *metadata, afterRescan, w, r);
               }));
  }
  if (scanner != nullptr && thumbs != nullptr) {
    mux.handle("/thumbnails/", http::cors([this](http::ResponseWriter& w, http::Request& r) {
                 handleThumbnail(*scanner, *thumbs, w, r);
               }));
  }
  if (scanner != nullptr && streamer != nullptr) {
    mux.handle("/stream/",
               http::cors([this](http::ResponseWriter& w, http::Request& r) { handleStream(*streamer, w, r); }));
    mux.handle("/stream/transcode/", http::cors([this](http::ResponseWriter& w, http::Request& r) {
                 handleTranscodeStream(*streamer, w, r);
               }));
    mux.handle("/stream/subtitles/embedded/", http::cors([this](http::ResponseWriter& w, http::Request& r) {
                 handleEmbeddedSubtitle(*streamer, w, r);
               }));
    mux.handle("/stream/subtitles/",
               http::cors([this](http::ResponseWriter& w, http::Request& r) { handleSubtitle(*scanner, w, r); }));
  }
  if (scanner != nullptr && discovery != nullptr && controller != nullptr) {
    mux.handle("/api/devices",
               http::cors([this](http::ResponseWriter& w, http::Request& r) { handleDevicesList(*discovery, w, r); }));
    mux.handle("/api/devices/scan",
               http::cors([this](http::ResponseWriter& w, http::Request& r) { handleDevicesScan(*discovery, w, r); }));
    mux.handle("/api/cast", http::cors([this](http::ResponseWriter& w, http::Request& r) {
                 handleCast(
                     *discovery, *controller, [this](const std::string& id) { return scanner->GetByID(id); }, w, r);
               }));
    mux.handle("/api/control", http::cors([this](http::ResponseWriter& w, http::Request& r) {
                 handleControl(*discovery, *controller, w, r);
               }));
    mux.handle("/api/position", http::cors([this](http::ResponseWriter& w, http::Request& r) {
                 handlePosition(*discovery, *controller, w, r);
               }));
  }
  if (trailer != nullptr) {
    const metadata::TrailerLookup& lookup = *trailer;
    mux.handle("/api/trailer",
               http::cors([&lookup](http::ResponseWriter& w, http::Request& r) { handleTrailer(lookup, w, r); }));
  }
  if (folders != nullptr) {
    mux.handle("/api/folders",
               http::cors([this](http::ResponseWriter& w, http::Request& r) { handleFolders(*folders, w, r); }));
  }
  mux.handle("/api/browse/search", http::cors(handleBrowseSearch));
  mux.handle("/api/browse", http::cors(handleBrowse));
  mux.handle("/", dashboardHandler("./web"));
}

void handleShutdown(const Router& router, http::ResponseWriter& w, http::Request& r) {
  if (r.method != "POST") {
    http::writeError(w, "Method not allowed", 405);
    return;
  }
  http::writeJsonReply(w,
                       json::KeySet().set("message", "Servidor finalizando com sucesso...").set("status", "ok").str());
  if (router.shutdownFn) {
    std::thread([fn = router.shutdownFn] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      fn();
    }).detach();
  }
}

http::Handler dashboardHandler(std::string webRoot) {
  http::Handler files = http::fileServer(std::move(webRoot));
  return [files](http::ResponseWriter& w, http::Request& r) {
    w.header().set("Cache-Control", "no-cache, no-store, must-revalidate");
    w.header().set("Pragma", "no-cache");
    w.header().set("Expires", "0");
    files(w, r);
  };
}

}  // namespace tovira::api
