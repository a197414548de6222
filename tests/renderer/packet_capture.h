#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tovira::testing {

// Watches the HTTP requests that reach a TCP port on one interface of a
// namespace, as a renderer sends them: the server under test logs none of
// its requests, and the renderer's own log does not show their headers.
class RequestCapture {
 public:
  struct Request {
    std::string sourceIP;
    std::string text;  // the first segment of the request: request line and headers
    std::chrono::steady_clock::time_point at;
  };

  RequestCapture(const std::string& ns, const std::string& interfaceName, int port);
  ~RequestCapture();
  RequestCapture(const RequestCapture&) = delete;
  RequestCapture& operator=(const RequestCapture&) = delete;

  const std::string& error() const { return error_; }
  std::vector<Request> requests() const;

 private:
  void loop();

  int fd_ = -1;
  int wake_[2] = {-1, -1};
  mutable std::mutex mu_;
  std::vector<Request> requests_;
  std::thread thread_;
  std::string error_;
};

}  // namespace tovira::testing
