/*
 * Decides which address and which names stand for this machine, working from lists handed in by
 * the caller. Addresses are compared as 16 bytes, with IPv4 in its mapped form, so different
 * spellings of one address match. The system is queried in one place, the isOwnAddress form
 * without a list, which lists the interfaces anew on each call.
 */
#include "platform/network.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>
#include <string_view>

#include "core/text.h"

namespace tovira::platform {
namespace {

std::string ipv4Text(const in_addr& address) {
  char text[INET_ADDRSTRLEN];
  if (::inet_ntop(AF_INET, &address, text, sizeof text) == nullptr) return {};
  return text;
}

bool isIPv4Loopback(const in_addr& address) { return (ntohl(address.s_addr) >> 24) == 127; }

// The 4-byte address inside ::ffff:a.b.c.d.
in_addr mappedIPv4(const in6_addr& address) {
  // Callers test IN6_IS_ADDR_V4MAPPED first; for another address this would just be its last four
  // bytes.
  in_addr v4{};
  std::memcpy(&v4, address.s6_addr + 12, sizeof v4);
  return v4;
}

// substr stops at the end of the text, so a text shorter than the prefix compares unequal.
bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// Lower case, without the final dot of a fully qualified name.
std::string normalName(std::string_view name) {
  std::string out = text::asciiLower(name);
  if (!out.empty() && out.back() == '.') out.pop_back();
  return out;
}

// The address `ip` stands for, as 16 bytes (IPv4 in its mapped form).
bool parseAddress(std::string_view ip, in6_addr& out) {
  // inet_pton needs a terminated string, which a string_view does not promise.
  const std::string text(ip);
  in_addr v4{};
  if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) {
    out = in6_addr{};
    out.s6_addr[10] = 0xff;
    out.s6_addr[11] = 0xff;
    std::memcpy(out.s6_addr + 12, &v4, sizeof v4);
    return true;
  }
  return ::inet_pton(AF_INET6, text.c_str(), &out) == 1;
}

}  // namespace

std::string chooseLocalIP(const std::vector<InterfaceAddress>& addresses) {
  for (const InterfaceAddress& entry : addresses) {
    if (entry.isLoopback) continue;
    // Judged from the text itself, so an IPv4-mapped IPv6 text counts as the
    // IPv4 address it carries.
    in_addr v4{};
    in6_addr v6{};
    // Nothing to do in this branch: inet_pton has already filled v4.
    if (::inet_pton(AF_INET, entry.address.c_str(), &v4) == 1) {
    } else if (::inet_pton(AF_INET6, entry.address.c_str(), &v6) == 1 && IN6_IS_ADDR_V4MAPPED(&v6)) {
      v4 = mappedIPv4(v6);
    } else {
      continue;
    }
    // Tested on the parsed bytes too, since isLoopback is false unless the caller set it.
    if (isIPv4Loopback(v4)) continue;
    std::string text = ipv4Text(v4);
    if (startsWith(text, "192.168.") || startsWith(text, "10.") || startsWith(text, "172.")) return text;
  }
  return "127.0.0.1";
}

std::vector<std::string> machineNamesFrom(const std::string& host, const std::string& canonical,
                                          const std::vector<std::string>& domains) {
  // Host "Box.lan" with no canonical name and the domain "home." gives box.lan, box, box.local and
  // box.home, in that order.
  std::vector<std::string> names;
  auto add = [&names](std::string name) {
    if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
  };
  const std::string full = normalName(host);
  // Without a dot, find returns npos and the label is the whole name; add then drops it as a
  // repeat.
  const std::string label = full.substr(0, full.find('.'));
  add(full);
  add(label);
  if (!label.empty()) add(label + ".local");
  add(normalName(canonical));
  for (const std::string& domain : domains) {
    const std::string suffix = normalName(domain);
    if (!label.empty() && !suffix.empty()) add(std::string(label).append(".").append(suffix));
  }
  return names;
}

bool isOwnAddress(std::string_view ip, const std::vector<InterfaceAddress>& addresses) {
  in6_addr wanted{};
  if (!parseAddress(ip, wanted)) return false;
  // Loopback addresses match even when the list is empty.
  if (IN6_IS_ADDR_LOOPBACK(&wanted)) return true;
  if (IN6_IS_ADDR_V4MAPPED(&wanted) && isIPv4Loopback(mappedIPv4(wanted))) return true;
  for (const InterfaceAddress& own : addresses) {
    in6_addr address{};
    if (parseAddress(own.address, address) && std::memcmp(&address, &wanted, sizeof address) == 0) return true;
  }
  return false;
}

bool isOwnAddress(std::string_view ip) { return isOwnAddress(ip, listInterfaceAddresses()); }

}  // namespace tovira::platform
