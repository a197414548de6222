#include "api/devices.h"

#include <chrono>
#include <limits>
#include <vector>

#include <boost/json/value.hpp>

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
bool decodeBody(const std::string& body, const std::vector<std::pair<std::string_view, std::string*>>& fields) {
  auto value = json::parseFirstValue(body);
  if (!value) return false;
  if (value->is_null()) return true;
  if (!value->is_object()) return false;
  json::ObjectReader reader(value->as_object());
  for (const auto& [key, out] : fields) reader.read(key, *out);
  return !reader.typeError();
}

void writeDeviceList(http::ResponseWriter& w, const std::vector<upnp::DevicePtr>& devices) {
  std::string list;
  json::Writer writer(list);
  models::appendJson(writer, devices);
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
  discovery.ClearDevices();
  auto devices = discovery.Scan(kScanListen);
  if (!devices) {
    http::writeError(w, "Erro ao buscar Smart TVs: " + devices.error().message, 500);
    return;
  }
  writeDeviceList(w, *devices);
}

void handleCast(const upnp::Discovery& discovery, const upnp::Controller& controller, const MediaLookup& lookupMedia,
                http::ResponseWriter& w, http::Request& r, streaming::Captions* captions) {
  if (r.method != "POST") {
    http::writeError(w, "Método não permitido", 405);
    return;
  }
  std::string mediaID;
  std::string deviceID;
  if (!decodeBody(r.body, {{"media_id", &mediaID}, {"device_id", &deviceID}})) {
    http::writeError(w, "JSON inválido", 400);
    return;
  }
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
  if (captions != nullptr) captions->RememberCast(item->ID, plan.media.captionURL);
  http::writeJsonReply(w, json::KeySet()
                              .set("device_id", device->ID)
                              .set("media_id", item->ID)
                              .set("message", "Transmitindo '" + item->Title + "' para " + device->FriendlyName)
                              .set("success", true)
                              .str());
}

void handleControl(const upnp::Discovery& discovery, const upnp::Controller& controller, http::ResponseWriter& w,
                   http::Request& r) {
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
  const std::string verb = text::toLower(action);
  Status result;
  if (verb == "play") {
    result = controller.Play(*device);
  } else if (verb == "pause") {
    result = controller.Pause(*device);
  } else if (verb == "stop") {
    result = controller.Stop(*device);
  } else if (verb == "seek") {
    result = controller.Seek(*device, value);
  } else if (verb == "speed") {
    result = controller.SetPlaybackSpeed(*device, value);
  } else if (verb == "volume") {
    result = controller.SetVolume(*device, parseVolume(value));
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
                    http::Request& r) {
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
  auto position = controller.GetPositionInfo(*device);
  if (!position) {
    http::writeJsonReply(w, json::KeySet()
                                .set("current_time", "0:00:00")
                                .set("duration", "0:00:00")
                                .set("error", position.error().message)
                                .set("success", false)
                                .str());
    return;
  }
  http::writeJsonReply(w, json::KeySet()
                              .set("current_time", position->currentTime)
                              .set("duration", position->duration)
                              .set("success", true)
                              .str());
}

std::int64_t parseVolume(std::string_view value) {
  std::string_view digits = value;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
  }
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  std::int64_t result = 0;
  for (char c : digits) {
    const int digit = c - '0';
    if (negative) {
      if (result < (kMin + digit) / 10) return kMin;
      result = result * 10 - digit;
    } else {
      if (result > (kMax - digit) / 10) return kMax;
      result = result * 10 + digit;
    }
  }
  return result;
}

void addDeviceRoutes(http::ServeMux& mux, upnp::Discovery& discovery, const upnp::Controller& controller,
                     media::Scanner& scanner, streaming::Captions* captions) {
  RouteGroup(mux, http::cors)
      .handle("/api/devices",
              [&discovery](http::ResponseWriter& w, http::Request& r) { handleDevicesList(discovery, w, r); })
      .handle("/api/devices/scan",
              [&discovery](http::ResponseWriter& w, http::Request& r) { handleDevicesScan(discovery, w, r); })
      .handle("/api/cast",
              [&discovery, &controller, &scanner, captions](http::ResponseWriter& w, http::Request& r) {
                handleCast(
                    discovery, controller, [&scanner](const std::string& id) { return scanner.GetByID(id); }, w, r,
                    captions);
              })
      .handle("/api/control",
              [&discovery, &controller](http::ResponseWriter& w, http::Request& r) {
                handleControl(discovery, controller, w, r);
              })
      .handle("/api/position", [&discovery, &controller](http::ResponseWriter& w, http::Request& r) {
        handlePosition(discovery, controller, w, r);
      });
}

}  // namespace tovira::api
