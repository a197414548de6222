/*
 * Serves the renderer routes: list, scan, cast, control and position. A handler that addresses one
 * renderer finds it in discovery by ID, answers 404 when it is absent, and then drives it through
 * the controller. A successful cast hands the device to the watcher, which later stop, autoplay
 * and position requests consult as well. The routes share that watcher through one Owned object;
 * with a null followUp the handlers leave the watcher's part out.
 */
#include "api/devices.h"

#include <chrono>
#include <limits>
#include <optional>
#include <vector>

#include <boost/json/value.hpp>

#include "api/cast_queue.h"
#include "api/cast_subtitles.h"
#include "api/router.h"
#include "core/json_read.h"
#include "core/json_writer.h"
#include "core/text.h"
#include "http/reply.h"
#include "media/scanner.h"
#include "streaming/captions.h"

namespace tovira::api {

namespace {

using namespace std::chrono_literals;

constexpr auto kScanListen = 5s;

// Decodes a request body into named text fields. A body that is not JSON,
// is not an object (null counts as an empty one), or gives a field a value
// that is not text is refused.
// A cast body's "autoplay_next" is a JSON boolean; null leaves it on.
bool decodeBody(const std::string& body, const std::vector<std::pair<std::string_view, std::string*>>& fields,
                bool* autoplayNext = nullptr) {
  auto value = json::parseFirstValue(body);
  if (!value) return false;
  if (value->is_null()) return true;
  if (!value->is_object()) return false;
  json::ObjectReader reader(value->as_object());
  for (const auto& [key, out] : fields) reader.read(key, *out);
  if (autoplayNext != nullptr) reader.read("autoplay_next", *autoplayNext);
  // Type errors are checked once, after all the reads, so some fields may already be filled when
  // this returns false; callers must not use them then.
  return !reader.typeError();
}

// {"media_id","title"} of an item, for the position reply.
std::string itemRef(const models::MediaItem& item) {
  return json::KeySet().set("media_id", item.ID).set("title", item.Title).str();
}

void writeDeviceList(http::ResponseWriter& w, const std::vector<upnp::DevicePtr>& devices) {
  std::string list;
  json::Writer writer(list);
  models::appendJson(writer, devices);
  // The list is already JSON text, so it is inserted raw instead of being quoted as a string.
  http::writeJsonReply(w, json::KeySet()
                              .set("count", static_cast<std::int64_t>(devices.size()))
                              .setRaw("devices", std::move(list))
                              .set("success", true)
                              .str());
}

}  // namespace

void handleDevicesList(const upnp::Discovery& discovery, http::ResponseWriter& w, http::Request& /*r*/) {
  writeDeviceList(w, discovery.GetAll());
}

void handleDevicesScan(upnp::Discovery& discovery, http::ResponseWriter& w, http::Request& /*r*/) {
  // Clearing comes first, so the reply cannot list a renderer that has since gone. Until an
  // earlier renderer is found again, requests naming its ID get 404, and nothing here restores the
  // old list when the scan fails.
  discovery.ClearDevices();
  auto devices = discovery.Scan(kScanListen);
  if (!devices) {
    http::writeError(w, "Erro ao buscar Smart TVs: " + devices.error().message, 500);
    return;
  }
  writeDeviceList(w, *devices);
}

void handleCast(const upnp::Discovery& discovery, const upnp::Controller& controller, const MediaLookup& lookupMedia,
                http::ResponseWriter& w, http::Request& r, CastFollowUp* followUp, streaming::Captions* captions) {
  if (r.method != "POST") {
    http::writeError(w, "Método não permitido", 405);
    return;
  }
  std::string mediaID;
  std::string deviceID;
  bool autoplayNext = true;
  if (!decodeBody(r.body, {{"media_id", &mediaID}, {"device_id", &deviceID}}, &autoplayNext)) {
    http::writeError(w, "JSON inválido", 400);
    return;
  }
  // An empty lookup function counts as an unknown item, because calling an empty std::function
  // throws.
  std::shared_ptr<const models::MediaItem> item = lookupMedia ? lookupMedia(mediaID) : nullptr;
  if (item == nullptr) {
    http::writeError(w, "Mídia não encontrada", 404);
    return;
  }
  upnp::DevicePtr device = discovery.GetByID(deviceID);
  if (device == nullptr) {
    http::writeError(w, "Smart TV / Dispositivo não encontrado", 404);
    return;
  }
  // The same body is parsed a second time for its subtitle keys. This happens before the
  // controller is called, so a refused plan sends no cast to the renderer.
  const CastPlan plan = planCast(r.body, *device, *item);
  if (plan.status != 200) {
    http::writeError(w, plan.message, plan.status);
    return;
  }
  Status cast = controller.CastToDevice(*device, *item, plan.media);
  if (!cast) {
    http::writeError(w, "Erro ao transmitir para a TV: " + cast.error().message, 500);
    return;
  }
  // Both follow-ups wait until the cast has succeeded: a failed one must neither replace the
  // subtitle remembered for the item nor set the watcher on a renderer that is not playing it.
  if (captions != nullptr) captions->RememberCast(item->ID, plan.media.captionURL);
  if (followUp != nullptr) followUp->watcher.Watch(device, item, autoplayNext);
  http::writeJsonReply(w, json::KeySet()
                              .set("device_id", device->ID)
                              .set("media_id", item->ID)
                              .set("message", "Transmitindo '" + item->Title + "' para " + device->FriendlyName)
                              .set("success", true)
                              .str());
}

void handleControl(const upnp::Discovery& discovery, const upnp::Controller& controller, http::ResponseWriter& w,
                   http::Request& r, CastFollowUp* followUp) {
  if (r.method != "POST") {
    http::writeError(w, "Método não permitido", 405);
    return;
  }
  std::string deviceID;
  std::string action;
  std::string value;
  if (!decodeBody(r.body, {{"device_id", &deviceID}, {"action", &action}, {"value", &value}})) {
    http::writeError(w, "JSON inválido", 400);
    return;
  }
  upnp::DevicePtr device = discovery.GetByID(deviceID);
  if (device == nullptr) {
    http::writeError(w, "Dispositivo não encontrado", 404);
    return;
  }
  // Only the comparison ignores letter case: "PLAY" runs play, while the reply echoes "PLAY" as it
  // was sent.
  const std::string verb = text::toLower(action);
  Status result;
  if (verb == "play") {
    result = controller.Play(*device);
  } else if (verb == "pause") {
    result = controller.Pause(*device);
  } else if (verb == "stop") {
    // The watcher is told before the stop goes out. In the other order it could see the renderer
    // stop and take that for the end of the item. The note stands even when the stop itself then
    // fails.
    if (followUp != nullptr) followUp->watcher.NoteUserStop(device->ID);
    result = controller.Stop(*device);
  } else if (verb == "seek") {
    result = controller.Seek(*device, value);
  } else if (verb == "speed") {
    result = controller.SetPlaybackSpeed(*device, value);
  } else if (verb == "volume") {
    result = controller.SetVolume(*device, parseVolume(value));
  } else if (verb == "autoplay") {
    // " On " counts as "on". Any other word is refused before the watcher is touched, so the
    // current setting stays.
    const std::string choice = text::toLower(text::trimSpace(value));
    if (choice != "on" && choice != "off") {
      http::writeError(w, "Valor inválido para autoplay: use \"on\" ou \"off\"", 400);
      return;
    }
    if (followUp != nullptr) result = followUp->watcher.SetAutoplay(*device, choice == "on");
  } else {
    http::writeError(w, "Ação desconhecida", 400);
    return;
  }
  if (!result) {
    http::writeError(w, "Erro ao executar ação: " + result.error().message, 500);
    return;
  }
  http::writeJsonReply(
      w, json::KeySet().set("action", action).set("device", device->FriendlyName).set("success", true).str());
}

void handlePosition(const upnp::Discovery& discovery, const upnp::Controller& controller, http::ResponseWriter& w,
                    http::Request& r, CastFollowUp* followUp) {
  const std::string deviceID = r.query.get("device_id");
  if (deviceID.empty()) {
    http::writeError(w, "device_id obrigatório", 400);
    return;
  }
  upnp::DevicePtr device = discovery.GetByID(deviceID);
  if (device == nullptr) {
    http::writeError(w, "Dispositivo não encontrado", 404);
    return;
  }
  // A position supplied by the watcher is used as it is and spares the renderer a request;
  // GetPositionInfo is asked only when there is none.
  std::optional<upnp::PositionInfo> quiet;
  if (followUp != nullptr) quiet = followUp->watcher.QuietPosition(device->ID);
  Result<upnp::PositionInfo> position =
      quiet ? Result<upnp::PositionInfo>(*quiet) : controller.GetPositionInfo(*device);
  if (!position) {
    // The time fields are present here too, so a polling client can read the same keys whether or
    // not the renderer answered.
    http::writeJsonReply(w, json::KeySet()
                                .set("current_time", "0:00:00")
                                .set("duration", "0:00:00")
                                .set("error", position.error().message)
                                .set("success", false)
                                .str());
    return;
  }
  json::KeySet reply;
  reply.set("current_time", position->currentTime).set("duration", position->duration).set("success", true);
  if (followUp != nullptr) {
    // From here on each field is optional: it is left out when its source has nothing, and a
    // failure does not spoil the position already obtained. itemForURL is itself tested because an
    // empty std::function cannot be called.
    if (!position->trackURI.empty() && followUp->library.itemForURL) {
      if (auto playing = followUp->library.itemForURL(position->trackURI)) reply.set("media_id", playing->ID);
    }
    // This asks the renderer even when the position came from the watcher.
    if (auto transport = controller.GetTransportInfo(*device); transport && !transport->state.empty()) {
      reply.set("state", transport->state);
    }
    if (auto view = followUp->watcher.View(device->ID)) {
      reply.set("autoplay", view->autoplay);
      // With autoplay off the next item is withheld even if the view has one, since it would not
      // be played.
      if (view->autoplay && view->next != nullptr) reply.setRaw("next", itemRef(*view->next));
    }
  }
  http::writeJsonReply(w, reply.str());
}

std::int64_t parseVolume(std::string_view value) {
  std::string_view digits = value;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return 0;
  // All characters are checked before any arithmetic, so the early returns for overflow cannot
  // hide bad text: "99999999999999999999x" gives 0, not the upper limit.
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
  }
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  std::int64_t result = 0;
  for (char c : digits) {
    const int digit = c - '0';
    // Negative values are built downwards, because the magnitude of kMin does not fit in a
    // positive 64-bit number.
    if (negative) {
      // The limit is tested before the step, as signed overflow is undefined. At
      // -922337203685477580 a next digit 8 gives the bound -922337203685477580, so the step is
      // taken and lands exactly on kMin; a 9 gives the bound -922337203685477579 and returns kMin
      // at once.
      if (result < (kMin + digit) / 10) return kMin;
      result = result * 10 - digit;
    } else {
      // The mirror case: at 922337203685477580 a digit 7 still fits and gives kMax, while an 8
      // lowers the bound to 922337203685477579 and returns kMax.
      if (result > (kMax - digit) / 10) return kMax;
      result = result * 10 + digit;
    }
  }
  return result;
}

