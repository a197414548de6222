/*
 * Runs a real server in the test process and talks to it through plain sockets, so that tests can
 * check framing and connection handling byte by byte. TestServer binds a free port, serves on a
 * second thread and joins that thread when stopped or destroyed. RawConnection sends text as given
 * and parses replies out of one buffer, which keeps surplus bytes for the next read. Each public
 * reading method sets the deadline first, and fill, the one place that receives, works against it.
 */
#pragma once

// Helpers for the http tests: a Server on 127.0.0.1 run on its own thread,
// and a raw socket client that shows the exact bytes on the wire.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "http/server.h"

namespace tovira::http::testing {

// Connects to 127.0.0.1:port, from `source` (another loopback address, so
// that the server sees another client) when given; -1 when refused.
inline int connectLoopback(int port, const char* source = nullptr) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (source != nullptr) {
    sockaddr_in from{};
    // The port stays 0, so the kernel picks one and only the source address is fixed.
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, source, &from.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
      ::close(fd);
      return -1;
    }
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A Server listening on an ephemeral port of 127.0.0.1.
class TestServer {
 public:
  explicit TestServer(Handler handler, ServerOptions options = {}) : server_(std::move(handler), options) {
    // Port 0 asks the kernel for a free port, so tests running side by side do not collide. When
    // listening fails, the thread is never started and port_ stays 0.
    auto fd = listenTCP("127.0.0.1", 0);
    if (!fd) {
      ADD_FAILURE() << fd.error().message;
      return;
    }
    // The port has to be read before the descriptor is moved into the thread.
    port_ = boundPort(fd->get());
    // The lambda is mutable because serve takes the listener by move out of the capture.
    thread_ =
        std::thread([this, listener = std::move(*fd)]() mutable { served_ = server_.serve(std::move(listener)); });
  }
  ~TestServer() { static_cast<void>(stop()); }
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  int port() const { return port_; }
  std::string url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }
  Server& server() { return server_; }

  // Stops the server; the result of the graceful stop.
  Status stop(std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
    // Shutdown has to come before the join, because it is what makes serve return. A second call,
    // such as the destructor's after an explicit stop, finds the thread already joined and skips
    // that part.
    Status status = server_.shutdown(deadline);
    if (thread_.joinable()) {
      thread_.join();
      // served_ is written by the serving thread, so it may be read only after the join. The
      // message is evaluated only when the check fails.
      EXPECT_TRUE(served_.ok()) << served_.error().message;
    }
    return status;
  }

 private:
  Server server_;
  int port_ = 0;
  Status served_;
  // Declared last, so that the thread starts after the members it uses have been built.
  std::thread thread_;
};

struct RawResponse {
  std::string statusLine;
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // names exactly as sent
  std::string head;                                          // status line and headers as sent
  std::string body;                                          // de-chunked
  bool chunked = false;

  // First value of a header, name compared ignoring case; "" when absent.
  std::string header(std::string_view name) const {
    for (const auto& [n, v] : headers) {
      // The sizes must match first, since this form of std::equal reads as many characters from
      // `name` as `n` has. Setting bit 0x20 folds the case of ASCII letters: 'D' is 0x44 and 'd'
      // is 0x64, and both become 0x64.
      if (n.size() == name.size() &&
          std::equal(n.begin(), n.end(), name.begin(), [](char a, char b) { return (a | 0x20) == (b | 0x20); }))
        return v;
    }
    return {};
  }
  bool has(std::string_view name) const {
    for (const auto& [n, v] : headers) {
      if (n.size() == name.size() &&
          std::equal(n.begin(), n.end(), name.begin(), [](char a, char b) { return (a | 0x20) == (b | 0x20); }))
        return true;
    }
    return false;
  }
};

