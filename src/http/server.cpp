#include "http/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <new>
#include <string_view>
#include <thread>
#include <utility>

#include <fmt/core.h>

#include "http/connection_access.h"
#include "http/connection_writer.h"
#include "http/reply.h"
#include "http/request_reader.h"
#include "http/socket_io.h"
#include "http/socket_platform.h"
#include "http/status_text.h"
#include "platform/error_text.h"
#include "platform/memory.h"

namespace tovira::http {
namespace {

using Clock = std::chrono::steady_clock;

// The client's address without its port: connections are counted per
// address.
std::string hostOf(const sockaddr_storage& addr) {
  char host[INET6_ADDRSTRLEN] = {0};
  if (addr.ss_family == AF_INET) {
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&addr)->sin_addr, host, sizeof host);
  } else if (addr.ss_family == AF_INET6) {
    ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&addr)->sin6_addr, host, sizeof host);
  }
  return host;
}

std::string peerAddress(const sockaddr_storage& addr) {
  char host[INET6_ADDRSTRLEN] = {0};
  if (addr.ss_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&addr);
    ::inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
    return fmt::format("{}:{}", host, ntohs(in->sin_port));
  }
  if (addr.ss_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&addr);
    ::inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
    return fmt::format("[{}]:{}", host, ntohs(in6->sin6_port));
  }
  return {};
}

// Answers a request that never reached a handler, then closes the sending
// side and reads what the client still sends for a moment, so that the
// reply is not lost to a reset caused by unread data.
void refuseAndLinger(int fd, int status) {
  std::string body = fmt::format("{} {}", status, statusText(status));
  std::string reply = fmt::format(
      "HTTP/1.1 {} {}\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}",
      status, statusText(status), body.size(), body);
  if (!sendAll(fd, reply)) return;
  ::shutdown(fd, SHUT_WR);
  constexpr std::size_t kMaxDrain = 16 << 20;
  auto deadline = Clock::now() + std::chrono::seconds(1);
  std::size_t drained = 0;
  char sink[16 * 1024];
  while (drained < kMaxDrain) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    pollfd p{fd, POLLIN, 0};
    int n = ::poll(&p, 1, static_cast<int>(left));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    ssize_t got = ::recv(fd, sink, sizeof sink, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    drained += static_cast<std::size_t>(got);
  }
}

