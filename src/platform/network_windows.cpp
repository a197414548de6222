/*
 * Reads the Windows adapter table and derives interface addresses, the LAN address and the
 * machine's names from it. adapterList fetches the table into one byte buffer, eachAdapter walks
 * the linked records inside it, and the visitors copy out what they need as narrow strings while
 * that buffer lives. The final choices are left to chooseAdapterAddress and machineNamesFrom.
 * Winsock has to be started before the resolver is asked, which machineNames takes care of.
 */
#include "platform/network.h"

#include <sys/socket.h>

#include <windows.h>

#include <iphlpapi.h>

#include <vector>

#include "platform/win32/text.h"
#include "platform/windows_rules.h"

namespace tovira::platform {
namespace {

void startWinsock() {
  // A static's initialiser runs once even when several threads arrive together, so repeated calls
  // do not start Winsock again.
  static const bool started = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  (void)started;
}

// The adapter list with its unicast, gateway and DNS details; empty when it
// cannot be read.
std::vector<unsigned char> adapterList(ULONG family) {
  ULONG size = 16 * 1024;
  std::vector<unsigned char> buffer;
  // On overflow the call stores the needed size in `size`, and the next pass allocates that much.
  // Adapters can appear between two passes and raise the need again, hence several tries with an
  // upper limit.
  for (int attempt = 0; attempt < 4; ++attempt) {
    buffer.assign(size, 0);
    const ULONG rc = ::GetAdaptersAddresses(family, GAA_FLAG_INCLUDE_GATEWAYS | GAA_FLAG_SKIP_MULTICAST, nullptr,
                                            reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
    // The records point at each other inside this buffer. Returning the vector keeps its heap
    // block in place, so the pointers stay valid; a copy of the vector would still point into the
    // original.
    if (rc == ERROR_SUCCESS) return buffer;
    // A larger buffer would not cure other errors, so they end in an empty list.
    if (rc != ERROR_BUFFER_OVERFLOW) break;
  }
  return {};
}

// The visitor must not keep pointers into the records. Callers here pass adapterList's result as a
// temporary, which lasts until the whole walk is done.
template <class F>
void eachAdapter(const std::vector<unsigned char>& list, F&& visit) {
  // An empty list has no first record to read.
  if (list.empty()) return;
  for (auto* adapter = reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(list.data()); adapter != nullptr;
       adapter = adapter->Next) {
    visit(*adapter);
  }
}

std::string addressText(const SOCKADDR* address) {
  // Zeroed, so another address family or a failed conversion gives "", which callers take as no
  // address.
  char text[INET6_ADDRSTRLEN] = {};
  if (address->sa_family == AF_INET) {
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof text);
  } else if (address->sa_family == AF_INET6) {
    ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text, sizeof text);
  }
  return text;
}

bool hasDefaultGateway(const IP_ADAPTER_ADDRESSES& adapter) {
  for (auto* gateway = adapter.FirstGatewayAddress; gateway != nullptr; gateway = gateway->Next) {
    const std::string text = addressText(gateway->Address.lpSockaddr);
    // An all-zero address names no router, so it does not count as a gateway.
    if (!text.empty() && text != "0.0.0.0" && text != "::") return true;
  }
  return false;
}

// Turns a null pointer into "" before narrow would have to read it.
std::string wideText(const wchar_t* text) { return text != nullptr ? win32::narrow(text) : std::string(); }

}  // namespace

