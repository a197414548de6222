/*
 * Sends and receives SSDP datagrams over one IPv4 UDP socket. An address from resolveUDPAddress
 * serves as the local end in SSDPSocket::open or as the destination in sendTo, and receive then
 * hands out one answer per call until its deadline or a wake-up. The SSDPSocket owns the
 * descriptor.
 */
#include "upnp/ssdp_socket.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

#include "platform/error_text.h"

namespace tovira::upnp {

namespace {

constexpr std::size_t kReceiveBuffer = 4096;

// Failure comes back as an invalid descriptor with the reason left in errno, which open reports
// after its second try.
platform::UniqueFd openBound(const sockaddr_in& address) {
  platform::UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (fd.valid() && ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    const int err = errno;
    fd.reset();
    errno = err;  // the bind's error, not the close's
  }
  return fd;
}

}  // namespace

Result<UDPAddress> resolveUDPAddress(const std::string& host, int port) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  // Addresses only: resolving must never wait for, or send, a name lookup.
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  if (rc != 0 || found == nullptr) {
    return makeError("lookup {}: {}", host, rc != 0 ? ::gai_strerror(rc) : "no address");
  }
  UDPAddress out;
  // AF_INET in the hints makes the result a sockaddr_in, so the copy fits; it has to be taken
  // before the list is freed.
  std::memcpy(&out.address, found->ai_addr, sizeof out.address);
  ::freeaddrinfo(found);
  return out;
}

Result<SSDPSocket> SSDPSocket::open(const UDPAddress& local) {
  platform::UniqueFd fd = openBound(local.address);
  if (!fd.valid()) {
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    fd = openBound(any);
  }
  if (!fd.valid()) return makeError("listen udp4: {}", platform::errorText(errno));
  return SSDPSocket(std::move(fd));
}

Status SSDPSocket::sendTo(const UDPAddress& destination, std::string_view data) const {
  ssize_t n = ::sendto(fd_.get(), data.data(), data.size(), MSG_NOSIGNAL,
                       reinterpret_cast<const sockaddr*>(&destination.address), sizeof destination.address);
  if (n < 0) return makeError("write udp: {}", platform::errorText(errno));
  return {};
}

std::optional<Datagram> SSDPSocket::receive(std::chrono::steady_clock::time_point deadline, int wakeFd) const {
  char buffer[kReceiveBuffer];
  while (true) {
    // Worked out anew on each round, so interrupted calls do not push the deadline back. Less than
    // a millisecond rounds to 0 and ends the wait.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p[2] = {{fd_.get(), POLLIN, 0}, {wakeFd, POLLIN, 0}};
    int ready = ::poll(p, wakeFd >= 0 ? 2 : 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    // A hang-up or error on wakeFd ends the wait just as data does. Without a wakeFd the second
    // entry is not polled and its revents stays 0.
    if (ready <= 0 || p[1].revents != 0) return std::nullopt;
    sockaddr_in from{};
    socklen_t fromLength = sizeof from;
    ssize_t n = ::recvfrom(fd_.get(), buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return std::nullopt;
    }
    char source[INET_ADDRSTRLEN] = {};
    // For a sender of another family the source stays an empty string.
    if (from.sin_family == AF_INET) ::inet_ntop(AF_INET, &from.sin_addr, source, sizeof source);
    return Datagram{std::string(buffer, static_cast<std::size_t>(n)), source};
  }
}

}  // namespace tovira::upnp
