#pragma once

#include <cstdint>
#include <string_view>

#include "http/headers.h"

namespace tovira::http {

// How a handler answers. The status and the headers go out with the first
// write or flush (status 200 when writeHeader was not called). A reply that
// ends before any flush gets a Content-Length; otherwise the body is chunked
// unless the handler set Content-Length itself. HEAD replies carry no body.
// Header names are written in canonical form.
class ResponseWriter {
 public:
  virtual ~ResponseWriter() = default;

  virtual Headers& header() = 0;
  // Sets the status; only the first call counts.
  virtual void writeHeader(int status) = 0;
  // False once the client has gone away; later writes do nothing.
  virtual bool write(std::string_view bytes) = 0;
  // Sends the status, the headers and whatever is buffered now.
  virtual bool flush() = 0;
  // Sends `length` bytes of the open file `fd` from `offset` (sendfile on
  // Linux, the bytes never enter user space). False on failure.
  virtual bool sendFile(int fd, std::int64_t offset, std::int64_t length) = 0;

  virtual bool headerWritten() const = 0;
  virtual int status() const = 0;
};

}  // namespace tovira::http
