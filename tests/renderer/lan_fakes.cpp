/*
 * Runs fake network devices for the renderer tests: an HTTP host with fixed documents, one whose
 * answer never ends or never comes, and a UDP responder for SSDP searches. Each constructor opens
 * its sockets inside the given network namespace, leaves it again and hands them to a thread; a
 * socket stays in the namespace it was opened in. When a checked step fails, its text goes to
 * error_ and no thread starts. The destructors tell the thread to end and join it.
 */
#include "renderer/lan_fakes.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <list>
#include <thread>

#include "http/reply.h"
#include "support/netns.h"
#include "upnp/ssdp.h"

namespace tovira::testing {

// Requests are recorded under mu_ because the handler runs while a test may read the list.
// documents_ needs no lock, as nothing here changes it after construction.
LanHTTPHost::LanHTTPHost(const std::string& ns, const std::string& ip, std::map<std::string, std::string> documents)
    : ip_(ip), documents_(std::move(documents)), server_([this](http::ResponseWriter& w, http::Request& r) {
        {
          std::lock_guard lock(mu_);
          requests_.push_back(r.path);
        }
        auto it = documents_.find(r.path);
        if (it == documents_.end()) {
          http::writeError(w, "404 page not found", 404);
          return;
        }
        w.header().set("Content-Type", "text/xml; charset=\"utf-8\"");
        w.write(it->second);
      }) {
  // Starts as an error so that it can be declared outside the block: the block's end is what
  // leaves the namespace, and the listener has to survive it.
  Result<platform::UniqueFd> fd = Error{};
  {
    EnterNetns inside(ns);
    if (!inside.ok()) {
      error_ = inside.error();
      return;
    }
    fd = http::listenTCP(ip, 0);
  }
  if (!fd) {
    error_ = fd.error().message;
    return;
  }
  // The listener was opened on port 0, so the system chose the port; baseURL needs the real one.
  port_ = http::boundPort(fd->get());
  thread_ = std::thread([this, listener = std::move(*fd)]() mutable { (void)server_.serve(std::move(listener)); });
}

LanHTTPHost::~LanHTTPHost() {
  (void)server_.shutdown(std::chrono::seconds(2));
  if (thread_.joinable()) thread_.join();
}

std::string LanHTTPHost::baseURL() const { return "http://" + ip_ + ":" + std::to_string(port_); }

std::vector<std::string> LanHTTPHost::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

namespace {

sockaddr_in address(const std::string& ip, int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
  return a;
}

}  // namespace

EndlessHTTPHost::EndlessHTTPHost(const std::string& ns, const std::string& ip, Mode mode) : ip_(ip), mode_(mode) {
  Result<platform::UniqueFd> fd = Error{};
  {
    EnterNetns inside(ns);
    if (!inside.ok()) {
      error_ = inside.error();
      return;
    }
    fd = http::listenTCP(ip, 0);
  }
  if (!fd) {
    error_ = fd.error().message;
    return;
  }
  port_ = http::boundPort(fd->get());
  // From here the destructor closes the descriptor. It is made non-blocking so that loop can
  // accept until no connection waits.
  listenFd_ = fd->release();
  ::fcntl(listenFd_, F_SETFL, ::fcntl(listenFd_, F_GETFL) | O_NONBLOCK);
  if (::pipe2(wake_, O_CLOEXEC) != 0) {
    error_ = "pipe";
    return;
  }
  thread_ = std::thread([this] { loop(); });
}

EndlessHTTPHost::~EndlessHTTPHost() {
  // One byte makes the pipe readable and ends the poll. The descriptors are closed only after the
  // join, since loop uses them until then.
  if (wake_[1] >= 0) (void)!::write(wake_[1], "x", 1);
  if (thread_.joinable()) thread_.join();
  for (int fd : {listenFd_, wake_[0], wake_[1]}) {
    if (fd >= 0) ::close(fd);
  }
}

std::string EndlessHTTPHost::baseURL() const { return "http://" + ip_ + ":" + std::to_string(port_); }

// One thread serves the connections with poll. kEndless reads the request head, sends kHead and
// then filler for as long as the client takes it; kSilent reads and never answers.
void EndlessHTTPHost::loop() {
  struct Connection {
    int fd;
    std::string request;   // read until the blank line that ends the headers
    std::size_t sent = 0;  // of the response head, once the request is in
  };
  // There is no Content-Length and friendlyName is never closed, so a client cannot tell from the
  // data where the answer ends.
  static const std::string kHead =
      "HTTP/1.1 200 OK\r\nContent-Type: text/xml; charset=\"utf-8\"\r\n\r\n"
      "<?xml version=\"1.0\" encoding=\"utf-8\"?><root><device><friendlyName>";
  const std::string filler(64 * 1024, 'A');
  std::list<Connection> connections;
  auto pause = std::chrono::steady_clock::time_point{};  // no accepting before this (out of descriptors)
  std::vector<pollfd> fds;
  while (true) {
    fds.clear();
    fds.push_back({wake_[0], POLLIN, 0});
    const bool accepting = std::chrono::steady_clock::now() >= pause;
    // poll skips a negative descriptor. The slot stays in use during a pause, so connections keep
    // starting at index 2.
    fds.push_back({accepting ? listenFd_ : -1, POLLIN, 0});
    for (const Connection& c : connections) {
      const bool reading = mode_ == Mode::kSilent || c.request.find("\r\n\r\n") == std::string::npos;
      fds.push_back({c.fd, static_cast<short>(reading ? POLLIN : POLLOUT), 0});
    }
    // During a pause the poll ends after 50 ms, so that accepting resumes even when nothing else
    // happens.
    if (::poll(fds.data(), fds.size(), accepting ? -1 : 50) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents != 0) break;
    if (fds[1].revents != 0) {
      while (true) {
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
          // When descriptors run out, the waiting connection keeps the listener readable, and
          // without the pause the loop would spin.
          if (errno == EMFILE || errno == ENFILE)
            pause = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
          break;
        }
        ++accepted_;
        connections.push_back(Connection{fd, {}, 0});
      }
    }
    std::size_t i = 2;
    // i follows the list as it stood when fds was built, so it advances after an erase too.
    // Connections accepted in this round are at the end, beyond fds, and wait for the next poll.
    for (auto it = connections.begin(); it != connections.end(); ++i) {
      Connection& c = *it;
      bool closed = false;
      if (i < fds.size() && fds[i].revents != 0) {
        if (fds[i].events == POLLIN) {
          char buffer[4096];
          ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
          if (n > 0) {
            if (mode_ == Mode::kEndless) c.request.append(buffer, static_cast<std::size_t>(n));
          } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            closed = true;
          }
        } else {
          // sent counts the head only: after a partial send of 40 bytes the next one starts at
          // offset 40. Once the head is out, each send offers filler from its start.
          std::string_view out = c.sent < kHead.size() ? std::string_view(kHead).substr(c.sent) : filler;
          ssize_t n = ::send(c.fd, out.data(), out.size(), MSG_NOSIGNAL);
          if (n > 0) {
            if (c.sent < kHead.size()) {
              c.sent += static_cast<std::size_t>(n);
            } else {
              bytesSent_ += static_cast<std::uint64_t>(n);
            }
          } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            closed = true;
          }
        }
      }
      if (closed) {
        ::close(c.fd);
        it = connections.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (const Connection& c : connections) ::close(c.fd);
}

SSDPResponder::SSDPResponder(const std::string& ns, const std::vector<std::string>& ips, Script script)
    : script_(std::move(script)) {
  {
    EnterNetns inside(ns);
    if (!inside.ok()) {
      error_ = inside.error();
      return;
    }
    listenFd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // Bound to the any address so that datagrams sent to the multicast group arrive; the group
    // itself is joined on the first IP only.
    sockaddr_in any = address("0.0.0.0", upnp::kSSDPPort);
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) {
      error_ = std::string("bind :1900: ") + std::strerror(errno);
      return;
    }
    ip_mreq group{};
    ::inet_pton(AF_INET, std::string(upnp::kSSDPHost).c_str(), &group.imr_multiaddr);
    ::inet_pton(AF_INET, ips.at(0).c_str(), &group.imr_interface);
    if (::setsockopt(listenFd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &group, sizeof group) != 0) {
      error_ = std::string("IP_ADD_MEMBERSHIP: ") + std::strerror(errno);
      return;
    }
    for (const std::string& ip : ips) {
      // One socket per device address, so that an answer carries that device's address as its
      // source. Port 0 lets the system pick.
      int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      sockaddr_in local = address(ip, 0);
      if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        error_ = "bind " + ip + ": " + std::strerror(errno);
        ::close(fd);
        return;
      }
      replyFds_[ip] = fd;
    }
  }
  if (::pipe2(wake_, O_CLOEXEC) != 0) {
    error_ = "pipe";
    return;
  }
  thread_ = std::thread([this] { loop(); });
}

