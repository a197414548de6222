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

struct ServerOptions {
  std::chrono::milliseconds readTimeout{30000};  // headers and body of one request
  std::chrono::milliseconds idleTimeout{30000};  // between requests on a kept-alive connection
  std::size_t maxBodyBytes = 1 << 20;            // larger bodies are answered 413
  std::size_t maxHeaderBytes = 1 << 20;
};

// HTTP/1.1 server, one thread per connection. Writing a response has no time
// limit, so streams may run for hours.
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
