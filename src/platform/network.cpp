#include "platform/network.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <unistd.h>
#include <cstring>
#include <string_view>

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
  in_addr v4{};
  std::memcpy(&v4, address.s6_addr + 12, sizeof v4);
  return v4;
}

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

}  // namespace

std::vector<InterfaceAddress> listInterfaceAddresses() {
  std::vector<InterfaceAddress> result;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return result;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr) continue;
    InterfaceAddress item;
    item.interfaceName = entry->ifa_name != nullptr ? entry->ifa_name : "";
    item.interfaceUp = (entry->ifa_flags & IFF_UP) != 0;
    item.interfaceLoopback = (entry->ifa_flags & IFF_LOOPBACK) != 0;
    if (entry->ifa_addr->sa_family == AF_INET) {
      const auto* v4 = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
      item.address = ipv4Text(v4->sin_addr);
      item.isIPv4 = true;
      item.isLoopback = isIPv4Loopback(v4->sin_addr);
    } else if (entry->ifa_addr->sa_family == AF_INET6) {
      const auto* v6 = reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr);
      if (IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr)) {
        const in_addr v4 = mappedIPv4(v6->sin6_addr);
        item.address = ipv4Text(v4);
        item.isIPv4 = true;
        item.isLoopback = isIPv4Loopback(v4);
      } else {
        char text[INET6_ADDRSTRLEN];
        if (::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text) == nullptr) continue;
        item.address = text;
        item.isLoopback = IN6_IS_ADDR_LOOPBACK(&v6->sin6_addr);
      }
    } else {
      continue;  // link-layer and other families carry no IP address
    }
    if (item.address.empty()) continue;
    result.push_back(std::move(item));
  }
  ::freeifaddrs(list);
  return result;
}

std::string chooseLocalIP(const std::vector<InterfaceAddress>& addresses) {
  for (const InterfaceAddress& entry : addresses) {
    if (entry.isLoopback) continue;
    // Judged from the text itself, so an IPv4-mapped IPv6 text counts as the
    // IPv4 address it carries.
    in_addr v4{};
    in6_addr v6{};
    if (::inet_pton(AF_INET, entry.address.c_str(), &v4) == 1) {
    } else if (::inet_pton(AF_INET6, entry.address.c_str(), &v6) == 1 && IN6_IS_ADDR_V4MAPPED(&v6)) {
      v4 = mappedIPv4(v6);
    } else {
      continue;
    }
    if (isIPv4Loopback(v4)) continue;
    const std::string text = ipv4Text(v4);
    if (startsWith(text, "192.168.") || startsWith(text, "10.") || startsWith(text, "172.")) return text;
  }
  return "127.0.0.1";
}

std::string getLocalIP() { return chooseLocalIP(listInterfaceAddresses()); }

std::string hostName() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

}  // namespace tovira::platform
