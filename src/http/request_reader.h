#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "http/request.h"

namespace tovira::http {

// Room for a request's framing beyond its header and body limits: chunk
// sizes, chunk extensions and trailers. A request that needs more is
// refused.
inline constexpr std::size_t kFramingAllowance = std::size_t{64} * 1024;

// Reads requests off one connection. The parsing is Boost.Beast's (kept in
// this one translation unit: its headers are slow to compile); the socket is
// a plain blocking descriptor polled with deadlines.
class RequestReader {
 public:
  using Clock = std::chrono::steady_clock;

  enum class Outcome {
    kRequest,         // `request` is filled
    kClosed,          // the peer closed before sending a byte, or the socket failed
    kTimedOut,        // the deadline passed
    kBadRequest,      // malformed message, a coding other than chunked, or framing beyond the request bound
    kHeaderTooLarge,  // over maxHeaderBytes, or trailers beyond the request bound
    kBodyTooLarge,    // over maxBodyBytes
  };

  RequestReader(int fd, std::size_t maxHeaderBytes, std::size_t maxBodyBytes);

  // Waits until bytes of a next request are at hand. False when the peer
  // closed, the socket failed or `deadline` passed first.
  bool waitForRequest(Clock::time_point deadline);

  // Reads one whole request (header and body) by `deadline`, its header by
  // `headerDeadline`. Sets `keepAlive` to what the request allows. A request
  // that announces "Expect: 100-continue" is sent the interim reply before
  // its body is read. No request takes more than the request bound
  // (maxHeaderBytes + maxBodyBytes + kFramingAllowance) off the socket.
  Outcome read(Request& request, bool& keepAlive, Clock::time_point deadline,
               Clock::time_point headerDeadline = Clock::time_point::max());

 private:
  // Appends what the socket has, at most `most` bytes; 1 on data, 0 on end
  // of stream, -1 on failure, -2 on time-out.
  int fill(Clock::time_point deadline, std::size_t most);

  int fd_;
  std::size_t maxHeaderBytes_;
  std::size_t maxBodyBytes_;
  std::string buffer_;
};

// Splits the request-target (origin or absolute form, or "*") into path and
// query, the path percent-decoded; false for a target the server refuses.
bool splitTarget(Request& r);

}  // namespace tovira::http
