/*
 * Turns the XML description a UPnP device serves into a models::Device with the control URLs that
 * requests go to. parseDeviceXML copies out the raw fields of the main device and of the devices
 * embedded directly in it. buildDevice then joins them with the address the description came from:
 * chooseControlURLs resolves each relevant service URL against it and drops those on another host,
 * and without an AVTransport URL no device results. Whitespace in the XML text is kept while
 * parsing and trimmed where a URL or service type is used. The functions keep no mutable state
 * between calls.
 */
#include "upnp/description.h"

#include <array>
#include <utility>

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <boost/url/url_view.hpp>
#include <pugixml.hpp>

#include "core/text.h"
#include "upnp/url_rules.h"

namespace tovira::upnp {

namespace {

// The element name after its namespace prefix.
std::string_view localName(const pugi::xml_node& node) {
  // Matching ignores the prefix and does not check its namespace: "av:device" and "device" both
  // give "device". The view points into the document and must not outlive it.
  std::string_view name = node.name();
  std::size_t colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// The first child element with that local name (an empty node when none).
pugi::xml_node child(const pugi::xml_node& parent, std::string_view name) {
  // An empty parent has no children, so lookups can be chained without checks: a missing element
  // ends as an empty node and then as empty text.
  for (pugi::xml_node node = parent.first_child(); node; node = node.next_sibling()) {
    if (node.type() == pugi::node_element && localName(node) == name) return node;
  }
  return {};
}

template <class F>
void forEachChild(const pugi::xml_node& parent, std::string_view name, F f) {
  for (pugi::xml_node node = parent.first_child(); node; node = node.next_sibling()) {
    if (node.type() == pugi::node_element && localName(node) == name) f(node);
  }
}

// The character data directly inside an element, as written.
std::string text(const pugi::xml_node& node) {
  // Joins the pieces of split text, so plain "Tom " followed by a CDATA section "& Co" gives "Tom
  // & Co"; text inside nested elements is left out.
  std::string out;
  for (pugi::xml_node part = node.first_child(); part; part = part.next_sibling()) {
    if (part.type() == pugi::node_pcdata || part.type() == pugi::node_cdata) out += part.value();
  }
  return out;
}

std::string childText(const pugi::xml_node& parent, std::string_view name) { return text(child(parent, name)); }

// Services with missing fields are kept with empty strings, and document order is preserved, which
// chooseControlURLs relies on to settle duplicates.
std::vector<ServiceXML> readServices(const pugi::xml_node& device) {
  std::vector<ServiceXML> services;
  forEachChild(device, "serviceList", [&](const pugi::xml_node& list) {
    forEachChild(list, "service", [&](const pugi::xml_node& service) {
      services.push_back(ServiceXML{childText(service, "serviceType"), childText(service, "serviceId"),
                                    childText(service, "controlURL"), childText(service, "SCPDURL")});
    });
  });
  return services;
}

// Whether a resolved control URL may receive our requests: http(s) on the
// host that served the description.
bool sameHost(std::string_view url, const boost::urls::url_view& base) {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed) return false;
  auto scheme = parsed->scheme_id();
  if (scheme != boost::urls::scheme::http && scheme != boost::urls::scheme::https) return false;
  if (!pathFollowsHost(*parsed) || !pathFollowsHost(base)) return false;
  // The port is not compared, so a description on port 8080 may name a control URL on port 49152.
  // Hosts are compared as text: a name and the numeric address it stands for count as different.
  return text::asciiLower(parsed->host_address()) == text::asciiLower(base.host_address());
}

}  // namespace

Result<DeviceXML> parseDeviceXML(std::string_view body) {
  pugi::xml_document doc;
  // parse_declaration keeps the XML declaration as a node; without it the encoding check below
  // would find nothing to check.
  const unsigned options = pugi::parse_default | pugi::parse_declaration | pugi::parse_ws_pcdata;
  pugi::xml_parse_result parsed = doc.load_buffer(body.data(), body.size(), options, pugi::encoding_utf8);
  if (!parsed) {
    return makeError("XML syntax error at offset {}: {}", parsed.offset, parsed.description());
  }
  for (pugi::xml_node node = doc.first_child(); node; node = node.next_sibling()) {
    if (node.type() != pugi::node_declaration) continue;
    std::string_view encoding = node.attribute("encoding").value();
    // A missing encoding passes, as UTF-8 is the XML default. The buffer was already read as
    // UTF-8, so another declared encoding is refused instead of yielding garbled names.
    if (!encoding.empty() && !text::equalFold(encoding, "utf-8")) {
      return makeError("encoding \"{}\" declared, only UTF-8 is accepted", encoding);
    }
  }
  pugi::xml_node root = doc.document_element();
  if (!root) return makeError("XML document has no root element");

  DeviceXML out;
  // A root without a device child is not an error here: every field stays empty, and buildDevice
  // later rejects the result for lack of an AVTransport URL.
  pugi::xml_node device = child(root, "device");
  out.deviceType = childText(device, "deviceType");
  out.friendlyName = childText(device, "friendlyName");
  out.manufacturer = childText(device, "manufacturer");
  out.modelName = childText(device, "modelName");
  out.services = readServices(device);
  // Goes one level deep: devices nested inside an embedded device are not read.
  forEachChild(device, "deviceList", [&](const pugi::xml_node& list) {
    forEachChild(list, "device", [&](const pugi::xml_node& embedded) {
      out.devices.push_back(EmbeddedDeviceXML{childText(embedded, "deviceType"), childText(embedded, "friendlyName"),
                                              readServices(embedded)});
    });
  });
  return out;
}

// Whatever cannot be parsed or resolved comes back unchanged, so the result may still be relative
// and the caller must check it. With a base path of /desc/dev.xml, "ctl/av" becomes /desc/ctl/av,
// while "/ctl/av" starts from the root.
std::string resolveURL(std::string_view base, std::string_view ref) {
  if (ref.starts_with("http://") || ref.starts_with("https://")) return std::string(ref);
  auto reference = boost::urls::parse_uri_reference(ref);
  if (!reference) return std::string(ref);
  auto baseURL = boost::urls::parse_uri(base);
  if (!baseURL) return std::string(ref);
  boost::urls::url resolved;
  if (!boost::urls::resolve(*baseURL, *reference, resolved)) return std::string(ref);
  return std::string(resolved.buffer());
}

// Keeps ASCII letters and digits only, so accented letters vanish entirely: "Sala TV (2)" becomes
// "SalaTV2".
std::string sanitizeID(std::string_view name) {
  std::string out;
  for (char c : name) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) out += c;
  }
  return out.empty() ? "device" : out;
}

