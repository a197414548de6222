#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/json_writer.h"

namespace tovira::models {

// One discovered renderer. Fields in the order of their JSON form. Stored
// records are never changed: a later find of the same ID stores a new one.
struct Device {
  std::string ID;  // host of the description URL, "_", the friendly name reduced to ASCII letters and digits
  std::string FriendlyName;
  std::string Manufacturer;
  std::string ModelName;
  std::string Location;    // the description URL exactly as the LOCATION header gave it
  std::string ControlURL;  // always equal to AVTransportURL
  std::string AVTransportURL;
  std::string RenderingControlURL;  // empty when the device has no RenderingControl service
  std::string IP;                   // host of the description URL, without port
  std::string DeviceType;           // display label
  std::string IconURL;              // never filled by discovery

  // Not part of the JSON form. The MIME types the renderer's ConnectionManager
  // lists as playable (upnp::parseSinkProtocols); when it gave no list
  // (no ConnectionManager, no answer, a fault) SinkMimeTypesKnown is false
  // and the renderer counts as playing everything.
  bool SinkMimeTypesKnown = false;
  std::vector<std::string> SinkMimeTypes;
};

// The JSON form: every key always written except "manufacturer",
// "model_name" and "icon_url", which are left out when empty.
void appendJson(json::Writer& w, const Device& device);
void appendJson(json::Writer& w, const std::vector<std::shared_ptr<const Device>>& devices);

// Compact JSON text of one device, without a trailing line break.
std::string toJson(const Device& device);

}  // namespace tovira::models
