#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "http/response_writer.h"

namespace tovira::http {

// A ResponseWriter that keeps everything in memory, for testing handlers
// without a socket. Headers are captured when the status is written (later
// changes to header() do not reach sentHeaders(), as on the wire); sendFile
// reads the file's bytes into the body.
class ResponseRecorder : public ResponseWriter {
 public:
  Headers& header() override { return live_; }
  void writeHeader(int status) override;
  bool write(std::string_view bytes) override;
  bool flush() override;
  bool sendFile(int fd, std::int64_t offset, std::int64_t length) override;
  bool headerWritten() const override { return written_; }
  // The status written, 200 when none was.
  int status() const override { return status_; }

  // The headers as they went out (the live ones while nothing went out yet).
  const Headers& sentHeaders() const { return written_ ? sent_ : live_; }
  const std::string& body() const { return body_; }
  bool flushed() const { return flushed_; }
  // Number of sendFile calls, to show a body went out without a user-space copy.
  int sendFileCalls() const { return sendFileCalls_; }

 private:
  Headers live_;
  Headers sent_;
  std::string body_;
  int status_ = 200;
  bool written_ = false;
  bool flushed_ = false;
  int sendFileCalls_ = 0;
};

}  // namespace tovira::http
