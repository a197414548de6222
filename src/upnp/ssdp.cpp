/*
 * Writes SSDP search requests, picks header values out of the answers, and decides whether the
 * description URL an answer names may be fetched. The functions keep no state; the address check
 * relies on the sender's address being dotted-decimal text.
 */
#include "upnp/ssdp.h"

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

#include "core/text.h"
#include "upnp/url_rules.h"

namespace tovira::upnp {

std::string buildMSearch(std::string_view searchTarget) {
  std::string out;
  out += "M-SEARCH * HTTP/1.1\r\n";
  out += "HOST: 239.255.255.250:1900\r\n";
  out += "MAN: \"ssdp:discover\"\r\n";
  out += "MX: 3\r\n";
  out += "ST: ";
  out += searchTarget;
  out += "\r\n\r\n";
  return out;
}

std::string extractHeader(std::string_view text, std::string_view name) {
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::size_t colon = line.find(':');
    // A start line such as "HTTP/1.1 200 OK" has no colon and is passed over here.
    if (colon == std::string_view::npos) continue;
    if (text::equalFold(text::trimSpace(line.substr(0, colon)), name)) {
      return std::string(text::trimSpace(line.substr(colon + 1)));
    }
  }
  return {};
}

bool locationAllowed(std::string_view location, std::string_view sourceIP) {
  auto url = boost::urls::parse_uri(location);
  if (!url) return false;
  if (url->scheme_id() != boost::urls::scheme::http) return false;
  if (url->host_type() != boost::urls::host_type::ipv4 || !pathFollowsHost(*url)) return false;
  // The parsed address is written back as dotted-decimal text, so comparing strings compares
  // addresses.
  return url->host_ipv4_address().to_string() == sourceIP;
}

}  // namespace tovira::upnp
