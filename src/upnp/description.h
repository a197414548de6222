#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "models/device.h"

namespace tovira::upnp {

// The parts of a device description that discovery reads. Elements are
// matched by local name, whatever their namespace prefix; text is kept as
// written (not trimmed).
struct ServiceXML {
  std::string serviceType;
  std::string serviceId;
  std::string controlURL;
  std::string SCPDURL;
};

struct EmbeddedDeviceXML {
  std::string deviceType;
  std::string friendlyName;
  std::vector<ServiceXML> services;
};

struct DeviceXML {
  std::string deviceType;
  std::string friendlyName;
  std::string manufacturer;
  std::string modelName;
  std::vector<ServiceXML> services;
  // Only the first level below the root device; deeper devices are not read.
  std::vector<EmbeddedDeviceXML> devices;
};

// Parses a description document. Only UTF-8 is accepted: a document whose
// XML declaration names another encoding is an error, as is one that is not
// well-formed.
Result<DeviceXML> parseDeviceXML(std::string_view body);

// `ref` resolved against the absolute URL `base` (RFC 3986). A reference
// starting with "http://" or "https://" is returned as it is, and so is one
// that does not parse as a URL reference.
std::string resolveURL(std::string_view base, std::string_view ref);

// The ASCII letters and digits of `name`, in order; "device" when none.
std::string sanitizeID(std::string_view name);

// The display label for a device from the lower-cased "name manufacturer
// model" text; the first rule that matches wins.
std::string deviceTypeFor(std::string_view lowerText);

struct ControlURLs {
  std::string avTransport;
  std::string renderingControl;
  // Chosen by the same rules; its service type as the description wrote it.
  std::string connectionManager;
  std::string connectionManagerType;
};

// The absolute control URLs of a description fetched from `base`. The root
// device's services come first (the last matching one wins), embedded devices
// fill what is still missing (the first matching one wins). A control URL
// that is not http(s) on the description's own host is ignored, so a
// description cannot aim the server's control requests (POSTs) at another
// machine or at the server itself.
ControlURLs chooseControlURLs(const DeviceXML& xml, std::string_view base);

// The registry record for a description fetched from `location`, or nothing
// when the description offers no usable AVTransport service (not a media
// renderer) or `location` is not an absolute URL.
std::optional<models::Device> buildDevice(std::string_view location, const DeviceXML& xml);

}  // namespace tovira::upnp
