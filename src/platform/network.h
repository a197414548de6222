#pragma once

#include <string>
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

}  // namespace tovira::platform
