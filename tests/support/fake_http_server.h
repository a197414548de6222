#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace tovira::testing {

// One request as the fake server received it.
struct FakeRequest {
  std::string method;
  std::string target;    // the request-target as sent
  std::string path;      // the target before "?", not decoded
  std::string rawQuery;  // after "?", not decoded
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // Content-Length or chunked body, decoded

  // The first value of a header (name compared ignoring ASCII case), "" when absent.
  std::string header(std::string_view name) const;
};

// What the fake server does with a request.
struct FakeResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Waits this long before answering (cut short when the server stops).
  std::chrono::milliseconds delay{0};
  // Never answers: the connection is held open until the server stops.
  bool hang = false;
  // Closes the connection without writing anything.
  bool drop = false;
  // Written to the socket as-is in place of the formatted response (for
  // malformed answers).
  std::optional<std::string> raw;

  static FakeResponse json(std::string body, int status = 200);
  static FakeResponse text(std::string body, int status = 200);
};

// A small HTTP/1.1 server on 127.0.0.1 with an ephemeral port, for standing
// in for outside services (TMDB, renderers) in tests. Every connection gets
// its own thread and carries one request: each response is sent with
// "Connection: close" and a Content-Length. The handler may run on several
// threads at once. Every received request is logged before the handler runs.
class FakeHttpServer {
 public:
  using Handler = std::function<FakeResponse(const FakeRequest&)>;

  explicit FakeHttpServer(Handler handler);
  // Stops the server: hung and delayed answers are released, every thread joined.
  ~FakeHttpServer();
  FakeHttpServer(const FakeHttpServer&) = delete;
  FakeHttpServer& operator=(const FakeHttpServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>"
  std::string baseURL() const;

  // Copies of the requests received so far, in order of arrival.
  std::vector<FakeRequest> requests() const;
  std::size_t requestCount() const;
  // Waits until at least `count` requests arrived; false on time-out.
  bool waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const;

  void stop();

 private:
  void acceptLoop();
  void serveConnection(int fd);
  // Waits `delay`, or until stop() when `delay` is negative. False once stopping.
  bool waitOrStop(std::chrono::milliseconds delay);

  Handler handler_;
  int listenFd_ = -1;
  int wakeRead_ = -1;
  int wakeWrite_ = -1;
  int port_ = 0;

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool stopping_ = false;
  std::vector<FakeRequest> log_;
  std::vector<std::thread> connections_;
  std::thread acceptor_;
};

}  // namespace tovira::testing
