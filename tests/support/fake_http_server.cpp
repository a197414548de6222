/*
 * Answers HTTP requests on the loopback interface with whatever a test's handler function returns.
 * One thread accepts connections and gives each its own thread, which parses the request through a
 * ConnectionReader, logs it, calls the handler and sends the result. The log, the stopping flag
 * and the list of connection threads share one mutex, and one condition variable announces changes
 * to the first two. A pipe carries the stop signal to threads blocked in poll(), so shutting down
 * sets the flag, writes to the pipe and joins the threads before the shared descriptors are
 * closed.
 */
#include "support/fake_http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

namespace tovira::testing {
namespace {

// Bounds that keep a misbehaving client from holding a test forever.
constexpr std::size_t kMaxHeaderBytes = 1 << 20;
constexpr std::size_t kMaxBodyBytes = 64 << 20;
// Limits a single wait for data, not the whole request: a client that sends one byte every nine
// seconds keeps its connection going.
constexpr int kReadTimeoutMs = 10000;

bool equalIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Codes not listed get a placeholder, so 418 goes out as "HTTP/1.1 418 Status".
const char* reasonPhrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 204:
      return "No Content";
    case 206:
      return "Partial Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 304:
      return "Not Modified";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 503:
      return "Service Unavailable";
    default:
      return "Status";
  }
}

bool sendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // send() may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a vanished peer
    // into an error return instead of a SIGPIPE that would end the test process.
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Reads from a connection, giving up when the server stops or the peer is
// silent for too long.
class ConnectionReader {
 public:
  ConnectionReader(int fd, int wakeFd) : fd_(fd), wakeFd_(wakeFd) {}

