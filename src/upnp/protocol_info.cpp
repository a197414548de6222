/*
 * Turns a renderer's GetProtocolInfo answer into a list of MIME types and matches media against
 * that list. The request path runs from fetchSinkMimeTypes through sinkFromResponse to
 * parseSinkProtocols; discovery keeps the result with the device record. Matching goes through
 * acceptedSpelling, which acceptsMime merely wraps. Both sides are normalized by bareMime, so
 * later comparisons are plain, case-sensitive string equality. No state is kept between calls.
 */
#include "upnp/protocol_info.h"

#include <algorithm>
#include <array>
#include <set>

#include <pugixml.hpp>

#include "core/text.h"
#include "http/client.h"
#include "upnp/soap.h"

namespace tovira::upnp {

namespace {

// One format under its several names; the first is the one we write.
constexpr std::array<std::array<std::string_view, 3>, 3> kAliases = {{
    {"video/mp4", "video/quicktime", "video/x-m4v"},
    {"audio/mp4", "audio/x-m4a", ""},
    {"video/x-matroska", "video/x-mkv", ""},
}};

// The views returned point into `mime` or the static table, so the caller's string must outlive
// them. `mime` must not be empty: the "" that pads the shorter groups would match it.
std::vector<std::string_view> spellings(std::string_view mime) {
  for (const auto& group : kAliases) {
    if (std::find(group.begin(), group.end(), mime) != group.end()) {
      // The asked name goes first, so a renderer listing several aliases is given the caller's own
      // spelling before another.
      std::vector<std::string_view> out = {mime};
      for (std::string_view name : group) {
        if (!name.empty() && name != mime) out.push_back(name);
      }
      return out;
    }
  }
  return {mime};
}

// The format without parameters and blanks, lower-cased.
std::string bareMime(std::string_view format) {
  format = format.substr(0, format.find(';'));
  return text::asciiLower(text::trimSpace(format));
}

// Without a slash the whole text is the kind, since substr takes npos as "to the end".
std::string_view kindOf(std::string_view mime) { return mime.substr(0, mime.find('/')); }

}  // namespace

std::vector<std::string> parseSinkProtocols(std::string_view sink) {
  std::vector<std::string> out;
  std::set<std::string, std::less<>> seen;
  // The cap counts kept types, not entries read; skipped entries and duplicates use none of it.
  while (!sink.empty() && out.size() < kMaxSinkMimeTypes) {
    const std::size_t comma = sink.find(',');
    std::string_view entry = text::trimSpace(sink.substr(0, comma));
    // The last entry has no comma and must empty the view: npos + 1 wraps to 0, which would remove
    // nothing and loop forever.
    sink.remove_prefix(comma == std::string_view::npos ? sink.size() : comma + 1);
    // protocol:network:contentFormat:additionalInfo; the last field may hold
    // colons of its own.
    const std::size_t first = entry.find(':');
    if (first == std::string_view::npos) continue;
    const std::size_t second = entry.find(':', first + 1);
    if (second == std::string_view::npos) continue;
    const std::size_t third = entry.find(':', second + 1);
    if (third == std::string_view::npos) continue;
    if (!text::equalFold(text::trimSpace(entry.substr(0, first)), "http-get")) continue;
    // For "http-get:*:video/mp4:*" the colons are at 8, 10 and 20, so this takes 9 characters from
    // 11: "video/mp4".
    std::string mime = bareMime(entry.substr(second + 1, third - second - 1));
    // A MIME type holds no blank or control character: such an entry is garbage.
    if (mime.empty() || std::any_of(mime.begin(), mime.end(),
                                    [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7F; })) {
      continue;
    }
    // The set takes a copy, which leaves `mime` intact for the move into the list.
    if (seen.insert(mime).second) out.push_back(std::move(mime));
  }
  return out;
}

bool acceptsMime(const std::vector<std::string>& accepted, std::string_view mimeType) {
  return acceptedSpelling(accepted, mimeType).has_value();
}

std::optional<std::string> acceptedSpelling(const std::vector<std::string>& accepted, std::string_view mimeType) {
  const std::string mime = bareMime(mimeType);
  if (mime.empty()) return std::nullopt;
  // Named types are tried before wildcards: with {"*", "video/x-m4v"} accepted, "video/mp4" gives
  // "video/x-m4v", a name the renderer listed itself.
  for (std::string_view name : spellings(mime)) {
    if (std::find(accepted.begin(), accepted.end(), name) != accepted.end()) return std::string(name);
  }
  const std::string wildcard = std::string(kindOf(mime)) + "/*";
  for (const std::string& entry : accepted) {
    // A wildcard names no spelling, so the asked one is returned, lower-cased and without
    // parameters.
    if (entry == "*" || entry == "*/*" || entry == wildcard) return mime;
  }
  return std::nullopt;
}

bool acceptsAnyVideo(const std::vector<std::string>& accepted) {
  return std::any_of(accepted.begin(), accepted.end(), [](const std::string& mime) {
    return mime == "*" || mime == "*/*" || mime.starts_with("video/");
  });
}

std::optional<std::string> sinkFromResponse(std::string_view body) {
  pugi::xml_document doc;
  if (!doc.load_buffer(body.data(), body.size(), pugi::parse_default, pugi::encoding_utf8)) return std::nullopt;
  // Renderers differ in prefixes: the element is found by its local name.
  pugi::xml_node found = doc.find_node([](const pugi::xml_node& node) {
    if (node.type() != pugi::node_element) return false;
    std::string_view name = node.name();
    const std::size_t colon = name.rfind(':');
    return (colon == std::string_view::npos ? name : name.substr(colon + 1)) == "Sink";
  });
  if (!found) return std::nullopt;
  // An empty Sink element gives an empty string, not nullopt; fetchSinkMimeTypes then succeeds
  // with an empty list.
  return std::string(found.text().get());
}

Result<std::vector<std::string>> fetchSinkMimeTypes(const std::string& controlURL, std::string_view serviceType,
                                                    std::chrono::milliseconds timeout, const std::stop_token& stop) {
  if (serviceType.empty()) serviceType = kConnectionManagerService;
  http::ClientRequest request;
  request.method = "POST";
  request.url = controlURL;
  request.headers = {
      {"Content-Type", "text/xml; charset=\"utf-8\""},
      {"SOAPAction", soapActionHeader(serviceType, "GetProtocolInfo")},
      {"Connection", "close"},
  };
  request.body = buildEnvelope(serviceType, "GetProtocolInfo", {});
  request.timeout = timeout;
  request.stop = stop;
  // chooseControlURLs accepts only control URLs on the description's own host; following a
  // redirect could lead past that check.
  request.followRedirects = false;
  request.maxBodyBytes = kMaxProtocolInfoBytes;
  auto response = http::fetch(request);
  if (!response) return response.error();
  // An HTTP error status still arrives as a response, so it is turned into an error here, before
  // the body is parsed.
  if (response->status >= 400) return makeError("GetProtocolInfo answered HTTP {}", response->status);
  std::optional<std::string> sink = sinkFromResponse(response->body);
  if (!sink) return makeError("GetProtocolInfo answer has no Sink");
  return parseSinkProtocols(*sink);
}

}  // namespace tovira::upnp
