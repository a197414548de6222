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

// POST "/api/cast" {"media_id","device_id"}: sends the item's direct stream
// URL to the renderer and starts it.
// Optional "subtitle_id" and "burn_subtitles" (see planCast); `captions`
// learns which item went out with which subtitle.
void handleCast(const upnp::Discovery& discovery, const upnp::Controller& controller, const MediaLookup& lookupMedia,
                http::ResponseWriter& w, http::Request& r, streaming::Captions* captions = nullptr);

// POST "/api/control" {"device_id","action","value"}: play, pause, stop,
// seek, volume or speed on a renderer.
void handleControl(const upnp::Discovery& discovery, const upnp::Controller& controller, http::ResponseWriter& w,
                   http::Request& r);

// "/api/position?device_id=...": the renderer's position and duration; a
// renderer failure is a 200 reply with "success": false.
void handlePosition(const upnp::Discovery& discovery, const upnp::Controller& controller, http::ResponseWriter& w,
                    http::Request& r);

// The renderer routes: list, scan, cast (items looked up in `scanner`),
// control and position.
void addDeviceRoutes(http::ServeMux& mux, upnp::Discovery& discovery, const upnp::Controller& controller,
                     media::Scanner& scanner, streaming::Captions* captions = nullptr);

// A control request's volume: an optional sign and decimal digits, nothing
// else (0 otherwise); values beyond 64 bits give the nearest 64-bit limit.
std::int64_t parseVolume(std::string_view value);

}  // namespace tovira::api
