#pragma once

// Rules of the Windows platform layer that need no Windows call: built on
// every platform, so that they are unit-tested everywhere; the Windows layer
// (*_windows.cpp) feeds them with what the system answers.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/places.h"

namespace tovira::platform {

// ---- Child processes ----

// The command line CreateProcessW takes for `argv`, built so that the
// program's C runtime (CommandLineToArgvW's rules) reads back exactly
// `argv`: an argument without blanks, tabs or quotes stays as it is (an
// empty one becomes ""); any other is put in quotes, each quote inside is
// preceded by a backslash, and backslashes are doubled where they come
// before a quote, the closing one included.
std::string windowsCommandLine(const std::vector<std::string>& argv);

// ---- LAN address ----

// One IPv4 address of one network adapter, as the adapter list gives it.
struct AdapterAddress {
  std::string adapterName;  // the friendly name ("Wi-Fi", "vEthernet (WSL)")
  std::string description;  // the driver's description
  std::string address;      // dotted-decimal IPv4
  bool up = false;
  bool loopback = false;
  bool hasGateway = false;  // the adapter has a default gateway
  bool tunnel = false;      // a tunnel or PPP adapter (VPNs)
};

// Adapters that do not lead to the home network: Hyper-V and WSL switches,
// VirtualBox and VMware host-only adapters, Docker, VPN clients.
bool isVirtualAdapter(const AdapterAddress& adapter);

// The LAN address among the adapters' addresses: the first address with a
// private prefix ("192.168.", "10.", "172.") of an adapter that is up, is
// no virtual one and has a default gateway; else the first such address of
// an adapter that is up and no virtual one; else the first such address of
// any adapter, in the system's order; else "127.0.0.1".
std::string chooseAdapterAddress(const std::vector<AdapterAddress>& adapters);

// ---- Places ----

// The Windows calls that the places of the computer root make, so that
// tests can stand in for them. Each is the plain call with its result.
struct WindowsPlacesApi {
  // GetLogicalDrives.
  std::function<std::uint32_t()> logicalDrives;
  // GetDriveTypeW of a root such as "C:\".
  std::function<unsigned(const std::string& root)> driveType;
  // GetVolumeInformationW's label of a root; false when the call fails.
  std::function<bool(const std::string& root, std::string& label)> volumeLabel;
  // WNetOpenEnumW(scope, RESOURCETYPE_DISK, 0, null): 0 and a handle on
  // success.
  std::function<unsigned long(unsigned scope, void*& handle)> openEnum;
  // WNetEnumResourceW(handle, &count, buffer, &size).
  std::function<unsigned long(void* handle, std::uint32_t& count, void* buffer, std::uint32_t& size)> enumResource;
  // WNetCloseEnum.
  std::function<void(void* handle)> closeEnum;
  // How long a drive may take to tell its volume label before the type's
  // label stands in for it (an empty card reader, a dead network drive).
  int labelTimeoutMs = 2000;
};

// The name of a drive type (GetDriveTypeW's result), "" for the types that
// are not listed.
std::string driveKind(unsigned driveType);
// The drive letters, in letter order A to Z, with the kinds and labels the
// API gives.
std::vector<Place> windowsDrives(const WindowsPlacesApi& api);
// Connected, then remembered network disk resources, without repeats.
std::vector<Place> windowsNetworkPlaces(const WindowsPlacesApi& api);
// The entries of one scope (1 connected, 3 remembered). The buffer starts at
// 64 KiB and grows on every ERROR_MORE_DATA, to at most 16 MiB; past that
// the scope ends with the entries gathered so far.
std::vector<Place> windowsNetResources(const WindowsPlacesApi& api, unsigned scope);

// UTF-16 text up to its NUL or 512 units, to UTF-8 (an unpaired surrogate
// becomes U+FFFD).
std::string utf16Text(const char16_t* text);

// The size of one NETRESOURCEW record of the 64-bit API, and where its local
// and remote names sit.
inline constexpr std::size_t kNetResourceSize = 48;
inline constexpr std::size_t kNetResourceLocalName = 16;
inline constexpr std::size_t kNetResourceRemoteName = 24;

}  // namespace tovira::platform
