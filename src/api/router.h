#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "api/listing_cache.h"
#include "http/handler.h"
#include "http/serve_mux.h"

namespace tovira::library {
class Folders;
}
namespace tovira::media {
class Scanner;
}
namespace tovira::metadata {
class MetadataFetcher;
class TrailerLookup;
}  // namespace tovira::metadata
namespace tovira::streaming {
class Streamer;
}
namespace tovira::thumbnails {
class Generator;
}
namespace tovira::upnp {
class Discovery;
class Controller;
}  // namespace tovira::upnp

namespace tovira::api {

// The API's record of service references. Built once at start-up and
// read-only afterwards, so handlers share it without a lock.
struct Router {
  media::Scanner* scanner = nullptr;
  // Direct and transcoded streams, embedded subtitles.
  streaming::Streamer* streamer = nullptr;
  // The movie lookup a rescan uses.
  const metadata::MetadataFetcher* metadata = nullptr;
  // Poster and backdrop images.
  thumbnails::Generator* thumbs = nullptr;
  // The renderer registry and the renderers' remote control.
  upnp::Discovery* discovery = nullptr;
  const upnp::Controller* controller = nullptr;
  // Renderers known now, for the status endpoint; 0 when unset.
  std::function<std::int64_t()> deviceCount;
  // Called after each rescan; starts the artwork warm-up without waiting.
  std::function<void()> afterRescan;
  library::Folders* folders = nullptr;
  const metadata::TrailerLookup* trailer = nullptr;
  std::string localIP;
  std::int64_t port = 0;
  std::string version;
  // Releases the shutdown latch; may be empty.
  std::function<void()> shutdownFn;
  // The whole media list's encoded reply; locks on its own.
  std::shared_ptr<ListingCache> listingCache = std::make_shared<ListingCache>();

  // Registers the route table on `mux`; every route but the dashboard goes
  // through the cross-origin middleware.
  void SetupRoutes(http::ServeMux& mux) const;
};

// POST only: answers, then asks for a graceful stop 300 ms later so the
// reply has left first.
void handleShutdown(const Router& router, http::ResponseWriter& w, http::Request& r);

// The dashboard's files from `webRoot`, never cached by the browser.
http::Handler dashboardHandler(std::string webRoot);

}  // namespace tovira::api
