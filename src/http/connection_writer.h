#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "http/request.h"
#include "http/response_writer.h"

namespace tovira::http {

// The ResponseWriter of one request on a server connection: serialises the
// status line and the headers itself, buffers small writes, frames the body
// with Content-Length or chunked coding, and sends files with sendfile(2).
class ConnectionWriter : public ResponseWriter {
 public:
  // `keepAlive`: whether the request allows another request on the
  // connection. While `shuttingDown` is set the reply asks the client to close.
  ConnectionWriter(int socketFd, const Request& request, bool keepAlive, const std::atomic<bool>& shuttingDown);

  Headers& header() override { return live_; }
  void writeHeader(int status) override;
  bool write(std::string_view bytes) override;
  bool flush() override;
  bool sendFile(int fd, std::int64_t offset, std::int64_t length) override;
  bool headerWritten() const override { return wroteHeader_; }
  int status() const override { return status_; }

  // Completes the reply once the handler has returned. True when the
  // connection can carry another request.
  bool finish();

 private:
  bool bodyAllowed() const;
  // Sends the status line, the headers and the buffered body. `final`: the
  // handler is done, so the body's length is known.
  bool commit(bool final);
  bool sendBuffered(bool last);
  bool sendRaw(std::string_view a, std::string_view b = {}, std::string_view c = {});

  int fd_;
  bool isHead_;
  int versionMinor_;
  bool keepAlive_;
  const std::atomic<bool>& shuttingDown_;

  Headers live_;
  Headers sent_;
  int status_ = 200;
  bool wroteHeader_ = false;
  bool committed_ = false;
  bool chunked_ = false;
  bool closeAfter_ = false;
  bool failed_ = false;
  std::int64_t declaredLength_ = -1;  // Content-Length on the wire, -1 when none
  std::int64_t bodySent_ = 0;
  std::int64_t discarded_ = 0;  // bytes written for a reply that has no body (HEAD)
  std::string buffer_;
};

}  // namespace tovira::http
