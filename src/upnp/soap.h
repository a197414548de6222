#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovira::upnp {

inline constexpr std::string_view kAVTransportService = "urn:schemas-upnp-org:service:AVTransport:1";
inline constexpr std::string_view kRenderingControlService = "urn:schemas-upnp-org:service:RenderingControl:1";

// One argument of a SOAP action; the value is inserted as given (escape it
// first where it is free text).
using SOAPArgument = std::pair<std::string_view, std::string>;

// The request body of one action: the SOAP 1.1 envelope, LF between lines,
// none after the last.
std::string buildEnvelope(std::string_view serviceType, std::string_view action,
                          const std::vector<SOAPArgument>& arguments);

// The SOAPAction header value: "\"<service>#<action>\"".
std::string soapActionHeader(std::string_view serviceType, std::string_view action);

// &, <, >, " and ' as entity references (the ampersand first, so nothing is
// escaped twice). The characters XML 1.0 does not allow (U+0000 to U+001F
// except tab, line feed and carriage return, and U+FFFE and U+FFFF) are
// dropped: renderers refuse a whole envelope for one of them, and a file
// name may hold any.
std::string escapeXML(std::string_view text);

// The five predefined entities and decimal or hexadecimal character
// references decoded, as in a renderer's answer; anything else kept as is.
std::string unescapeXML(std::string_view text);

// The DIDL-Lite class for a MIME type: photo, music track or (anything else)
// video item.
std::string_view upnpClassFor(std::string_view mimeType);

// The CurrentURIMetaData value of a cast: a DIDL-Lite document whose markup is
// written escaped, ready to go into the envelope as it is. The title and the
// URL are escaped as DIDL-Lite text and then once more for the envelope, so
// that the document the renderer reads out of the envelope is well-formed
// XML ("Tom & Jerry" arrives as "Tom &amp; Jerry" inside the metadata).
std::string didlLiteMetadata(std::string_view title, std::string_view mimeType, std::string_view mediaURL);

// The values to try for a requested playback speed, in order.
std::vector<std::string> speedCandidates(std::string_view requested);

// A seek position ("90", "1:30", "1:02:03", ...) as "HH:MM:SS".
std::string formatSeekTime(std::string_view position);

// The trimmed text between the first "<name>" and the next "</name>"; ""
// when either is missing. No namespace prefix, no attributes.
std::string extractXMLTag(std::string_view text, std::string_view name);

}  // namespace tovira::upnp
