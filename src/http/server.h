#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "core/result.h"
#include "http/handler.h"
#include "platform/unique_fd.h"

namespace tovira::http {

// Listens on TCP `address`:`port` ("0.0.0.0" for every IPv4 interface) with
// SO_REUSEADDR set before the bind (a failure to set it is ignored). Returns
// the listening socket or the bind error ("listen tcp 0.0.0.0:8080: bind:
// address already in use").
Result<platform::UniqueFd> listenTCP(const std::string& address, int port);

// The port a listening descriptor is bound to.
int boundPort(int listenFd);

// Connections held at once: at most this many in all...
inline constexpr std::size_t kMaxConnections = 1024;
// ...and no more than the descriptor limit less this reserve, which keeps
// descriptors for files, pipes and child processes.
inline constexpr std::size_t kDescriptorReserve = 64;
// Connections held at once from one client address.
inline constexpr std::size_t kMaxConnectionsPerAddress = 256;

// kMaxConnections, or the process's descriptor limit less
// kDescriptorReserve when that is lower (at least 1).
std::size_t defaultMaxConnections();

struct ServerOptions {
  std::chrono::milliseconds headerTimeout{10000};  // a request's headers, from its first byte (or the accept)
  std::chrono::milliseconds readTimeout{30000};    // headers and body of one request
  std::chrono::milliseconds idleTimeout{30000};    // between requests on a kept-alive connection
  std::size_t maxBodyBytes = 1 << 20;              // larger bodies are answered 413
  std::size_t maxHeaderBytes = 1 << 20;
  // Connections beyond either cap are answered 503 and closed at once. 0
  // for maxConnections: defaultMaxConnections() when the server is made.
  std::size_t maxConnections = 0;
  std::size_t maxConnectionsPerAddress = kMaxConnectionsPerAddress;
  // Once the last connection has closed and none came for this long, the
  // heap's free pages go back to the system (platform::releaseFreeMemory):
  // the memory of a burst of connections does not stay with an idle server.
  // 0: never.
  std::chrono::milliseconds idleReleaseDelay{2000};
};

// HTTP/1.1 server, one thread per connection, as many threads as the
// connection caps allow. Writing a response has no time limit, so streams
// may run for hours.
class Server {
 public:
  Server(Handler handler, ServerOptions options = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Accepts on `listener` until shutdown, and closes it; returns an error
  // only when accepting fails for another reason than shutdown.
  Status serve(platform::UniqueFd listener);

  // Graceful stop: closes the listener, closes idle connections, and waits
  // for busy ones until `deadline` has passed ("context deadline exceeded").
  Status shutdown(std::chrono::milliseconds deadline);

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace tovira::http
