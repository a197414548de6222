/*
 * Builds the JSON form of discovered devices on a caller's writer: the list overload opens an
 * array and hands each record to the single-device overload, which toJson also uses, so a device
 * looks the same alone and in a list.
 */
#include "models/device.h"

namespace tovira::models {

void appendJson(json::Writer& w, const Device& device) {
  w.beginObject();
  w.field("id", device.ID);
  w.field("friendly_name", device.FriendlyName);
  w.fieldOmitEmpty("manufacturer", device.Manufacturer);
  w.fieldOmitEmpty("model_name", device.ModelName);
  w.field("location", device.Location);
  w.field("control_url", device.ControlURL);
  w.field("av_transport_url", device.AVTransportURL);
  w.field("rendering_control_url", device.RenderingControlURL);
  w.field("ip", device.IP);
  w.field("device_type", device.DeviceType);
  w.fieldOmitEmpty("icon_url", device.IconURL);
  w.endObject();
}

// An empty list still gives []; the pointers must not be null.
void appendJson(json::Writer& w, const std::vector<std::shared_ptr<const Device>>& devices) {
  w.beginArray();
  for (const auto& device : devices) appendJson(w, *device);
  w.endArray();
}

std::string toJson(const Device& device) {
  std::string out;
  json::Writer w(out);
  appendJson(w, device);
  return out;
}

}  // namespace tovira::models
