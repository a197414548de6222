#pragma once

#include <chrono>
#include <memory>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/result.h"
#include "core/task_group.h"
#include "models/device.h"
#include "upnp/ssdp.h"

namespace tovira::upnp {

class SSDPSocket;
struct UDPAddress;

using DevicePtr = std::shared_ptr<const models::Device>;

// The local IPv4 addresses to search from: every address of every interface
// that is up and not a loopback, in the system's order.
std::vector<std::string> getLocalIPv4Addrs();

// Finds media renderers with SSDP and keeps them in a registry keyed by
// device ID. A scan sends M-SEARCH requests from one socket per local IPv4
// address and fetches each answering description in the background; a
// device whose description offers AVTransport is stored. Records are never
// changed once stored, so callers keep them as long as they like.
class Discovery {
 public:
  struct Options {
    // Limit of one description fetch (connect, headers and body).
    std::chrono::milliseconds fetchTimeout{5000};
    // Where M-SEARCH requests are sent.
    std::string ssdpHost{kSSDPHost};
    int ssdpPort = kSSDPPort;
  };

  Discovery() : Discovery(Options{}) {}
  explicit Discovery(Options options) : options_(std::move(options)) {}
  // Stops the description fetches still under way and joins them.
  ~Discovery() = default;
  Discovery(const Discovery&) = delete;
  Discovery& operator=(const Discovery&) = delete;

  // Searches, listens for `timeout` after the last request on each socket,
  // gives fetches under way up to one more second, and returns every device
  // in the registry (also those found earlier). Fails only when the SSDP
  // destination does not resolve. Blocks for about 0.2 s + timeout + 1 s,
  // or until `stop` is requested: the scan then ends at once with the
  // registry as it stands (the fetches it started go on).
  Result<std::vector<DevicePtr>> Scan(std::chrono::milliseconds timeout, const std::stop_token& stop = {});

  // Every registered device, in no defined order.
  std::vector<DevicePtr> GetAll() const;
  // The device stored under exactly `id`, or nullptr.
  DevicePtr GetByID(const std::string& id) const;
  void ClearDevices();

  // Fetches one description and stores the device when it is a renderer;
  // runs on the caller's thread. Failures are logged, never returned.
  void fetchDeviceInfo(const std::string& location, const std::stop_token& stop = {});

 private:
  struct ScanState;

  void listen(SSDPSocket socket, const UDPAddress& destination, std::chrono::milliseconds timeout,
              const std::shared_ptr<ScanState>& scan, const std::stop_token& stop, int wakeFd);
  void startFetch(std::string location, const std::shared_ptr<ScanState>& scan);

  const Options options_;

  mutable std::shared_mutex mu_;  // guards devices_
  std::unordered_map<std::string, DevicePtr> devices_;

  // Description fetches, which may outlive the scan that started them. Last,
  // so they are stopped and joined before the registry goes.
  TaskGroup fetches_;
};

std::unique_ptr<Discovery> NewDiscovery();

}  // namespace tovira::upnp