SSDPResponder::~SSDPResponder() {
  if (wake_[1] >= 0) (void)!::write(wake_[1], "x", 1);
  if (thread_.joinable()) thread_.join();
  for (int fd : {listenFd_, wake_[0], wake_[1]}) {
    if (fd >= 0) ::close(fd);
  }
  for (auto& [ip, fd] : replyFds_) ::close(fd);
}

std::vector<SSDPResponder::Received> SSDPResponder::received() const {
  std::lock_guard lock(mu_);
  return received_;
}

void SSDPResponder::loop() {
  char buffer[4096];
  while (true) {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    sockaddr_in from{};
    socklen_t length = sizeof from;
    ssize_t n = ::recvfrom(listenFd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
    if (n < 0) continue;
    char source[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &from.sin_addr, source, sizeof source);
    std::string text(buffer, static_cast<std::size_t>(n));
    {
      std::lock_guard lock(mu_);
      received_.push_back({text, source});
    }
    std::size_t sent = 0;
    // The script gets the ST value of the search and returns the answers; they go back to the
    // searcher's own address and port. An answer from an address without a socket is skipped and
    // not counted in sent.
    for (const Reply& reply : script_(upnp::extractHeader(text, "ST"))) {
      auto it = replyFds_.find(reply.fromIP);
      if (it == replyFds_.end()) continue;
      ::sendto(it->second, reply.datagram.data(), reply.datagram.size(), 0, reinterpret_cast<sockaddr*>(&from),
               sizeof from);
      // A pause now and then, so that most of a flood gets past the
      // receiver's socket buffer.
      if (++sent % 64 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
}

// header is the field's name with its colon and blank, since location follows it directly; a
// caller can thus vary the spelling.
std::string ssdpAnswer(const std::string& searchTarget, const std::string& location, const std::string& header) {
  return "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=100\r\nDATE: Tue, 15 Dec 2026 04:00:00 GMT\r\nEXT:\r\n" + header +
         location + "\r\nSERVER: Linux/6.1, UPnP/1.0, Portable SDK for UPnP devices/1.8.4\r\nST: " + searchTarget +
         "\r\nUSN: uuid:1234::" + searchTarget + "\r\n\r\n";
}

}  // namespace tovira::testing
