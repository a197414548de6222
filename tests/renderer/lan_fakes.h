#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "http/server.h"

// Stand-ins for devices on a namespace LAN: an HTTP host that serves
// description documents, and an SSDP responder whose answers a test scripts.
// Their sockets are made inside the given namespace; the threads that serve
// them may run anywhere.
namespace tovira::testing {

class LanHTTPHost {
 public:
  // Serves `documents` (path -> body) on `ip` in namespace `ns`; other paths
  // get 404.
  LanHTTPHost(const std::string& ns, const std::string& ip, std::map<std::string, std::string> documents);
  ~LanHTTPHost();
  LanHTTPHost(const LanHTTPHost&) = delete;
  LanHTTPHost& operator=(const LanHTTPHost&) = delete;

  const std::string& error() const { return error_; }
  // "http://<ip>:<port>"
  std::string baseURL() const;
  // The paths requested so far, in order.
  std::vector<std::string> requests() const;

 private:
  std::string ip_;
  int port_ = 0;
  std::map<std::string, std::string> documents_;
  mutable std::mutex mu_;
  std::vector<std::string> requests_;
  http::Server server_;
  std::thread thread_;
  std::string error_;
};

// A hostile host: every request gets a 200 whose XML body never ends (no
// length, never closed), written as fast as the reader takes it; or, when
// silent, no answer at all while the connection is held open. One thread
// and non-blocking sockets, so thousands of connections cost it little.
class EndlessHTTPHost {
 public:
  enum class Mode { kEndless, kSilent };
  EndlessHTTPHost(const std::string& ns, const std::string& ip, Mode mode = Mode::kEndless);
  ~EndlessHTTPHost();
  EndlessHTTPHost(const EndlessHTTPHost&) = delete;
  EndlessHTTPHost& operator=(const EndlessHTTPHost&) = delete;

  const std::string& error() const { return error_; }
  // "http://<ip>:<port>"
  std::string baseURL() const;
  // Connections accepted so far, and body bytes written to them.
  std::size_t accepted() const { return accepted_; }
  std::uint64_t bytesSent() const { return bytesSent_; }

 private:
  void loop();

  std::string ip_;
  Mode mode_;
  int port_ = 0;
  int listenFd_ = -1;
  int wake_[2] = {-1, -1};
  std::atomic<std::size_t> accepted_{0};
  std::atomic<std::uint64_t> bytesSent_{0};
  std::thread thread_;
  std::string error_;
};

class SSDPResponder {
 public:
  struct Reply {
    std::string fromIP;  // one of the addresses given to the constructor
    std::string datagram;
  };
  // What to send back for an M-SEARCH with this search target.
  using Script = std::function<std::vector<Reply>(const std::string& searchTarget)>;
  struct Received {
    std::string text;
    std::string sourceIP;
  };

  // Listens on 239.255.255.250:1900 in `ns`, joined on `ips[0]`; replies go
  // out from a socket bound to the address the script names.
  SSDPResponder(const std::string& ns, const std::vector<std::string>& ips, Script script);
  ~SSDPResponder();
  SSDPResponder(const SSDPResponder&) = delete;
  SSDPResponder& operator=(const SSDPResponder&) = delete;

  const std::string& error() const { return error_; }
  std::vector<Received> received() const;

 private:
  void loop();

  Script script_;
  int listenFd_ = -1;
  std::map<std::string, int> replyFds_;
  int wake_[2] = {-1, -1};
  mutable std::mutex mu_;
  std::vector<Received> received_;
  std::thread thread_;
  std::string error_;
};

// A libupnp-style answer carrying `location` (header spelled as given).
std::string ssdpAnswer(const std::string& searchTarget, const std::string& location,
                       const std::string& header = "LOCATION: ");

}  // namespace tovira::testing