  // Appends more bytes to buffer_; false on EOF, error, time-out or stop.
  bool fill() {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    for (;;) {
      int ready = ::poll(fds, 2, kReadTimeoutMs);
      if (ready < 0 && errno == EINTR) continue;
      // The stop pipe is checked before the socket, so stopping wins even when request bytes are
      // waiting. A hang-up on the socket falls through to recv(), which reports it.
      if (ready <= 0 || (fds[1].revents & POLLIN) != 0) return false;
      break;
    }
    char chunk[16384];
    ssize_t n;
    do {
      n = ::recv(fd_, chunk, sizeof chunk, 0);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }

  // The bytes up to and including `delimiter`, consumed from the buffer.
  bool readUntil(std::string_view delimiter, std::size_t limit, std::string& out) {
    for (;;) {
      // Searching the whole buffer again after each fill() finds a delimiter split between two
      // reads. Bytes after it stay buffered, which is how the start of a body that arrived with
      // the head reaches readExactly().
      std::size_t at = buffer_.find(delimiter);
      if (at != std::string::npos) {
        out = buffer_.substr(0, at + delimiter.size());
        buffer_.erase(0, at + delimiter.size());
        return true;
      }
      if (buffer_.size() > limit || !fill()) return false;
    }
  }

  // Appends to out, unlike readUntil(), which replaces it, so successive chunks can be collected
  // in one body string.
  bool readExactly(std::size_t count, std::string& out) {
    while (buffer_.size() < count) {
      if (!fill()) return false;
    }
    out.append(buffer_, 0, count);
    buffer_.erase(0, count);
    return true;
  }

 private:
  int fd_;
  int wakeFd_;
  std::string buffer_;
};

bool readChunkedBody(ConnectionReader& reader, std::string& body) {
  for (;;) {
    std::string line;
    if (!reader.readUntil("\r\n", 1024, line)) return false;
    // A size line may carry extensions after a semicolon: "1a;x=y" is cut to "1a", which is 26 in
    // hexadecimal.
    std::string_view sizeText = trim(std::string_view(line).substr(0, line.find_first_of(";\r")));
    char* end = nullptr;
    std::string sizeCopy(sizeText);
    unsigned long long size = std::strtoull(sizeCopy.c_str(), &end, 16);
    if (sizeCopy.empty() || *end != '\0' || body.size() + size > kMaxBodyBytes) return false;
    if (size == 0) {
      // Trailer fields, then the empty line.
      for (;;) {
        if (!reader.readUntil("\r\n", kMaxHeaderBytes, line)) return false;
        if (line == "\r\n") return true;
      }
    }
    if (!reader.readExactly(static_cast<std::size_t>(size), body)) return false;
    std::string crlf;
    if (!reader.readExactly(2, crlf) || crlf != "\r\n") return false;
  }
}

// Parses the request head and reads the body. False on a malformed request.
bool readRequest(ConnectionReader& reader, FakeRequest& request) {
  std::string head;
  if (!reader.readUntil("\r\n\r\n", kMaxHeaderBytes, head)) return false;
  std::string_view rest(head);
  std::size_t lineEnd = rest.find("\r\n");
  std::string_view requestLine = rest.substr(0, lineEnd);
  rest.remove_prefix(lineEnd + 2);

  // The method ends at the first space and the version begins after the last, so "GET /a b
  // HTTP/1.1" gives the target "/a b". With a single space both searches meet and the request is
  // refused.
  std::size_t sp1 = requestLine.find(' ');
  std::size_t sp2 = requestLine.rfind(' ');
  if (sp1 == std::string_view::npos || sp2 == sp1) return false;
  request.method = std::string(requestLine.substr(0, sp1));
  request.target = std::string(requestLine.substr(sp1 + 1, sp2 - sp1 - 1));
  std::size_t question = request.target.find('?');
  request.path = request.target.substr(0, question);
  request.rawQuery = question == std::string::npos ? "" : request.target.substr(question + 1);

  while (!rest.empty()) {
    lineEnd = rest.find("\r\n");
    std::string_view line = rest.substr(0, lineEnd);
    rest.remove_prefix(lineEnd + 2);
    if (line.empty()) break;
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return false;
    request.headers.emplace_back(std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
  }

  // Chunked framing takes precedence over Content-Length. With neither header the request is taken
  // to have no body, as waiting for one would stall until the time-out.
  if (equalIgnoreCase(request.header("Transfer-Encoding"), "chunked")) {
    return readChunkedBody(reader, request.body);
  }
  std::string lengthText = request.header("Content-Length");
  if (lengthText.empty()) return true;
  char* end = nullptr;
  unsigned long long length = std::strtoull(lengthText.c_str(), &end, 10);
  if (*end != '\0' || length > kMaxBodyBytes) return false;
  return reader.readExactly(static_cast<std::size_t>(length), request.body);
}

std::string formatResponse(const FakeResponse& response) {
  std::string out = "HTTP/1.1 " + std::to_string(response.status) + " " + reasonPhrase(response.status) + "\r\n";
  bool hasLength = false;
  for (const auto& [name, value] : response.headers) {
    // A Content-Length set by the handler is kept as given, even if it differs from the body's
    // size. A Connection header is dropped because this function writes its own.
    if (equalIgnoreCase(name, "Content-Length")) hasLength = true;
    if (equalIgnoreCase(name, "Connection")) continue;
    out += name + ": " + value + "\r\n";
  }
  if (!hasLength) out += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
  out += "Connection: close\r\n\r\n";
  out += response.body;
  return out;
}

}  // namespace

std::string FakeRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (equalIgnoreCase(key, name)) return value;
  }
  return "";
}

FakeResponse FakeResponse::json(std::string body, int status) {
  FakeResponse response;
  response.status = status;
  response.headers.emplace_back("Content-Type", "application/json");
  response.body = std::move(body);
  return response;
}

FakeResponse FakeResponse::text(std::string body, int status) {
  FakeResponse response;
  response.status = status;
  response.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
  response.body = std::move(body);
  return response;
}

FakeHttpServer::FakeHttpServer(Handler handler) : handler_(std::move(handler)) {
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("fake server: pipe failed");
  wakeRead_ = pipeFds[0];
  wakeWrite_ = pipeFds[1];

  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) throw std::runtime_error("fake server: socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port, so servers running at once do not collide;
  // getsockname() below reads back the choice.
  address.sin_port = 0;
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listenFd_, 64) != 0) {
    ::close(listenFd_);
    throw std::runtime_error(std::string("fake server: bind/listen failed: ") + std::strerror(errno));
  }
  socklen_t length = sizeof address;
  ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  // Started last, because the loop reads the descriptors without a lock. The socket already
  // listens, so a client can connect as soon as the constructor returns.
  acceptor_ = std::thread([this] { acceptLoop(); });
}