// Refuses a connection beyond a cap without a thread and without waiting:
// a short 503 if the socket takes it at once, what the client has already
// sent is discarded (so that the close does not reset the reply away), and
// the connection is closed by the caller.
void refuseAtOnce(int fd) {
  static constexpr std::string_view kReply =
      "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 23\r\n"
      "Connection: close\r\n\r\n503 Service Unavailable";
  [[maybe_unused]] ssize_t sent = ::send(fd, kReply.data(), kReply.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  ::shutdown(fd, SHUT_WR);
  char sink[4096];
  for (int i = 0; i < 16 && ::recv(fd, sink, sizeof sink, MSG_DONTWAIT) > 0; ++i) {
  }
}

bool connectionClosed(int fd) {
  pollfd p{fd, POLLIN | POLLRDHUP, 0};
  int n = ::poll(&p, 1, 0);
  if (n < 0) return false;
  if (n > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0) return true;
  if (n > 0 && (p.revents & POLLIN) != 0) {
    char c;
    ssize_t got = ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
    if (got == 0) return true;
    if (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return true;
  }
  return false;
}

}  // namespace

std::size_t defaultMaxConnections() {
  const std::optional<std::size_t> limit = descriptorLimit();
  if (!limit) return kMaxConnections;
  const std::size_t descriptors = *limit;
  if (descriptors <= kDescriptorReserve) return 1;
  return std::min(kMaxConnections, descriptors - kDescriptorReserve);
}

struct Server::Impl : std::enable_shared_from_this<Server::Impl> {
  Impl(Handler h, ServerOptions o) : handler(std::move(h)), options(o) {
    if (options.maxConnections == 0) options.maxConnections = defaultMaxConnections();
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
      wakeRead.reset(fds[0]);
      wakeWrite.reset(fds[1]);
    }
  }

  // Called with `mu` held.
  void beginShutdown() {
    if (!shuttingDown.exchange(true) && wakeWrite.valid()) {
      char c = 1;
      [[maybe_unused]] ssize_t n = ::write(wakeWrite.get(), &c, 1);
    }
    for (const auto& [fd, connection] : connections) {
      if (connection.idle) ::shutdown(fd, SHUT_RDWR);
    }
  }

  // False when the server is stopping: the connection is then to be closed.
  bool setIdle(int fd, bool idle) {
    std::lock_guard lock(mu);
    if (shuttingDown) return false;
    connections.at(fd).idle = idle;
    return true;
  }

  // Counts a new connection in, under `mu`; false when a cap is reached.
  bool admit(int fd, const std::string& host) {
    if (connections.size() >= options.maxConnections) return false;
    auto [at, added] = perAddress.try_emplace(host, 0);
    bool counted = false;
    if (at->second < options.maxConnectionsPerAddress) {
      try {
        connections.emplace(fd, Connection{true, at});
        counted = true;
      } catch (const std::bad_alloc&) {
      }
    }
    if (!counted) {
      if (added) perAddress.erase(at);
      return false;
    }
    ++at->second;
    return true;
  }

  // Under `mu`, so that beginShutdown never reaches a number already reused.
  void closeConnection(platform::UniqueFd& fd) {
    std::lock_guard lock(mu);
    if (auto it = connections.find(fd.get()); it != connections.end()) {
      if (--it->second.address->second == 0) perAddress.erase(it->second.address);
      connections.erase(it);
      if (connections.empty()) releaseDue = true;
    }
    fd.reset();
    cv.notify_all();
  }

  void accept(platform::UniqueFd connection, const sockaddr_storage& peer);
  void runConnection(platform::UniqueFd fd, const std::string& remote, Clock::time_point accepted);
  bool serveOne(int fd, RequestReader& reader, const std::string& remote, Clock::time_point start,
                const std::shared_ptr<std::atomic<bool>>& ended);

  Handler handler;
  ServerOptions options;
  std::mutex mu;
  std::condition_variable cv;
  std::atomic<bool> shuttingDown{false};
  bool serving = false;
  // The last connection closed; the accept loop releases free memory once
  // the server has stayed idle for options.idleReleaseDelay.
  bool releaseDue = false;
  platform::UniqueFd wakeRead;
  platform::UniqueFd wakeWrite;
  // Open connections per client address.
  std::map<std::string, std::size_t> perAddress;
  struct Connection {
    bool idle = true;  // waits for a request
    std::map<std::string, std::size_t>::iterator address;
  };
  std::map<int, Connection> connections;
};

