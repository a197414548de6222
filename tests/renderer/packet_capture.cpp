/*
 * Captures the TCP segments that open an HTTP request to one port, using a packet socket on one
 * interface of a namespace. The constructor opens, filters and binds the socket inside the
 * namespace, then starts a thread only when everything has succeeded; otherwise error_ says what
 * failed. That thread parses each packet down to its payload and appends matches to requests_
 * under mu_, which requests() copies from. The destructor wakes the thread through a pipe and
 * joins it before closing the descriptors.
 */
#include "renderer/packet_capture.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "support/netns.h"

namespace tovira::testing {

RequestCapture::RequestCapture(const std::string& ns, const std::string& interfaceName, int port) {
  {
    // A socket stays in the namespace it was created in, so only this block has to run inside; the
    // capture thread can read fd_ from anywhere.
    EnterNetns inside(ns);
    if (!inside.ok()) {
      error_ = inside.error();
      return;
    }
    // IP packets as they arrive, without the link header.
    fd_ = ::socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(ETH_P_IP));
    if (fd_ < 0) {
      error_ = std::string("packet socket: ") + std::strerror(errno);
      return;
    }
    // "tcp dst port <port>" for packets that start at the IP header.
    sock_filter code[] = {
        {0x30, 0, 0, 9},                            // ldb [9]: protocol
        {0x15, 0, 6, IPPROTO_TCP},                  // not TCP: drop
        {0x28, 0, 0, 6},                            // ldh [6]: fragment offset
        {0x45, 4, 0, 0x1fff},                       // a later fragment: drop
        {0xb1, 0, 0, 0},                            // x = IP header length
        {0x48, 0, 0, 2},                            // ldh [x + 2]: destination port
        {0x15, 0, 1, static_cast<unsigned>(port)},  // not our port: drop
        {0x06, 0, 0, 0x40000},                      // keep
        {0x06, 0, 0, 0},                            // drop
    };
    // The jump counts in the table are relative to the next instruction: entry 1 skips 6 on a
    // mismatch and lands on entry 8, the drop.
    sock_fprog program{static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
    if (::setsockopt(fd_, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program) != 0) {
      error_ = std::string("SO_ATTACH_FILTER: ") + std::strerror(errno);
      return;
    }
    // 4 MiB, so that a burst is less likely to overflow the queue before the thread drains it.
    int buffer = 4 << 20;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    sockaddr_ll link{};
    link.sll_family = AF_PACKET;
    link.sll_protocol = htons(ETH_P_IP);
    link.sll_ifindex = static_cast<int>(::if_nametoindex(interfaceName.c_str()));
    if (link.sll_ifindex == 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&link), sizeof link) != 0) {
      error_ = "cannot capture on " + interfaceName + " in " + ns + ": " + std::strerror(errno);
      return;
    }
  }
  if (::pipe2(wake_, O_CLOEXEC) != 0) {
    error_ = "pipe";
    return;
  }
  // Started last, once fd_ and wake_ are ready, so the early returns above leave no thread to
  // join.
  thread_ = std::thread([this] { loop(); });
}

RequestCapture::~RequestCapture() {
  if (wake_[1] >= 0) (void)!::write(wake_[1], "x", 1);
  if (thread_.joinable()) thread_.join();
  for (int fd : {fd_, wake_[0], wake_[1]}) {
    if (fd >= 0) ::close(fd);
  }
}

std::vector<RequestCapture::Request> RequestCapture::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

void RequestCapture::loop() {
  std::vector<unsigned char> packet(1 << 16);
  while (true) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    ssize_t n = ::recv(fd_, packet.data(), packet.size(), 0);
    // Also covers a failed recv, since -1 is below 20, the smallest IP header.
    if (n < 20) continue;
    const std::size_t length = static_cast<std::size_t>(n);
    const std::size_t ipHeader = (packet[0] & 0x0f) * 4u;
    // The IP total length cuts off link padding: a bare 40-byte ACK padded to 46 has total 40, so
    // it counts as having no payload.
    const std::size_t total = std::min<std::size_t>(length, (packet[2] << 8) | packet[3]);
    // Makes the fixed 20 bytes of the TCP header readable before its length is taken from byte 12,
    // where 0x50 means 5 words, or 20 bytes.
    if (ipHeader + 20 > total) continue;
    const std::size_t tcpHeader = (packet[ipHeader + 12] >> 4) * 4u;
    if (ipHeader + tcpHeader >= total) continue;
    std::string payload(reinterpret_cast<const char*>(packet.data() + ipHeader + tcpHeader),
                        total - ipHeader - tcpHeader);
    // Only the segments that start a request; bodies and retransmissions of
    // other data are of no interest.
    if (payload.rfind("GET ", 0) != 0 && payload.rfind("HEAD ", 0) != 0 && payload.rfind("POST ", 0) != 0) continue;
    char source[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, packet.data() + 12, source, sizeof source);
    std::lock_guard lock(mu_);
    requests_.push_back({source, std::move(payload), std::chrono::steady_clock::now()});
  }
}

}  // namespace tovira::testing
