#pragma once

#include <cstddef>

#include "http/request.h"
#include "http/response_writer.h"

namespace tovira::http {

// Why copyToClient returned.
enum class CopyEnd {
  kSourceEnded,   // the source reached its end
  kSourceFailed,  // reading or watching the source failed
  kClientLeft,    // the client hung up (or closed() turned true)
  kWriteFailed,   // a write to the client failed
};

struct CopyOptions {
  // Every piece leaves at once; the status goes out with the first one.
  bool flushEachWrite = false;
  // The most that is read, and written, at a time.
  std::size_t bufferBytes = std::size_t{64} * 1024;
};

// Copies what `source` (the read end of a pipe, say) yields to the client as
// it comes, until the source ends, the client leaves, or a write fails. A
// client that hangs up ends the copy at once, also while the source yields
// nothing; bytes the client sends meanwhile (a next request) are left for
// the connection to read. A request without a connection (built in tests)
// is asked closed() every 200 ms instead.
CopyEnd copyToClient(int source, ResponseWriter& w, const Request& r, CopyOptions options = {});

}  // namespace tovira::http