std::vector<InterfaceAddress> listInterfaceAddresses() {
  std::vector<InterfaceAddress> result;
  eachAdapter(adapterList(AF_UNSPEC), [&](const IP_ADAPTER_ADDRESSES& adapter) {
    for (auto* unicast = adapter.FirstUnicastAddress; unicast != nullptr; unicast = unicast->Next) {
      InterfaceAddress item;
      item.interfaceName = wideText(adapter.FriendlyName);
      item.interfaceUp = adapter.OperStatus == IfOperStatusUp;
      item.interfaceLoopback = adapter.IfType == IF_TYPE_SOFTWARE_LOOPBACK;
      item.address = addressText(unicast->Address.lpSockaddr);
      if (item.address.empty()) continue;
      item.isIPv4 = unicast->Address.lpSockaddr->sa_family == AF_INET;
      // Needs isIPv4 set first. Any 127.x.x.x address is loopback, while IPv6 has just ::1, in the
      // short form inet_ntop writes.
      item.isLoopback = item.isIPv4 ? item.address.starts_with("127.") : item.address == "::1";
      result.push_back(std::move(item));
    }
  });
  return result;
}

// The address of the adapter that leads to the home network: one with a
// default gateway, not a virtual switch or VPN, which on many PCs come
// first in the list.
std::string getLocalIP() {
  // One entry per address, not per adapter: the adapter's names and flags are repeated in each,
  // because chooseAdapterAddress gets a flat list. Asking for AF_INET keeps IPv6 out of it.
  std::vector<AdapterAddress> adapters;
  eachAdapter(adapterList(AF_INET), [&](const IP_ADAPTER_ADDRESSES& adapter) {
    for (auto* unicast = adapter.FirstUnicastAddress; unicast != nullptr; unicast = unicast->Next) {
      AdapterAddress item;
      item.adapterName = wideText(adapter.FriendlyName);
      item.description = wideText(adapter.Description);
      item.address = addressText(unicast->Address.lpSockaddr);
      item.up = adapter.OperStatus == IfOperStatusUp;
      item.loopback = adapter.IfType == IF_TYPE_SOFTWARE_LOOPBACK;
      // PPP links are marked as tunnels too, since VPN connections can appear under that type.
      item.tunnel = adapter.IfType == IF_TYPE_TUNNEL || adapter.IfType == IF_TYPE_PPP;
      item.hasGateway = hasDefaultGateway(adapter);
      if (!item.address.empty()) adapters.push_back(std::move(item));
    }
  });
  return chooseAdapterAddress(adapters);
}

std::string hostName() {
  wchar_t name[256] = {};
  DWORD size = 256;
  if (!::GetComputerNameExW(ComputerNameDnsHostname, name, &size)) return {};
  // On success `size` is the length without the terminator, so the string takes exactly the name
  // and none of the zeros after it.
  return win32::narrow(std::wstring(name, size));
}

std::vector<std::string> machineNames() {
  // Must come before getaddrinfo, which fails until Winsock has been started.
  startWinsock();
  const std::string host = hostName();
  // Stays empty when the resolver fails or gives no name; machineNamesFrom skips it then.
  std::string canonical;
  if (!host.empty()) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_CANONNAME;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) == 0 && found != nullptr) {
      if (found->ai_canonname != nullptr) canonical = found->ai_canonname;
      ::freeaddrinfo(found);
    }
  }
  // The machine's own domain, then each adapter's DNS suffix.
  std::vector<std::string> domains;
  wchar_t domain[256] = {};
  DWORD size = 256;
  // A machine without a DNS domain can succeed with length 0, hence the second test.
  if (::GetComputerNameExW(ComputerNameDnsDomain, domain, &size) && size > 0) {
    domains.push_back(win32::narrow(std::wstring(domain, size)));
  }
  eachAdapter(adapterList(AF_UNSPEC), [&](const IP_ADAPTER_ADDRESSES& adapter) {
    const std::string suffix = wideText(adapter.DnsSuffix);
    // Several adapters may share a suffix; the repeated names are dropped in machineNamesFrom.
    if (!suffix.empty()) domains.push_back(suffix);
  });
  // Host "PC" with domains "corp.example" and "lan" and no canonical name gives pc, pc.local,
  // pc.corp.example and pc.lan.
  return machineNamesFrom(host, canonical, domains);
}

}  // namespace tovira::platform
