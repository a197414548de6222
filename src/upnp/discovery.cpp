#include "upnp/discovery.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <map>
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
#include "upnp/protocol_info.h"
#include "upnp/ssdp_socket.h"

namespace tovira::upnp {

using namespace std::chrono_literals;

namespace {

constexpr auto kSendPause = 20ms;
// How long a scan waits, at most, for the description fetches it started.
constexpr auto kFetchSettle = 1s;

// What the renderer plays, kept with its record; a renderer that does not
// say plays everything, as before.
void readSinkProtocols(models::Device& device, const ControlURLs& urls, std::chrono::milliseconds timeout,
                       const std::stop_token& stop) {
  if (urls.connectionManager.empty()) return;
  auto mimeTypes = fetchSinkMimeTypes(urls.connectionManager, urls.connectionManagerType, timeout, stop);
  // No answer, or an empty list, says nothing about the renderer.
  if (!mimeTypes || mimeTypes->empty()) return;
  device.SinkMimeTypesKnown = true;
  device.SinkMimeTypes = std::move(*mimeTypes);
}

}  // namespace

// What one scan shares between its listeners and the fetches they start.
// Everything in it is bounded, whatever the network sends.
struct Discovery::ScanState {
  std::mutex mu;
  std::set<std::string> seen;                   // description URLs taken, at most kMaxLocationsPerScan
  std::map<std::string, std::size_t> fromHost;  // host -> URLs taken from it
  bool fullReported = false;
  std::set<std::string> hostsReported;  // hosts that reached their share
  std::set<std::string> refused;        // "url from ip" pairs reported, at most kMaxLocationsPerScan
  bool refusedReported = false;
  int fetching = 0;  // taken URLs whose fetch has not ended
  std::condition_variable_any fetched;

  void fetchEnded() {
    {
      std::lock_guard lock(mu);
      --fetching;
    }
    fetched.notify_all();
  }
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
      std::string pair = location + " from " + datagram->sourceIP;
      if (scan->refused.contains(pair)) continue;
      if (scan->refused.size() >= kMaxLocationsPerScan) {
        if (!std::exchange(scan->refusedReported, true)) {
          log::console("[UPnP] Too many answers naming another host in this scan: the rest are ignored silently\n");
        }
        continue;
      }
      scan->refused.insert(std::move(pair));
      log::console("[UPnP] Ignoring LOCATION {} from {}: not an http URL on the answering host\n", location,
                   datagram->sourceIP);
      continue;
    }
    {
      std::lock_guard lock(scan->mu);
      if (scan->seen.contains(location) || !admit(*scan, location, datagram->sourceIP)) continue;
    }
    log::console("[UPnP] Device responded: {}\n", location);
    startFetch(std::move(location), std::move(datagram->sourceIP), scan);
  }
}

bool Discovery::admit(ScanState& scan, const std::string& location, const std::string& host) {
  if (scan.seen.size() >= kMaxLocationsPerScan) {
    if (!std::exchange(scan.fullReported, true)) {
      log::console(
          "[UPnP] Too many answers in this scan: only the first {} descriptions are fetched, the rest are "
          "ignored\n",
          kMaxLocationsPerScan);
    }
    return false;
  }
  std::size_t& taken = scan.fromHost[host];
  if (taken >= kMaxLocationsPerHost) {
    if (scan.hostsReported.insert(host).second) {
      log::console(
          "[UPnP] Too many answers from {} in this scan: only the first {} of its descriptions are fetched, "
          "the rest are ignored\n",
          host, kMaxLocationsPerHost);
    }
    return false;
  }
  ++taken;
  scan.seen.insert(location);
  return true;
}

void Discovery::startFetch(std::string location, std::string host, const std::shared_ptr<ScanState>& scan) {
  {
    std::lock_guard lock(scan->mu);
    ++scan->fetching;
  }
  bool newWorker = false;
  bool queueFull = false;
  {
    std::lock_guard lock(queueMu_);
    // Scans may follow one another faster than a slow host's descriptions
    // are fetched: what waits stays bounded too.
    queueFull = pending_.size() >= kMaxPendingFetches;
    if (queueFull) {
      if (!std::exchange(queueFullLogged_, true)) {
        log::console(
            "[UPnP] Too many descriptions waiting to be fetched: further answers are ignored until the "
            "queue empties\n");
      }
    } else {
      if (pending_.empty()) queueFullLogged_ = false;
      pending_.push_back(PendingFetch{std::move(location), std::move(host), scan});
      if (workers_ < kMaxFetchWorkers) {
        ++workers_;
        newWorker = true;
      }
    }
  }
  if (queueFull) {
    scan->fetchEnded();
    return;
  }
  if (!newWorker || fetches_.start([this](const std::stop_token& stop) { runFetches(stop); })) return;
  // No thread to be had, or the service is stopping: when no worker is
  // left to take the queue, it is dropped.
  std::deque<PendingFetch> dropped;
  {
    std::lock_guard lock(queueMu_);
    if (--workers_ == 0) dropped.swap(pending_);
  }
  for (PendingFetch& fetch : dropped) fetch.scan->fetchEnded();
}