void addDeviceRoutes(http::ServeMux& mux, upnp::Discovery& discovery, const upnp::Controller& controller,
                     media::Scanner& scanner, streaming::Captions* captions) {
  // The watcher lives as long as the routes that feed it: destroying the
  // route table stops and joins it, before the library it reads goes.
  struct Owned {
    upnp::CastWatcher watcher;
    CastFollowUp followUp;
    // followUp refers to the watcher beside it, so watcher must stay declared first and an Owned
    // must not be copied or moved. The watcher and the handlers each get their own CastLibrary
    // over the same scanner.
    explicit Owned(media::Scanner& s) : watcher(castLibrary(s)), followUp{watcher, castLibrary(s)} {}
  };
  // The cast, control and position handlers each hold a share, so the watcher goes with the last
  // of them. discovery, controller and scanner are captured by reference and captions as a plain
  // pointer, so all of them must outlive the routes.
  auto owned = std::make_shared<Owned>(scanner);
  RouteGroup(mux, http::cors)
      .handle("/api/devices",
              [&discovery](http::ResponseWriter& w, http::Request& r) { handleDevicesList(discovery, w, r); })
      .handle("/api/devices/scan",
              [&discovery](http::ResponseWriter& w, http::Request& r) { handleDevicesScan(discovery, w, r); })
      .handle("/api/cast",
              [&discovery, &controller, &scanner, owned, captions](http::ResponseWriter& w, http::Request& r) {
                handleCast(
                    discovery, controller, [&scanner](const std::string& id) { return scanner.GetByID(id); }, w, r,
                    &owned->followUp, captions);
              })
      .handle("/api/control",
              [&discovery, &controller, owned](http::ResponseWriter& w, http::Request& r) {
                handleControl(discovery, controller, w, r, &owned->followUp);
              })
      .handle("/api/position", [&discovery, &controller, owned](http::ResponseWriter& w, http::Request& r) {
        handlePosition(discovery, controller, w, r, &owned->followUp);
      });
}

}  // namespace tovira::api
