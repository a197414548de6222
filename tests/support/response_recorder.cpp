/*
 * Collects a response in memory; each body method first calls writeHeader(200), which fixes status
 * and headers unless an earlier call already did.
 */
#include "support/response_recorder.h"

#include <unistd.h>

#include <cerrno>

namespace tovira::http {

void ResponseRecorder::writeHeader(int status) {
  // The first status wins: after writeHeader(404), the 200 from write() changes nothing.
  if (written_) return;
  written_ = true;
  status_ = status;
  sent_ = live_;
}

bool ResponseRecorder::write(std::string_view bytes) {
  writeHeader(200);
  body_.append(bytes);
  return true;
}

bool ResponseRecorder::flush() {
  writeHeader(200);
  flushed_ = true;
  return true;
}

bool ResponseRecorder::sendFile(int fd, std::int64_t offset, std::int64_t length) {
  writeHeader(200);
  ++sendFileCalls_;
  char buffer[64 * 1024];
  while (length > 0) {
    std::size_t want =
        length < static_cast<std::int64_t>(sizeof buffer) ? static_cast<std::size_t>(length) : sizeof buffer;
    ssize_t n = ::pread(fd, buffer, want, offset);
    if (n < 0 && errno == EINTR) continue;
    // End of file before `length` bytes also counts as failure; what was read stays in body_.
    if (n <= 0) return false;
    body_.append(buffer, static_cast<std::size_t>(n));
    offset += n;
    length -= n;
  }
  return true;
}

}  // namespace tovira::http