FakeHttpServer::~FakeHttpServer() { stop(); }

std::string FakeHttpServer::baseURL() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<FakeRequest> FakeHttpServer::requests() const {
  std::lock_guard lock(mu_);
  return log_;
}

std::size_t FakeHttpServer::requestCount() const {
  std::lock_guard lock(mu_);
  return log_.size();
}

bool FakeHttpServer::waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return log_.size() >= count; });
}

// Must be called from outside a handler, because it joins the thread that the handler runs on. A
// later call finds stopping_ set and returns at once, which lets the destructor follow an explicit
// stop().
void FakeHttpServer::stop() {
  {
    std::lock_guard lock(mu_);
    if (stopping_) return;
    // Set under the mutex so that a thread in waitOrStop() cannot test the flag, miss the
    // notification and sleep on.
    stopping_ = true;
  }
  cv_.notify_all();
  // The pipe is never drained, so every poll() on it wakes from now on.
  char byte = 1;
  while (::write(wakeWrite_, &byte, 1) < 0 && errno == EINTR) {
  }
  // The acceptor goes first: once it has ended, nothing can add to connections_.
  if (acceptor_.joinable()) acceptor_.join();
  std::vector<std::thread> connections;
  {
    std::lock_guard lock(mu_);
    // The threads are joined from a local list without the lock, because they take mu_ themselves
    // to log and to wait, and would otherwise deadlock.
    connections.swap(connections_);
  }
  for (std::thread& connection : connections) connection.join();
  ::close(listenFd_);
  ::close(wakeRead_);
  ::close(wakeWrite_);
}

void FakeHttpServer::acceptLoop() {
  for (;;) {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
    int ready = ::poll(fds, 2, -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0 || (fds[1].revents & POLLIN) != 0) return;
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(mu_);
    // A connection can still be accepted while stop() is setting the flag; it is closed here
    // unserved.
    if (stopping_) {
      ::close(fd);
      return;
    }
    connections_.emplace_back([this, fd] { serveConnection(fd); });
  }
}

bool FakeHttpServer::waitOrStop(std::chrono::milliseconds delay) {
  std::unique_lock lock(mu_);
  if (delay.count() < 0) {
    cv_.wait(lock, [this] { return stopping_; });
  } else {
    cv_.wait_for(lock, delay, [this] { return stopping_; });
  }
  // A delay that ran its course gives true. The negative form can only end by stopping, so it
  // gives false.
  return !stopping_;
}

void FakeHttpServer::serveConnection(int fd) {
  ConnectionReader reader(fd, wakeRead_);
  FakeRequest request;
  if (!readRequest(reader, request)) {
    ::close(fd);
    return;
  }
  {
    std::lock_guard lock(mu_);
    log_.push_back(request);
  }
  // Both waitForRequests() and waitOrStop() sleep on cv_, so waking a single thread could pick the
  // wrong one.
  cv_.notify_all();

  FakeResponse response;
  try {
    // Runs without mu_ held, so handlers on other connections proceed in parallel and a handler
    // may itself call requests().
    response = handler_(request);
  } catch (const std::exception& e) {
    response = FakeResponse::text(std::string("fake server handler threw: ") + e.what(), 500);
  }

  // drop outranks hang, and hang outranks delay: a hung connection leaves its wait with false,
  // which skips both the delay and the answer.
  bool answer = !response.drop;
  if (answer && response.hang) answer = waitOrStop(std::chrono::milliseconds(-1));
  if (answer && response.delay.count() > 0) answer = waitOrStop(response.delay);
  if (answer) {
    sendAll(fd, response.raw ? *response.raw : formatResponse(response));
    // Close gracefully: a reset would make the client lose the answer.
    ::shutdown(fd, SHUT_WR);
    // Ends when the client closes, stays silent for 10 seconds or the server stops; the bytes that
    // arrive are not used.
    while (reader.fill()) {
    }
  }
  ::close(fd);
}

}  // namespace tovira::testing
