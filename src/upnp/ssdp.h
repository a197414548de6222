#pragma once

#include <array>
#include <string>
#include <string_view>

namespace tovira::upnp {

// Where M-SEARCH requests go.
inline constexpr std::string_view kSSDPHost = "239.255.255.250";
inline constexpr int kSSDPPort = 1900;

// The search targets of one scan, in sending order. Renderers answer some of
// them and not others (libupnp ignores MediaRenderer:2), so a scan asks for
// all of these and lets the description decide.
inline constexpr std::array<std::string_view, 5> kSearchTargets = {
    "urn:schemas-upnp-org:device:MediaRenderer:1",
    "urn:schemas-upnp-org:service:AVTransport:1",
    "urn:schemas-upnp-org:service:RenderingControl:1",
    "upnp:rootdevice",
    "ssdp:all",
};

// The M-SEARCH datagram for one search target (MX 3), CR LF line ends and an
// empty line at the end.
std::string buildMSearch(std::string_view searchTarget);

// The value of the first header line named `name` (letter case ignored, white
// space around the name and the value removed), "" when there is none. Lines
// end at LF, with or without a CR before it.
std::string extractHeader(std::string_view text, std::string_view name);

// Whether a LOCATION given in a datagram from `sourceIP` may be fetched: it
// must be an http URL whose host is that very IPv4 address. Otherwise any
// machine on the network could make the server fetch any address, its own
// loopback services included.
bool locationAllowed(std::string_view location, std::string_view sourceIP);

}  // namespace tovira::upnp