void Server::Impl::accept(platform::UniqueFd connection, const sockaddr_storage& peer) {
  const std::string host = hostOf(peer);
  {
    std::lock_guard lock(mu);
    if (shuttingDown) return;  // `connection` closes here
    if (!admit(connection.get(), host)) {
      refuseAtOnce(connection.get());
      return;
    }
  }
  // The thread owns the connection once it runs; until then this frame does.
  std::shared_ptr<platform::UniqueFd> owned;
  try {
    owned = std::make_shared<platform::UniqueFd>(std::move(connection));
    int one = 1;
    ::setsockopt(owned->get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::string remote = peerAddress(peer);
    Clock::time_point accepted = Clock::now();
    std::thread([self = shared_from_this(), owned, remote, accepted] {
      self->runConnection(std::move(*owned), remote, accepted);
    }).detach();
  } catch (...) {
    // No thread (or no memory) for it: the connection is closed.
    closeConnection(owned ? *owned : connection);
  }
}

void Server::Impl::runConnection(platform::UniqueFd connection, const std::string& remote, Clock::time_point accepted) {
  const int fd = connection.get();
  std::shared_ptr<std::atomic<bool>> ended;
  try {
    RequestReader reader(fd, options.maxHeaderBytes, options.maxBodyBytes);
    ended = std::make_shared<std::atomic<bool>>(false);
    bool first = true;
    while (true) {
      // The first request has its time from the accept; later ones first
      // get idleTimeout to begin, then their time from their first byte.
      Clock::time_point start = first ? accepted : Clock::now();
      Clock::time_point wait =
          first ? accepted + std::min(options.headerTimeout, options.readTimeout) : start + options.idleTimeout;
      if (!reader.waitForRequest(wait)) break;
      if (!first) start = Clock::now();
      if (!setIdle(fd, false)) break;
      if (!serveOne(fd, reader, remote, start, ended)) break;
      if (!setIdle(fd, true)) break;
      first = false;
    }
  } catch (...) {
    // A failure outside the handler (out of memory while reading a
    // request) ends this connection only.
  }
  if (ended) ended->store(true);
  closeConnection(connection);
}

bool Server::Impl::serveOne(int fd, RequestReader& reader, const std::string& remote, Clock::time_point start,
                            const std::shared_ptr<std::atomic<bool>>& ended) {
  Request request;
  bool keepAlive = false;
  switch (reader.read(request, keepAlive, start + options.readTimeout, start + options.headerTimeout)) {
    case RequestReader::Outcome::kRequest:
      break;
    case RequestReader::Outcome::kClosed:
    case RequestReader::Outcome::kTimedOut:
      return false;
    case RequestReader::Outcome::kBadRequest:
      refuseAndLinger(fd, 400);
      return false;
    case RequestReader::Outcome::kHeaderTooLarge:
      refuseAndLinger(fd, 431);
      return false;
    case RequestReader::Outcome::kBodyTooLarge:
      refuseAndLinger(fd, 413);
      return false;
  }
  if (!splitTarget(request)) {
    refuseAndLinger(fd, 400);
    return false;
  }
  request.remoteAddr = remote;
  ConnectionAccess::attach(request, fd);
  request.closed = [fd, ended] { return ended->load() || connectionClosed(fd); };

  ConnectionWriter writer(fd, request, keepAlive, shuttingDown);
  try {
    handler(writer, request);
  } catch (...) {
    // Handlers report failures as replies; one that throws still gets an
    // answer, and the connection is not trusted afterwards.
    if (!writer.headerWritten()) writeError(writer, "500 Internal Server Error", 500);
    writer.finish();
    return false;
  }
  return writer.finish();
}

Result<platform::UniqueFd> listenTCP(const std::string& address, int port) {
  std::string host = address.empty() ? "0.0.0.0" : address;
  std::string where = fmt::format("{}:{}", host, port);
  if (host.find(':') != std::string::npos) where = fmt::format("[{}]:{}", host, port);

  sockaddr_storage storage{};
  socklen_t length = 0;
  int family = AF_INET;
  std::string numeric = host == "localhost" ? "127.0.0.1" : host;
  auto* in = reinterpret_cast<sockaddr_in*>(&storage);
  auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
  if (::inet_pton(AF_INET, numeric.c_str(), &in->sin_addr) == 1) {
    in->sin_family = AF_INET;
    in->sin_port = htons(static_cast<std::uint16_t>(port));
    length = sizeof(sockaddr_in);
  } else if (::inet_pton(AF_INET6, numeric.c_str(), &in6->sin6_addr) == 1) {
    family = AF_INET6;
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(static_cast<std::uint16_t>(port));
    length = sizeof(sockaddr_in6);
  } else {
    return makeError("listen tcp {}: invalid address", where);
  }
  if (port < 0 || port > 65535) return makeError("listen tcp {}: invalid port", where);

  platform::UniqueFd fd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return makeError("listen tcp {}: socket: {}", where, platform::errorText(errno));
  int one = 1;
  const SocketOption reuse = listenerAddressOption();
  ::setsockopt(fd.get(), reuse.level, reuse.name, &one, sizeof one);  // a failure here is harmless
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&storage), length) != 0) {
    return makeError("listen tcp {}: bind: {}", where, platform::errorText(errno));
  }
  if (::listen(fd.get(), SOMAXCONN) != 0) {
    return makeError("listen tcp {}: listen: {}", where, platform::errorText(errno));
  }
  return fd;
}

