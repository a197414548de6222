#pragma once

#include <cstddef>

#include "http/request.h"
#include "http/response_writer.h"
#include "platform/child_process.h"

namespace tovira::streaming {

inline constexpr std::size_t kCopyBufferBytes = 64 * 1024;

// Copies the standard output of `child` (started with Output::kPipe) to `w`
// as it comes, until the child closes it. A client who hangs up ends the
// copy at once, also while the child writes nothing, and so does a failed
// write; the child's process group is then killed. With `flushEachWrite`
// every piece leaves immediately (the status goes out with the first one).
// Always reaps the child before returning.
void copyChildOutput(platform::ChildProcess& child, http::ResponseWriter& w, const http::Request& r,
                     bool flushEachWrite);

}  // namespace tovira::streaming
