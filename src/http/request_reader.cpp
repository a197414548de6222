#include "http/request_reader.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

#include "http/socket_io.h"
#include "http/url_escape.h"

#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

namespace tovira::http {
namespace {

namespace beast_http = boost::beast::http;

constexpr std::size_t kReadChunk = std::size_t{64} * 1024;

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if ((a[i] | 0x20) != (b[i] | 0x20)) return false;
  }
  return true;
}

std::string_view trimOWS(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); }

// True when `pending`, the unparsed rest of a chunked body, is past the last
// chunk's line: what follows are trailer fields.
bool inTrailers(std::string_view pending) {
  if (pending.substr(0, 2) == "\r\n") pending.remove_prefix(2);  // the end of the previous chunk's data
  std::size_t digits = 0;
  while (digits < pending.size() && isHexDigit(pending[digits])) ++digits;
  if (digits == 0 || pending.substr(0, digits).find_first_not_of('0') != std::string_view::npos) return false;
  return pending.find("\r\n", digits) != std::string_view::npos;
}

}  // namespace

RequestReader::RequestReader(int fd, std::size_t maxHeaderBytes, std::size_t maxBodyBytes)
    : fd_(fd), maxHeaderBytes_(maxHeaderBytes), maxBodyBytes_(maxBodyBytes) {}

int RequestReader::fill(Clock::time_point deadline, std::size_t most) {
  while (true) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return -2;
    pollfd p{fd_, POLLIN, 0};
    int n = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1 << 30)));
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) continue;  // the loop re-checks the deadline
    // Received on the stack and appended: growing the buffer by the whole chunk first would zero 64 KiB
    // for every request, most of which are a few hundred bytes.
    char chunk[kReadChunk];
    ssize_t got = ::recv(fd_, chunk, std::clamp<std::size_t>(most, 1, kReadChunk), 0);
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return -1;
    }
    buffer_.append(chunk, static_cast<std::size_t>(got));
    return got == 0 ? 0 : 1;
  }
}

bool RequestReader::waitForRequest(Clock::time_point deadline) {
  if (!buffer_.empty()) return true;
  return fill(deadline, kReadChunk) == 1;
}

RequestReader::Outcome RequestReader::read(Request& request, bool& keepAlive, Clock::time_point deadline,
                                           Clock::time_point headerDeadline) {
  headerDeadline = std::min(headerDeadline, deadline);
  const std::size_t bound = maxHeaderBytes_ + maxBodyBytes_ + kFramingAllowance;
  beast_http::request_parser<beast_http::string_body> parser;
  parser.header_limit(static_cast<std::uint32_t>(std::min<std::size_t>(maxHeaderBytes_, UINT32_MAX)));
  parser.body_limit(static_cast<std::uint64_t>(maxBodyBytes_));
  parser.eager(true);

  auto failure = [](const boost::system::error_code& ec) {
    if (ec == beast_http::error::body_limit) return Outcome::kBodyTooLarge;
    if (ec == beast_http::error::header_limit) return Outcome::kHeaderTooLarge;
    return Outcome::kBadRequest;
  };

  // Only the chunked coding frames a body, named alone: with any other
  // coding the body's end is unknown, and reading on would take the body for
  // the next request.
  bool framingChecked = false;
  auto framingOK = [&parser] {
    const auto& header = parser.get();
    const std::size_t codings = header.count(beast_http::field::transfer_encoding);
    if (codings == 0) return true;
    return codings == 1 && header.find(beast_http::field::content_length) == header.end() &&
           iequals(trimOWS(header[beast_http::field::transfer_encoding]), "chunked");
  };

  // Bytes of this request taken off the buffer by the parser.
  std::size_t consumed = 0;
  bool continueSent = false;
  while (!parser.is_done()) {
    if (!buffer_.empty()) {
      boost::system::error_code ec;
      std::size_t used = parser.put(boost::asio::buffer(buffer_.data(), buffer_.size()), ec);
      buffer_.erase(0, used);
      consumed += used;
      if (ec && ec != beast_http::error::need_more) return failure(ec);
      if (parser.is_header_done() && !framingChecked) {
        framingChecked = true;
        if (!framingOK()) return Outcome::kBadRequest;
      }
      if (parser.is_done()) break;
      // Everything still buffered belongs to this request.
      if (consumed + buffer_.size() > bound) {
        if (!parser.is_header_done()) return Outcome::kHeaderTooLarge;
        if (parser.chunked() && inTrailers(buffer_)) return Outcome::kHeaderTooLarge;
        return parser.chunked() ? Outcome::kBadRequest : Outcome::kBodyTooLarge;
      }
      if (used > 0 && !buffer_.empty() && !ec) continue;
    }
    if (parser.is_header_done() && !continueSent) {
      continueSent = true;
      const auto& header = parser.get();
      auto expect = header.find(beast_http::field::expect);
      if (header.version() >= 11 && expect != header.end() && iequals(expect->value(), "100-continue")) {
        if (!sendAll(fd_, "HTTP/1.1 100 Continue\r\n\r\n")) return Outcome::kClosed;
      }
    }
    // One byte more than the bound allows is enough to refuse the request.
    const std::size_t room = bound - std::min(bound, consumed + buffer_.size()) + 1;
    int got = fill(parser.is_header_done() ? deadline : headerDeadline, room);
    if (got == -2) return Outcome::kTimedOut;
    if (got == -1) return Outcome::kClosed;
    // A request body never ends with the stream, so an end of stream here
    // means the client gave up.
    if (got == 0) return Outcome::kClosed;
  }

  if (!framingChecked && !framingOK()) return Outcome::kBadRequest;
  auto& message = parser.get();
  if (message.version() / 10 != 1) return Outcome::kBadRequest;
  // HTTP/1.1 makes Host mandatory; a request without it is refused.
  if (message.version() == 11 && message.find(beast_http::field::host) == message.end()) return Outcome::kBadRequest;

  request.method = std::string(message.method_string());
  request.target = std::string(message.target());
  request.versionMinor = static_cast<int>(message.version() % 10);
  for (const auto& field : message) request.headers.add(field.name_string(), field.value());
  request.body = std::move(message.body());
  keepAlive = message.keep_alive();
  return Outcome::kRequest;
}

bool splitTarget(Request& r) {
  std::string_view target = r.target;
  if (target == "*") {
    r.rawPath = r.path = "*";
    return true;
  }
  if (target.empty()) return false;
  if (target[0] != '/') {
    // absolute-form: "http://host/path?query"
    std::size_t scheme = target.find("://");
    if (scheme == std::string_view::npos) return false;
    std::string_view rest = target.substr(scheme + 3);
    std::size_t pathStart = rest.find_first_of("/?");
    if (pathStart == std::string_view::npos) {
      target = "/";
    } else {
      target = rest.substr(pathStart);
      if (target[0] == '?') {
        r.rawPath = "/";
        r.rawQuery = std::string(target.substr(1));
        r.path = "/";
        r.query = Query(r.rawQuery);
        return true;
      }
    }
  }
  std::size_t question = target.find('?');
  r.rawPath = std::string(target.substr(0, question));
  if (question != std::string_view::npos) r.rawQuery = std::string(target.substr(question + 1));
  if (!percentDecode(r.rawPath, r.path, false)) return false;
  r.query = Query(r.rawQuery);
  return true;
}

}  // namespace tovira::http
