// The request reader fed from a socket pair: the fuzzer's bytes are one
// connection's whole input, read request after request until the reader
// stops, each request then split and routed the way the server does it.

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "http/request.h"
#include "http/request_reader.h"
#include "http/serve_mux.h"
#include "support/response_recorder.h"

namespace {

using tovira::fuzz::check;
using namespace tovira::http;

bool hasDotSegment(std::string_view path) {
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    std::string_view segment = path.substr(start, slash == std::string_view::npos ? path.npos : slash - start);
    if (segment == "." || segment == "..") return true;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return false;
}

const ServeMux& mux() {
  static const ServeMux instance = [] {
    ServeMux m;
    // A handler only ever sees a clean path: no dot segments, no doubled
    // slashes, whatever the client sent.
    auto checked = [](ResponseWriter& w, Request& r) {
      check(r.path.empty() || r.path[0] == '/', "routed path is rooted", r.path);
      check(!hasDotSegment(r.path), "routed path has no dot segment", r.path);
      check(r.path.find("//") == std::string::npos, "routed path has no doubled slash", r.path);
      w.writeHeader(204);
    };
    m.handle("/", checked);
    m.handle("/api/folders", checked);
    m.handle("/stream/", checked);
    m.handle("/thumbnails/", checked);
    return m;
  }();
  return instance;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;
  // The whole input fits the socket's buffer (run with -max_len of at most
  // 64 KiB), so it is written at once and the sending side shut.
  int buffer = 1 << 20;
  ::setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
  std::size_t sent = 0;
  while (sent < size) {
    ssize_t n = ::send(fds[1], data + sent, size - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  ::shutdown(fds[1], SHUT_WR);

  // Small limits, so that short inputs reach the "too large" paths too.
  RequestReader reader(fds[0], 4096, 8192);
  const auto deadline = RequestReader::Clock::now() + std::chrono::seconds(5);
  for (int i = 0; i < 64 && reader.waitForRequest(deadline); ++i) {
    Request request;
    bool keepAlive = false;
    RequestReader::Outcome outcome = reader.read(request, keepAlive, deadline);
    check(outcome != RequestReader::Outcome::kTimedOut, "a shut connection never times out");
    if (outcome != RequestReader::Outcome::kRequest) break;
    check(!request.method.empty(), "a request has a method");
    check(request.versionMinor == 0 || request.versionMinor == 1, "HTTP/1.0 or HTTP/1.1");
    check(request.body.size() <= 8192, "body within its limit");
    // Only the chunked coding, named alone, frames a body that is accepted.
    const std::vector<std::string> codings = request.headers.values("Transfer-Encoding");
    check(codings.size() <= 1, "at most one Transfer-Encoding field");
    if (!codings.empty()) {
      std::string_view coding = codings[0];
      while (!coding.empty() && (coding.front() == ' ' || coding.front() == '\t')) coding.remove_prefix(1);
      while (!coding.empty() && (coding.back() == ' ' || coding.back() == '\t')) coding.remove_suffix(1);
      std::string lower(coding);
      for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
      check(lower == "chunked", "the coding is chunked", codings[0]);
    }
    for (const auto& [name, value] : request.headers.fields()) {
      const std::string canonical = canonicalHeaderName(name);
      check(canonical.size() == name.size(), "canonical header name keeps its length", name);
    }
    if (splitTarget(request)) {
      ResponseRecorder w;
      mux().serve(w, request);
      check(w.status() == 204 || w.status() == 301 || w.status() == 404 || w.status() == 400,
            "routed reply is the handler's, a redirect or a refusal");
      if (w.status() == 301) {
        const std::string location = w.sentHeaders().get("Location");
        check(!location.empty() && location[0] == '/', "a redirect stays on this server", location);
        check(location.rfind("//", 0) != 0 && location.rfind("/\\", 0) != 0, "a redirect never names another host",
              location);
      }
    }
    if (!keepAlive) break;
  }
  ::close(fds[0]);
  ::close(fds[1]);
  return 0;
}
