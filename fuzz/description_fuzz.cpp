// A device description as discovery reads it, fetched from a renderer at
// 10.232.0.2. Whatever the document says, the control URLs chosen from it
// are http(s) URLs that libcurl sends to that same host.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "curl_host.h"
#include "fuzz_check.h"
#include "upnp/description.h"

namespace {

using tovira::fuzz::check;

// kHost must stay the host part of kLocation, because every host check below compares against it.
constexpr std::string_view kLocation = "http://10.232.0.2:49152/description.xml";
constexpr std::string_view kHost = "10.232.0.2";

// An empty URL passes, since it means no control URL was chosen. The caller's label, not the URL,
// is the detail printed when the host check fails.
void checkControlURL(const std::string& url, std::string_view what) {
  if (url.empty()) return;
  // Without a colon, find gives npos and the whole string is taken as the scheme, so a relative
  // path such as "/control" fails the next check.
  std::string scheme = url.substr(0, url.find(':'));
  for (char& c : scheme) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  check(scheme == "http" || scheme == "https", "a control URL is http(s)", url);
  const auto host = tovira::fuzz::curlHost(url);
  check(!host || *host == kHost, "a control URL stays on the description's host", what);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Descriptions are read up to 64 KiB.
  if (size > std::size_t{64} * 1024) return 0;
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  auto xml = tovira::upnp::parseDeviceXML(body);
  if (!xml) return 0;
  const tovira::upnp::ControlURLs urls = tovira::upnp::chooseControlURLs(*xml, kLocation);
  checkControlURL(urls.avTransport, "AVTransport");
  checkControlURL(urls.renderingControl, "RenderingControl");
  auto device = tovira::upnp::buildDevice(kLocation, *xml);
  // The equality works both ways: a device without an AVTransport URL fails, and so does a URL
  // that yields no device.
  check(device.has_value() == !urls.avTransport.empty(), "a device exactly when there is an AVTransport URL");
  if (device) {
    check(device->IP == kHost, "the device's address is the description's host", device->IP);
    // rfind with position 0 is a prefix test. It also guarantees that the substr below starts
    // within the ID.
    check(device->ID.rfind(std::string(kHost) + "_", 0) == 0, "the device ID starts with its address", device->ID);
    for (char c : device->ID.substr(kHost.size() + 1)) {
      check((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'), "an ID is letters and digits",
            device->ID);
    }
    checkControlURL(device->AVTransportURL, "device AVTransport");
  }
  return 0;
}