int boundPort(int listenFd) {
  sockaddr_storage storage{};
  socklen_t length = sizeof storage;
  if (::getsockname(listenFd, reinterpret_cast<sockaddr*>(&storage), &length) != 0) return -1;
  if (storage.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
  if (storage.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port);
  return -1;
}

Server::Server(Handler handler, ServerOptions options) : impl_(std::make_shared<Impl>(std::move(handler), options)) {}

Server::~Server() {
  std::lock_guard lock(impl_->mu);
  impl_->beginShutdown();
}

Status Server::serve(platform::UniqueFd listener) {
  std::shared_ptr<Impl> impl = impl_;
  {
    std::lock_guard lock(impl->mu);
    if (impl->shuttingDown) return {};
    impl->serving = true;
  }
  const int listenFd = listener.get();
  auto finish = [&](Status status) {
    // Nobody may connect once serve has returned.
    listener.reset();
    std::lock_guard lock(impl->mu);
    impl->serving = false;
    impl->cv.notify_all();
    return status;
  };

  std::chrono::milliseconds backoff{0};
  while (true) {
    pollfd fds[2] = {{listenFd, POLLIN, 0}, {impl->wakeRead.get(), POLLIN, 0}};
    bool releaseDue = false;
    if (impl->options.idleReleaseDelay.count() > 0) {
      std::lock_guard lock(impl->mu);
      releaseDue = impl->releaseDue;
    }
    const int wait = releaseDue ? static_cast<int>(impl->options.idleReleaseDelay.count()) : -1;
    // While backing off after a resource error, only the wake-up pipe is watched.
    int n = backoff.count() > 0 ? ::poll(fds + 1, 1, static_cast<int>(backoff.count())) : ::poll(fds, 2, wait);
    if (n < 0 && errno != EINTR) return finish(makeError("accept: poll: {}", platform::errorText(errno)));
    if (impl->shuttingDown.load() || (fds[1].revents & POLLIN) != 0) return finish({});
    if (n == 0 && releaseDue && backoff.count() == 0) {
      bool idle = false;
      {
        std::lock_guard lock(impl->mu);
        idle = impl->connections.empty();
        impl->releaseDue = false;
      }
      if (idle) platform::releaseFreeMemory();
      continue;
    }
    if (n <= 0 && backoff.count() == 0) continue;

    sockaddr_storage peer{};
    socklen_t peerLength = sizeof peer;
    platform::UniqueFd connection(::accept4(listenFd, reinterpret_cast<sockaddr*>(&peer), &peerLength, SOCK_CLOEXEC));
    if (!connection.valid()) {
      int error = errno;
      if (error == EINTR || error == EAGAIN || error == ECONNABORTED || error == EPROTO) continue;
      if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM) {
        // Out of descriptors or memory: wait a little and try again.
        backoff = backoff.count() == 0 ? std::chrono::milliseconds(5)
                                       : std::min(backoff * 2, std::chrono::milliseconds(1000));
        continue;
      }
      return finish(makeError("accept tcp: {}", platform::errorText(error)));
    }
    backoff = std::chrono::milliseconds(0);
    try {
      impl->accept(std::move(connection), peer);
    } catch (...) {
      // Out of memory for the connection's bookkeeping: it is closed (or
      // was never counted) and the listener goes on.
    }
  }
}

Status Server::shutdown(std::chrono::milliseconds deadline) {
  std::shared_ptr<Impl> impl = impl_;
  auto end = Clock::now() + deadline;
  std::unique_lock lock(impl->mu);
  impl->beginShutdown();
  bool done = impl->cv.wait_until(lock, end, [&] { return !impl->serving && impl->connections.empty(); });
  if (!done) return Error{"context deadline exceeded"};
  return {};
}

}  // namespace tovira::http
