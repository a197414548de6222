/*
 * Asks the system for interface addresses, host name, canonical name and search domains, and
 * passes them to chooseLocalIP and machineNamesFrom, which do the choosing. A failed query gives
 * an empty list or string instead of an error, so callers carry on with what is left. Nothing is
 * cached between calls.
 */
#include "platform/network.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <resolv.h>
#include <unistd.h>

#include <cstring>

namespace tovira::platform {
namespace {

std::string ipv4Text(const in_addr& address) {
  char text[INET_ADDRSTRLEN];
  if (::inet_ntop(AF_INET, &address, text, sizeof text) == nullptr) return {};
  return text;
}

bool isIPv4Loopback(const in_addr& address) { return (ntohl(address.s_addr) >> 24) == 127; }

in_addr mappedIPv4(const in6_addr& address) {
  in_addr v4{};
  std::memcpy(&v4, address.s6_addr + 12, sizeof v4);
  return v4;
}

// The resolver's canonical name for `host`, "" when it has none.
std::string canonicalName(const std::string& host) {
  if (host.empty()) return {};
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Naming one socket type keeps the resolver from listing the same address once per type.
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_CANONNAME;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return {};
  // The canonical name is set on the first entry of the result. It is copied here because
  // freeaddrinfo releases it.
  std::string name = found->ai_canonname != nullptr ? found->ai_canonname : "";
  ::freeaddrinfo(found);
  return name;
}

// The search domains of the resolver's configuration (resolv.conf's
// "search" or "domain", or LOCALDOMAIN).
std::vector<std::string> searchDomains() {
  std::vector<std::string> domains;
  // A private resolver state, zeroed before res_ninit, leaves the process's shared one untouched.
  struct __res_state state {};
  if (::res_ninit(&state) != 0) return domains;
  // The used part of this fixed array ends at a null pointer. The names belong to the state, so
  // they are copied before it is closed.
  for (const char* domain : state.dnsrch) {
    if (domain == nullptr) break;
    domains.emplace_back(domain);
  }
  ::res_nclose(&state);
  return domains;
}

}  // namespace

std::vector<InterfaceAddress> listInterfaceAddresses() {
  std::vector<InterfaceAddress> result;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return result;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    // getifaddrs may list an interface that has no address; its family cannot be read.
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
    // ipv4Text returns "" when the conversion fails; such an entry is dropped.
    if (item.address.empty()) continue;
    result.push_back(std::move(item));
  }
  ::freeifaddrs(list);
  return result;
}

// The system's listing order decides when several LAN addresses qualify.
std::string getLocalIP() { return chooseLocalIP(listInterfaceAddresses()); }
std::string hostName() {
  char name[256] = {};
  // The array is zeroed and its last byte withheld, so the name stays terminated even if a long
  // one is cut off.
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

std::vector<std::string> machineNames() {
  const std::string host = hostName();
  // With no host name the result is empty: canonicalName returns "" without asking the resolver,
  // and the domains are skipped for lack of a label.
  return machineNamesFrom(host, canonicalName(host), searchDomains());
}

}  // namespace tovira::platform