// One client connection to 127.0.0.1:port.
class RawConnection {
 public:
  explicit RawConnection(int port, const char* source = nullptr) : fd_(connectLoopback(port, source)) {
    // The test goes on after this failure with fd_ at -1, which close leaves alone.
    if (fd_ < 0) ADD_FAILURE() << "connect failed";
  }
  ~RawConnection() { close(); }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  int fd() const { return fd_; }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    // Resetting to -1 keeps the destructor from closing the same number again after an explicit
    // close, when it may already belong to another socket.
    fd_ = -1;
  }

  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise SIGPIPE
      // would end the whole test process. A send may take only part of the bytes, hence the loop.
      ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // Reads one response; `head` when it answers a HEAD request (no body).
  // Fails the test on time-out or a malformed response.
  RawResponse read(bool head = false, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    RawResponse r;
    // One deadline covers the whole response, head and body together, and is not renewed as bytes
    // arrive.
    deadline_ = std::chrono::steady_clock::now() + timeout;
    std::size_t end;
    while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) {
      if (!fill()) {
        ADD_FAILURE() << "no complete response head; got: " << buffer_;
        return r;
      }
    }
    r.head = buffer_.substr(0, end + 4);
    buffer_.erase(0, end + 4);
    std::string_view lines(r.head);
    std::size_t eol = lines.find("\r\n");
    r.statusLine = std::string(lines.substr(0, eol));
    // "HTTP/1.1 " is nine characters long, so the number starts at offset 9; atoi stops at the
    // space after it.
    r.status = std::atoi(r.statusLine.c_str() + 9);
    lines.remove_prefix(eol + 2);
    // The head ends with an empty line, so a line break found at position 0 means that all fields
    // have been read.
    while ((eol = lines.find("\r\n")) != 0 && eol != std::string_view::npos) {
      std::string_view line = lines.substr(0, eol);
      std::size_t colon = line.find(':');
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      r.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
      lines.remove_prefix(eol + 2);
    }
    // These replies end at the blank line whatever their headers say. A HEAD reply may announce
    // Content-Length: 5, and waiting for those bytes would run into the deadline. A 100 reply is
    // returned by itself, and the next read gets the final one.
    bool noBody = head || r.status == 204 || r.status == 304 || (r.status >= 100 && r.status < 200);
    if (noBody) return r;
    if (r.header("Transfer-Encoding") == "chunked") {
      r.chunked = true;
      while (true) {
        std::size_t lineEnd;
        while ((lineEnd = buffer_.find("\r\n")) == std::string::npos) {
          if (!fill()) {
            ADD_FAILURE() << "truncated chunk size";
            return r;
          }
        }
        // Chunk sizes are hexadecimal: "1000" announces 4096 bytes. stoul stops at a semicolon, so
        // a chunk extension does no harm.
        std::size_t size = std::stoul(buffer_.substr(0, lineEnd), nullptr, 16);
        buffer_.erase(0, lineEnd + 2);
        // The two extra bytes are the line break that closes the chunk's data. For the last chunk,
        // of size 0, they are the blank line that ends the body, so a reply with trailer fields
        // would fail the check below.
        while (buffer_.size() < size + 2) {
          if (!fill()) {
            ADD_FAILURE() << "truncated chunk";
            return r;
          }
        }
        r.body += buffer_.substr(0, size);
        EXPECT_EQ(buffer_.substr(size, 2), "\r\n");
        buffer_.erase(0, size + 2);
        if (size == 0) break;
      }
      return r;
    }
    if (r.has("Content-Length")) {
      std::size_t length = std::stoul(r.header("Content-Length"));
      while (buffer_.size() < length) {
        if (!fill()) {
          ADD_FAILURE() << "truncated body: " << buffer_.size() << " of " << length;
          return r;
        }
      }
      r.body = buffer_.substr(0, length);
      // Only this body is taken out; a pipelined reply behind it stays in the buffer.
      buffer_.erase(0, length);
      return r;
    }
    // With neither chunks nor a length, the body runs until the connection ends.
    while (fill()) {
    }
    r.body = std::move(buffer_);
    // A moved-from string has an unspecified value, so it is emptied explicitly.
    buffer_.clear();
    return r;
  }

  // True when the server closes the connection within `timeout`, with no
  // further bytes sent.
  bool closedByPeer(std::chrono::milliseconds timeout) {
    deadline_ = std::chrono::steady_clock::now() + timeout;
    std::size_t before = buffer_.size();
    bool more = fill();
    if (more) return false;
    // fill also returns false when time runs out; eof_ tells the two apart. Bytes buffered before
    // the call do not count against the server.
    return eof_ && buffer_.size() == before;
  }

  // Reads until the server closes the connection; false on time-out.
  bool readToEnd(std::chrono::milliseconds timeout) {
    deadline_ = std::chrono::steady_clock::now() + timeout;
    while (fill()) {
    }
    return eof_;
  }

  const std::string& pending() const { return buffer_; }

 private:
  bool fill() {
    while (true) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      int n = ::poll(&p, 1, static_cast<int>(left.count()));
      // Nothing arrived, or a signal interrupted the wait. Going round again recomputes the time
      // left, which ends the loop once the deadline has passed.
      if (n <= 0) continue;
      char chunk[65536];
      ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
      // A reset connection counts as closed, just like an orderly end.
      if (got <= 0) {
        eof_ = true;
        return false;
      }
      buffer_.append(chunk, static_cast<std::size_t>(got));
      return true;
    }
  }

  int fd_ = -1;
  std::string buffer_;
  bool eof_ = false;
  std::chrono::steady_clock::time_point deadline_;
};

// "GET /path HTTP/1.1" with a Host and any extra header lines.
inline std::string requestText(std::string_view method, std::string_view target, std::string_view extra = "") {
  // Each line in `extra` must bring its own line break, as in "Connection: close\r\n", because the
  // blank line that ends the head follows directly.
  return std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + std::string(extra) +
         "\r\n";
}

}  // namespace tovira::http::testing