// One worker: takes the oldest waiting URL whose host has fewer than
// kMaxFetchesPerHost fetches running, until none is left. A URL left waiting
// for its host is taken by the worker that ends that host's fetch.
void Discovery::runFetches(const std::stop_token& stop) {
  while (true) {
    PendingFetch fetch;
    {
      std::lock_guard lock(queueMu_);
      auto next = pending_.end();
      if (!stop.stop_requested()) {
        next = std::find_if(pending_.begin(), pending_.end(), [this](const PendingFetch& p) {
          auto running = fetchingFrom_.find(p.host);
          return running == fetchingFrom_.end() || running->second < kMaxFetchesPerHost;
        });
      }
      if (next == pending_.end()) {
        --workers_;
        return;
      }
      fetch = std::move(*next);
      pending_.erase(next);
      ++fetchingFrom_[fetch.host];
    }
    fetchDeviceInfo(fetch.location, stop);
    {
      std::lock_guard lock(queueMu_);
      auto running = fetchingFrom_.find(fetch.host);
      if (--running->second == 0) fetchingFrom_.erase(running);
    }
    fetch.scan->fetchEnded();
  }
}

void Discovery::fetchDeviceInfo(const std::string& location, const std::stop_token& stop) {
  http::ClientRequest request;
  request.url = location;
  request.timeout = options_.fetchTimeout;
  request.stop = stop;
  // The location was checked against the answering host; a redirect must
  // not lead elsewhere.
  request.followRedirects = false;
  request.maxBodyBytes = kMaxDescriptionBytes;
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
  readSinkProtocols(*device, chooseControlURLs(*xml, location), options_.fetchTimeout, stop);
  store(std::make_shared<const models::Device>(std::move(*device)));
}

void Discovery::store(const DevicePtr& record) {
  {
    std::unique_lock lock(mu_);
    if (!devices_.contains(record->ID)) {
      // A host with its share of devices makes room from its own oldest;
      // only a registry full of other hosts' devices refuses.
      std::size_t fromHost = 0;
      auto oldest = devices_.end();
      for (auto it = devices_.begin(); it != devices_.end(); ++it) {
        if (it->second.device->IP != record->IP) continue;
        ++fromHost;
        if (oldest == devices_.end() || it->second.stored < oldest->second.stored) oldest = it;
      }
      if (fromHost >= options_.maxDevicesPerHost && oldest != devices_.end()) {
        devices_.erase(oldest);
      } else if (devices_.size() >= options_.maxDevices) {
        if (!std::exchange(registryFullLogged_, true)) {
          log::console("[UPnP] Device registry full ({} devices): {} @ {} is not added\n", devices_.size(),
                       record->FriendlyName, record->IP);
        }
        return;
      }
    }
    devices_[record->ID] = Entry{record, ++stored_};
  }
  log::console("[UPnP] ✅ Smart TV discovered: {} ({}) @ {}\n", record->FriendlyName, record->DeviceType, record->IP);
}

std::vector<DevicePtr> Discovery::GetAll() const {
  std::shared_lock lock(mu_);
  std::vector<DevicePtr> out;
  out.reserve(devices_.size());
  for (const auto& [id, entry] : devices_) out.push_back(entry.device);
  return out;
}

DevicePtr Discovery::GetByID(const std::string& id) const {
  std::shared_lock lock(mu_);
  auto it = devices_.find(id);
  return it == devices_.end() ? nullptr : it->second.device;
}

void Discovery::ClearDevices() {
  std::unique_lock lock(mu_);
  devices_.clear();
  registryFullLogged_ = false;
}

std::unique_ptr<Discovery> NewDiscovery() { return std::make_unique<Discovery>(); }

}  // namespace tovira::upnp
