/*
 * Lets a request through to the next handler only if its Host, Origin and Sec-Fetch-Site headers
 * pass. hostAllowed and originAllowed both take their text apart with splitHostPort, which marks
 * malformed input instead of throwing, so its callers must look at the valid flag before using the
 * parts. Hosts are compared in lower case and ports in a normal form. The handler keeps its own
 * list of machine names and only reads it.
 */
#include "http/guard.h"

#include <arpa/inet.h>

#include <utility>

#include "core/text.h"
#include "http/reply.h"

namespace tovira::http {
namespace {

struct HostPort {
  std::string host;  // without brackets, lower case
  std::string port;  // "" when absent
  // Tells hostAllowed to accept nothing but an IPv6 address as the host.
  bool bracketed = false;
  bool valid = true;
};

// True for empty text too, so a missing port is valid.
bool allDigits(std::string_view s) {
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// "host", "host:port", "[v6]" or "[v6]:port".
HostPort splitHostPort(std::string_view text) {
  HostPort out;
  if (!text.empty() && text[0] == '[') {
    std::size_t close = text.find(']');
    if (close == std::string_view::npos) {
      out.valid = false;
      return out;
    }
    out.bracketed = true;
    out.host = text::asciiLower(text.substr(1, close - 1));
    std::string_view rest = text.substr(close + 1);
    if (!rest.empty()) {
      // Refuses text such as "[::1]80", where something other than a port follows the bracket.
      if (rest[0] != ':') out.valid = false;
      out.port = std::string(rest.substr(1));
    }
  } else {
    std::size_t colon = text.rfind(':');
    // Only a single colon separates a port. "::1" without brackets has several, so it becomes the
    // host as a whole, with no port.
    if (colon != std::string_view::npos && text.find(':') == colon) {
      out.host = text::asciiLower(text.substr(0, colon));
      out.port = std::string(text.substr(colon + 1));
    } else {
      out.host = text::asciiLower(text);
    }
  }
  if (!allDigits(out.port)) out.valid = false;
  return out;
}

bool isIPv4(const std::string& s) {
  in_addr a{};
  // inet_pton takes only the full dotted form with four decimal parts, so a short form like
  // "127.1" is not an address here.
  return ::inet_pton(AF_INET, s.c_str(), &a) == 1;
}

bool isIPv6(const std::string& s) {
  in6_addr a{};
  return ::inet_pton(AF_INET6, s.c_str(), &a) == 1;
}

// "0080" and "80" name the same port; absent means the http default.
std::string normalPort(const std::string& port) {
  if (port.empty()) return "80";
  std::size_t zeros = port.find_first_not_of('0');
  // "0080" gives "80", and "000" gives "0" rather than an empty text.
  return zeros == std::string::npos ? "0" : port.substr(zeros);
}

}  // namespace

bool hostAllowed(std::string_view host, const std::vector<std::string>& machineNames) {
  HostPort hp = splitHostPort(host);
  if (!hp.valid || hp.host.empty()) return false;
  if (hp.bracketed) return isIPv6(hp.host);
  if (isIPv4(hp.host)) return true;
  std::string name = hp.host;
  if (name.size() > 1 && name.back() == '.') name.pop_back();  // the fully qualified form "localhost."
  if (name == "localhost") return true;
  for (const std::string& machine : machineNames) {
    std::string own = text::asciiLower(machine);
    // The dot is dropped on both sides, so a machine name set as "tv." matches the Host "tv".
    if (own.size() > 1 && own.back() == '.') own.pop_back();
    if (!own.empty() && name == own) return true;
  }
  return false;
}

bool originAllowed(std::string_view origin, std::string_view host) {
  constexpr std::string_view kScheme = "http://";
  std::string lowered = text::asciiLower(origin);
  if (lowered.compare(0, kScheme.size(), kScheme) != 0) return false;  // "null", https, anything else
  std::string_view authority = std::string_view(origin).substr(kScheme.size());
  if (authority.find_first_of("/?#@") != std::string_view::npos) return false;
  HostPort a = splitHostPort(authority);
  HostPort b = splitHostPort(host);
  if (!a.valid || !b.valid || a.host.empty() || a.host != b.host) return false;
  return normalPort(a.port) == normalPort(b.port);
}

Handler guardHostAndOrigin(Handler next, std::vector<std::string> machineNames) {
  return [next = std::move(next), machineNames = std::move(machineNames)](ResponseWriter& w, Request& r) {
    const std::string host = r.host();
    // Without a Host the first test is skipped, yet a request that carries an Origin is still
    // refused, since no origin equals an empty host.
    const bool refused = (!host.empty() && !hostAllowed(host, machineNames)) ||
                         (r.headers.has("Origin") && !originAllowed(r.headers.get("Origin"), host)) ||
                         text::asciiLower(text::trimSpace(r.headers.get("Sec-Fetch-Site"))) == "cross-site";
    if (refused) {
      writeError(w, "Acesso negado", 403);
      return;
    }
    next(w, r);
  };
}

}  // namespace tovira::http
