#pragma once

#include <netinet/in.h>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/result.h"
#include "platform/unique_fd.h"

namespace tovira::upnp {

// An IPv4 UDP address.
struct UDPAddress {
  sockaddr_in address{};
};

// An IPv4 address text and a port as a UDP address; host names are refused.
Result<UDPAddress> resolveUDPAddress(const std::string& host, int port);

struct Datagram {
  std::string text;
  std::string sourceIP;  // dotted-decimal address it came from
};

// One IPv4 UDP socket for M-SEARCH requests and their unicast answers. No
// multicast option is set: no group is joined, TTL and outgoing interface
// stay the system's defaults.
class SSDPSocket {
 public:
  // Bound to `local` with a port the system chooses, else to the wildcard
  // address.
  static Result<SSDPSocket> open(const UDPAddress& local);

  // Errors are the caller's to ignore.
  Status sendTo(const UDPAddress& destination, std::string_view data) const;

  // The next datagram (at most 4096 bytes) arriving before `deadline`;
  // nothing at the deadline, when reading fails, or as soon as `wakeFd`
  // (when not -1) becomes readable.
  std::optional<Datagram> receive(std::chrono::steady_clock::time_point deadline, int wakeFd = -1) const;

 private:
  explicit SSDPSocket(platform::UniqueFd fd) : fd_(std::move(fd)) {}
  platform::UniqueFd fd_;
};

}  // namespace tovira::upnp