std::string deviceTypeFor(std::string_view lowerText) {
  struct Rule {
    std::vector<std::string_view> words;
    std::string_view label;
  };
  // The first matching row wins, so brands must stay above the general "android" row: "sony
  // android tv" is labelled as a BRAVIA. The words are lower case and the search is
  // case-sensitive, hence the lowered input.
  static const std::array<Rule, 9> kRules = {{
      {{"lg", "webos"}, "LG Smart TV (webOS)"},
      {{"samsung", "tizen"}, "Samsung Smart TV (Tizen)"},
      {{"sony", "bravia"}, "Sony BRAVIA (Android TV)"},
      {{"roku"}, "Roku TV"},
      {{"philips"}, "Philips Smart TV"},
      {{"chromecast", "google"}, "Chromecast / Google TV"},
      {{"android"}, "Android TV"},
      {{"kodi", "xbmc"}, "Kodi Media Center"},
      {{"vlc"}, "VLC (Renderer)"},
  }};
  for (const Rule& rule : kRules) {
    for (std::string_view word : rule.words) {
      if (lowerText.find(word) != std::string_view::npos) return std::string(rule.label);
    }
  }
  return "Smart TV / DLNA";
}

// Duplicates are settled differently in the two passes. Among the main device's services the last
// usable one wins; embedded devices only fill what is still empty, so there the first wins. With
// /a before /b, the main device yields /b and an embedded one /a.
ControlURLs chooseControlURLs(const DeviceXML& xml, std::string_view base) {
  ControlURLs urls;
  auto baseURL = boost::urls::parse_uri(base);
  if (!baseURL) return urls;
  // Empty when the service points elsewhere: it then counts as absent.
  auto usable = [&](const ServiceXML& service) {
    // Pretty-printed descriptions put line breaks around the URL.
    std::string url = resolveURL(base, text::trimSpace(service.controlURL));
    return sameHost(url, *baseURL) ? url : std::string();
  };
  for (const ServiceXML& service : xml.services) {
    const bool av = text::contains(service.serviceType, "AVTransport");
    const bool rc = text::contains(service.serviceType, "RenderingControl");
    const bool cm = text::contains(service.serviceType, "ConnectionManager");
    if (!av && !rc && !cm) continue;
    std::string url = usable(service);
    // A service on another host leaves its slot open, so a later one or an embedded device can
    // still fill it.
    if (url.empty()) continue;
    if (av) urls.avTransport = url;
    if (rc) urls.renderingControl = url;
    if (cm) {
      urls.connectionManager = url;
      urls.connectionManagerType = text::trimSpace(service.serviceType);
    }
  }
  for (const EmbeddedDeviceXML& device : xml.devices) {
    for (const ServiceXML& service : device.services) {
      const bool av = urls.avTransport.empty() && text::contains(service.serviceType, "AVTransport");
      const bool rc = urls.renderingControl.empty() && text::contains(service.serviceType, "RenderingControl");
      const bool cm = urls.connectionManager.empty() && text::contains(service.serviceType, "ConnectionManager");
      if (!av && !rc && !cm) continue;
      std::string url = usable(service);
      if (url.empty()) continue;
      if (av) urls.avTransport = url;
      if (rc) urls.renderingControl = url;
      if (cm) {
        urls.connectionManager = url;
        urls.connectionManagerType = text::trimSpace(service.serviceType);
      }
    }
  }
  return urls;
}

std::optional<models::Device> buildDevice(std::string_view location, const DeviceXML& xml) {
  auto base = boost::urls::parse_uri(location);
  if (!base) return std::nullopt;
  ControlURLs urls = chooseControlURLs(xml, location);
  // Playback requests go to this URL, so it is required; RenderingControl may stay empty, and
  // SetVolume then returns an error.
  if (urls.avTransport.empty()) return std::nullopt;

  const std::string host = base->host_address();
  std::string name = xml.friendlyName.empty() ? "Smart TV (" + host + ")" : xml.friendlyName;

  models::Device device;
  // The ID follows host and name but not the port: "Sala TV" on host tv gives "tv_SalaTV", and
  // renaming the device changes it.
  device.ID = host + "_" + sanitizeID(name);
  device.DeviceType = deviceTypeFor(text::toLower(name + " " + xml.manufacturer + " " + xml.modelName));
  // Moved only now, because the ID and the type above still read the name.
  device.FriendlyName = std::move(name);
  device.Manufacturer = xml.manufacturer;
  device.ModelName = xml.modelName;
  device.Location = std::string(location);
  device.ControlURL = urls.avTransport;
  device.AVTransportURL = urls.avTransport;
  device.RenderingControlURL = urls.renderingControl;
  device.IP = host;
  return device;
}

}  // namespace tovira::upnp
