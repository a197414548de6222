#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "http/request.h"

namespace tovira::http {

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
    kBadRequest,      // malformed message
    kHeaderTooLarge,  // over maxHeaderBytes
    kBodyTooLarge,    // over maxBodyBytes
  };

  RequestReader(int fd, std::size_t maxHeaderBytes, std::size_t maxBodyBytes);

  // Waits until bytes of a next request are at hand. False when the peer
  // closed, the socket failed or `deadline` passed first.
  bool waitForRequest(Clock::time_point deadline);

  // Reads one whole request (header and body) by `deadline`. Sets
  // `keepAlive` to what the request allows. A request that announces
  // "Expect: 100-continue" is sent the interim reply before its body is read.
  Outcome read(Request& request, bool& keepAlive, Clock::time_point deadline);

 private:
  // Appends what the socket has; 1 on data, 0 on end of stream, -1 on
  // failure, -2 on time-out.
  int fill(Clock::time_point deadline);

  int fd_;
  std::size_t maxHeaderBytes_;
  std::size_t maxBodyBytes_;
  std::string buffer_;
};

}  // namespace tovira::http
