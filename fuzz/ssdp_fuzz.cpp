// An SSDP datagram as discovery reads it: the LOCATION header is taken out
// and checked against the address the datagram came from. A location that
// passes must make libcurl (which fetches it) connect to that very address.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "curl_host.h"
#include "fuzz_check.h"
#include "upnp/description.h"
#include "upnp/ssdp.h"

namespace {

using tovira::fuzz::check;

constexpr std::string_view kSourceIP = "10.232.0.2";

void checkHeaderValue(const std::string& value, std::string_view name) {
  // Lines end at LF; a CR inside a value stays (a URL holding one is refused).
  check(value.find('\n') == std::string::npos, "a header value is one line", name);
  if (!value.empty()) {
    check(value.front() != ' ' && value.front() != '\t' && value.back() != ' ' && value.back() != '\t',
          "a header value is trimmed", name);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A datagram is at most 4096 bytes when it is received.
  if (size > 4096) return 0;
  const std::string_view datagram(reinterpret_cast<const char*>(data), size);
  for (std::string_view name : {"LOCATION", "ST", "USN", "SERVER", "CACHE-CONTROL"}) {
    checkHeaderValue(tovira::upnp::extractHeader(datagram, name), name);
  }
  const std::string location = tovira::upnp::extractHeader(datagram, "LOCATION");
  if (location.empty()) return 0;
  if (tovira::upnp::locationAllowed(location, kSourceIP)) {
    const auto host = tovira::fuzz::curlHost(location);
    check(!host || *host == kSourceIP, "an allowed LOCATION is fetched from the answering host", location);
    // What the description's relative control URLs resolve against.
    const std::string control = tovira::upnp::resolveURL(location, "/upnp/control/AVTransport1");
    const auto controlHost = tovira::fuzz::curlHost(control);
    check(!controlHost || *controlHost == kSourceIP, "a control URL resolved against it stays there", control);
  }
  return 0;
}
