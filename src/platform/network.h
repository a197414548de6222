#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tovira::platform {

struct InterfaceAddress {
  std::string interfaceName;
  std::string address;  // dotted-decimal IPv4 or IPv6 text
  bool isIPv4 = false;
  bool isLoopback = false;
  bool interfaceUp = false;
  bool interfaceLoopback = false;
};

// Every address of every interface, in the order the system lists them.
std::vector<InterfaceAddress> listInterfaceAddresses();

// The LAN address that phones and TVs use: the first non-loopback IPv4
// address beginning with "192.168.", "10." or "172." in the given order,
// else "127.0.0.1".
std::string chooseLocalIP(const std::vector<InterfaceAddress>& addresses);
std::string getLocalIP();

// This machine's host name ("" when unknown).
std::string hostName();

// The names by which this machine may be addressed, lower case, without a
// final dot and without repeats: its host name as set, the host name's
// first label, that label followed by ".local" (multicast DNS), the
// canonical name the resolver gives for the host name, and the first label
// under each search domain of the resolver's configuration. Asks the
// resolver, so it may wait for it.
std::vector<std::string> machineNames();

// The names of `machineNames` for a host name, a canonical name and search
// domains already known.
std::vector<std::string> machineNamesFrom(const std::string& host, const std::string& canonical,
                                          const std::vector<std::string>& searchDomains);

// True when `ip` (IPv4 or IPv6 text, an IPv4-mapped IPv6 address counting as
// its IPv4 address) is one of this machine's own: a loopback address or an
// address of any of its interfaces as listed at this moment.
bool isOwnAddress(std::string_view ip);
// The same against a given list of interface addresses.
bool isOwnAddress(std::string_view ip, const std::vector<InterfaceAddress>& addresses);

}  // namespace tovira::platform
