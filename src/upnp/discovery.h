#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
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

// Bounds that keep one host on the network from making discovery grow
// without end (a peer may answer every search with thousands of distinct
// descriptions, each endless).

// Descriptions fetched at once, over all scans.
inline constexpr std::size_t kMaxFetchWorkers = 4;
// Of those, at once from one host, so that a host whose descriptions never
// finish cannot hold every worker.
inline constexpr std::size_t kMaxFetchesPerHost = 2;
// Description URLs one scan fetches; further answers are ignored.
inline constexpr std::size_t kMaxLocationsPerScan = 64;
// Of those, from one host.
inline constexpr std::size_t kMaxLocationsPerHost = 16;
// Descriptions waiting for a worker, over all scans.
inline constexpr std::size_t kMaxPendingFetches = kMaxLocationsPerScan;
// The most of a description read; a longer one is not a renderer's.
inline constexpr std::size_t kMaxDescriptionBytes = std::size_t{64} * 1024;
// Devices in the registry, and from one host (its oldest makes room for a
// new one).
inline constexpr std::size_t kMaxDevices = 256;
inline constexpr std::size_t kMaxDevicesPerHost = 16;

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
    // Registry bounds.
    std::size_t maxDevices = kMaxDevices;
    std::size_t maxDevicesPerHost = kMaxDevicesPerHost;
  };

  Discovery() : Discovery(Options{}) {}
  explicit Discovery(Options options) : options_(std::move(options)) {}
  // Stops the description fetches still under way and joins them; those
  // still waiting are dropped.
  ~Discovery() = default;
  Discovery(const Discovery&) = delete;
  Discovery& operator=(const Discovery&) = delete;

  // Searches, listens for `timeout` after the last request on each socket,
  // gives fetches under way up to one more second, and returns every device
  // in the registry (also those found earlier). Descriptions are fetched
  // in the background by at most kMaxFetchWorkers at once, at most
  // kMaxLocationsPerScan per scan and kMaxLocationsPerHost per host. Fails
  // only when the SSDP destination does not resolve. Blocks for about
  // 0.2 s + timeout + 1 s, or until `stop` is requested: the scan then ends
  // at once with the registry as it stands (the fetches it started go on).
  Result<std::vector<DevicePtr>> Scan(std::chrono::milliseconds timeout, const std::stop_token& stop = {});

  // Every registered device, in no defined order.
  std::vector<DevicePtr> GetAll() const;
  // The device stored under exactly `id`, or nullptr.
  DevicePtr GetByID(const std::string& id) const;
  void ClearDevices();

  // Fetches one description (at most kMaxDescriptionBytes of it) and stores
  // the device when it is a renderer; runs on the caller's thread. Failures
  // are logged, never returned.
  void fetchDeviceInfo(const std::string& location, const std::stop_token& stop = {});

 private:
  struct ScanState;
  struct PendingFetch {
    std::string location;
    std::string host;
    std::shared_ptr<ScanState> scan;
  };
  struct Entry {
    DevicePtr device;
    std::uint64_t stored = 0;  // order of storing, for making room
  };

  void listen(SSDPSocket socket, const UDPAddress& destination, std::chrono::milliseconds timeout,
              const std::shared_ptr<ScanState>& scan, const std::stop_token& stop, int wakeFd);
  // Whether this scan takes one more description from `host`; logs the
  // first refusal of each kind.
  static bool admit(ScanState& scan, const std::string& location, const std::string& host);
  void startFetch(std::string location, std::string host, const std::shared_ptr<ScanState>& scan);
  void runFetches(const std::stop_token& stop);
  void store(const DevicePtr& record);

  const Options options_;

  mutable std::shared_mutex mu_;  // guards devices_, stored_ and registryFullLogged_
  std::unordered_map<std::string, Entry> devices_;
  std::uint64_t stored_ = 0;
  bool registryFullLogged_ = false;

  std::mutex queueMu_;  // guards the fields below
  std::deque<PendingFetch> pending_;
  std::map<std::string, std::size_t> fetchingFrom_;  // host -> fetches running
  std::size_t workers_ = 0;
  bool queueFullLogged_ = false;

  // The fetch workers, which may outlive the scan that queued their work.
  // Last, so they are stopped and joined before the queue and the registry
  // go.
  TaskGroup fetches_;
};

std::unique_ptr<Discovery> NewDiscovery();

}  // namespace tovira::upnp
