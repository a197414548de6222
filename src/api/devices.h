#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "http/request.h"
#include "http/response_writer.h"
#include "http/serve_mux.h"
#include "models/media_item.h"
#include "upnp/cast_watcher.h"
#include "upnp/controller.h"
#include "upnp/discovery.h"

namespace tovira::media {
class Scanner;
}
namespace tovira::streaming {
class Captions;
}

namespace tovira::api {

// The library item with that ID, or nullptr.
using MediaLookup = std::function<std::shared_ptr<const models::MediaItem>(const std::string& id)>;

// "/api/devices": the renderers found so far.
void handleDevicesList(const upnp::Discovery& discovery, http::ResponseWriter& w, http::Request& r);

// "/api/devices/scan": forgets every renderer, searches for 5 s and answers
// with what answered (about 6.2 s later).
void handleDevicesScan(upnp::Discovery& discovery, http::ResponseWriter& w, http::Request& r);

// What follows a cast: the watcher of the renderers cast to and the library
// it reads. Absent (nullptr) where nothing follows casts.
struct CastFollowUp {
  upnp::CastWatcher& watcher;
  upnp::CastLibrary library;
};

// POST "/api/cast" {"media_id","device_id","autoplay_next"}: sends the item's
// stream to the renderer and starts it; the watcher then follows the
// renderer and plays the next item when "autoplay_next" is not false.
// Optional "subtitle_id" and "burn_subtitles" (see planCast); `captions`
// learns which item went out with which subtitle.
void handleCast(const upnp::Discovery& discovery, const upnp::Controller& controller, const MediaLookup& lookupMedia,
                http::ResponseWriter& w, http::Request& r, CastFollowUp* followUp = nullptr,
                streaming::Captions* captions = nullptr);

// POST "/api/control" {"device_id","action","value"}: play, pause, stop,
// seek, volume, speed, or autoplay ("on"/"off") on a renderer.
void handleControl(const upnp::Discovery& discovery, const upnp::Controller& controller, http::ResponseWriter& w,
                   http::Request& r, CastFollowUp* followUp = nullptr);

// "/api/position?device_id=...": the renderer's position and duration, the
// library item it plays ("media_id"), its transport state ("state"), and for
// a renderer the server cast to, whether autoplay is on and what comes next;
// a renderer failure is a 200 reply with "success": false.
void handlePosition(const upnp::Discovery& discovery, const upnp::Controller& controller, http::ResponseWriter& w,
                    http::Request& r, CastFollowUp* followUp = nullptr);

// The renderer routes: list, scan, cast (items looked up in `scanner`),
// control and position.
void addDeviceRoutes(http::ServeMux& mux, upnp::Discovery& discovery, const upnp::Controller& controller,
                     media::Scanner& scanner, streaming::Captions* captions = nullptr);

// A control request's volume: an optional sign and decimal digits, nothing
// else (0 otherwise); values beyond 64 bits give the nearest 64-bit limit.
std::int64_t parseVolume(std::string_view value);

}  // namespace tovira::api
