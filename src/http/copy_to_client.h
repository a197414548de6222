#pragma once

#include <chrono>
#include <cstddef>
#include <stop_token>

#include "http/request.h"
#include "http/response_writer.h"

namespace tovira::http {

// Why copyToClient returned.
enum class CopyEnd {
  kSourceEnded,   // the source reached its end
  kSourceFailed,  // reading or watching the source failed
  kClientLeft,    // the client hung up (or closed() turned true)
  kWriteFailed,   // a write to the client failed
  kStalled,       // the client took no byte for the stall time-out
  kStopped,       // the stop token was triggered
};

struct CopyOptions {
  // Every piece leaves at once; the status goes out with the first one.
  bool flushEachWrite = false;
  // The most that is read, and written, at a time.
  std::size_t bufferBytes = std::size_t{64} * 1024;
  // When above zero: bytes wait for the client and it has taken none for
  // this long. A source that is slow to yield never counts.
  std::chrono::milliseconds stallTimeout{0};
  // Ends the copy at once, also while a write waits for a client that does
  // not read.
  std::stop_token stop{};
};

// Copies what `source` (the read end of a pipe, say) yields to the client as
// it comes, until the source ends, the client leaves, a write fails, the
// client stalls or the stop is requested. A client that hangs up ends the
// copy at once, also while the source yields nothing; bytes the client sends
// meanwhile (a next request) are left for the connection to read. A request
// without a connection (built in tests) is asked closed() every 200 ms
// instead. A stall or a stop shuts the connection down: the reply was cut
// short, so nothing more can follow on it.
CopyEnd copyToClient(int source, ResponseWriter& w, const Request& r, const CopyOptions& options = {});

}  // namespace tovira::http
