#include "upnp/discovery.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include <boost/url/parse.hpp>

#include "core/log.h"
#include "http/client.h"
#include "platform/network.h"
#include "platform/unique_fd.h"
#include "upnp/description.h"
#include "upnp/ssdp_socket.h"

namespace tovira::upnp {

using namespace std::chrono_literals;

namespace {

constexpr auto kSendPause = 20ms;
// How long a scan waits, at most, for the description fetches it started.
constexpr auto kFetchSettle = 1s;

}  // namespace

// What one scan shares between its listeners and the fetches they start.
struct Discovery::ScanState {
  std::mutex mu;
  std::set<std::string> seen;     // description URLs already handed to a fetch
  std::set<std::string> refused;  // "url from ip" pairs already reported
  int fetching = 0;
  std::condition_variable_any fetched;
};

std::vector<std::string> getLocalIPv4Addrs() {
  std::vector<std::string> out;
  for (const platform::InterfaceAddress& entry : platform::listInterfaceAddresses()) {
    if (!entry.interfaceUp || entry.interfaceLoopback || !entry.isIPv4) continue;
    out.push_back(entry.address);
    log::console("[UPnP] Using network interface: {} ({})\n", entry.interfaceName, entry.address);
  }
  return out;
}

Result<std::vector<DevicePtr>> Discovery::Scan(std::chrono::milliseconds timeout, const std::stop_token& stop) {
  auto destination = resolveUDPAddress(options_.ssdpHost, options_.ssdpPort);
  if (!destination) return destination.error();

  std::vector<std::string> addresses = getLocalIPv4Addrs();
  if (addresses.empty()) addresses.push_back("0.0.0.0");

  // A stop wakes every listener at once: an eventfd stays readable once
  // written, whoever polls it.
  const platform::UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  const std::stop_callback wakeListeners(stop, [&wake] {
    const std::uint64_t one = 1;
    (void)!::write(wake.get(), &one, sizeof one);
  });

  auto scan = std::make_shared<ScanState>();
  std::vector<std::thread> listeners;
  for (const std::string& address : addresses) {
    auto local = resolveUDPAddress(address, 0);
    if (!local) continue;
    auto socket = SSDPSocket::open(*local);
    if (!socket) continue;
    listeners.emplace_back([this, s = std::move(*socket), d = *destination, timeout, scan, &stop, &wake]() mutable {
      listen(std::move(s), d, timeout, scan, stop, wake.get());
    });
  }
  for (std::thread& listener : listeners) listener.join();

  {
    std::unique_lock lock(scan->mu);
    scan->fetched.wait_for(lock, stop, kFetchSettle, [&] { return scan->fetching == 0; });
  }
  return GetAll();
}

void Discovery::listen(SSDPSocket socket, const UDPAddress& destination, std::chrono::milliseconds timeout,
                       const std::shared_ptr<ScanState>& scan, const std::stop_token& stop, int wakeFd) {
  for (std::string_view target : kSearchTargets) {
    const std::string request = buildMSearch(target);
    for (int i = 0; i < 2; ++i) {
      (void)socket.sendTo(destination, request);
      if (!sleepFor(stop, kSendPause)) return;
    }
  }
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (auto datagram = socket.receive(deadline, wakeFd)) {
    std::string location = extractHeader(datagram->text, "LOCATION");
    if (location.empty()) continue;
    if (!locationAllowed(location, datagram->sourceIP)) {
      std::lock_guard lock(scan->mu);
      if (scan->refused.insert(location + " from " + datagram->sourceIP).second) {
        log::console("[UPnP] Ignoring LOCATION {} from {}: not an http URL on the answering host\n", location,
                     datagram->sourceIP);
      }
      continue;
    }
    {
      std::lock_guard lock(scan->mu);
      if (!scan->seen.insert(location).second) continue;
    }
    log::console("[UPnP] Device responded: {}\n", location);
    startFetch(std::move(location), scan);
  }
}

void Discovery::startFetch(std::string location, const std::shared_ptr<ScanState>& scan) {
  auto fetched = [scan] {
    {
      std::lock_guard lock(scan->mu);
      --scan->fetching;
    }
    scan->fetched.notify_all();
  };
  {
    std::lock_guard lock(scan->mu);
    ++scan->fetching;
  }
  const bool started = fetches_.start([this, location = std::move(location), fetched](const std::stop_token& stop) {
    fetchDeviceInfo(location, stop);
    fetched();
  });
  if (!started) fetched();
}

void Discovery::fetchDeviceInfo(const std::string& location, const std::stop_token& stop) {
  http::ClientRequest request;
  request.url = location;
  request.timeout = options_.fetchTimeout;
  request.stop = stop;
  // The location was checked against the answering host; a redirect must
  // not lead elsewhere.
  request.followRedirects = false;
  auto response = http::fetch(request);
  if (!response) {
    log::console("[UPnP] Failed to fetch device XML from {}: {}\n", location, response.error().message);
    return;
  }
  auto xml = parseDeviceXML(response->body);
  if (!xml) {
    log::console("[UPnP] Failed to parse device XML from {}: {}\n", location, xml.error().message);
    return;
  }
  if (!boost::urls::parse_uri(location)) return;
  std::optional<models::Device> device = buildDevice(location, *xml);
  if (!device) {
    log::console("[UPnP] Device lacks AVTransport service (not a media renderer): {} - {}\n", xml->friendlyName,
                 xml->deviceType);
    return;
  }
  auto record = std::make_shared<const models::Device>(std::move(*device));
  {
    std::unique_lock lock(mu_);
    devices_[record->ID] = record;
  }
  log::console("[UPnP] ✅ Smart TV discovered: {} ({}) @ {}\n", record->FriendlyName, record->DeviceType, record->IP);
}

std::vector<DevicePtr> Discovery::GetAll() const {
  std::shared_lock lock(mu_);
  std::vector<DevicePtr> out;
  out.reserve(devices_.size());
  for (const auto& [id, device] : devices_) out.push_back(device);
  return out;
}

DevicePtr Discovery::GetByID(const std::string& id) const {
  std::shared_lock lock(mu_);
  auto it = devices_.find(id);
  return it == devices_.end() ? nullptr : it->second;
}

void Discovery::ClearDevices() {
  std::unique_lock lock(mu_);
  devices_.clear();
}

std::unique_ptr<Discovery> NewDiscovery() { return std::make_unique<Discovery>(); }

}  // namespace tovira::upnp
