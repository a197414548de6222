#pragma once

#include <cstdint>
#include <string_view>

#include "core/time_format.h"
#include "http/request.h"
#include "http/response_writer.h"

namespace tovira::http {

// An open file handed to serveContent: its descriptor and size. The caller
// owns the descriptor.
struct ContentFile {
  int fd = -1;
  std::int64_t size = 0;
};

// Answers `r` from `file` by the byte-range and conditional rules of RFC 9110:
// Last-Modified (unless modtime is zero or the epoch), If-Match,
// If-Unmodified-Since, If-None-Match, If-Modified-Since, If-Range, single and
// multipart ranges, 416 for unparsable or non-overlapping ranges, HEAD without
// a body. Content-Type is taken from `name`'s extension, else sniffed from the
// first 512 bytes, unless the handler set one. The body goes out by sendFile.
void serveContent(ResponseWriter& w, const Request& r, std::string_view name, timefmt::TimePoint modtime,
                  const ContentFile& file);

// Content type by file extension (".jpg" -> "image/jpeg"), "" when unknown.
std::string_view mimeTypeByExtension(std::string_view extension);
// Content type sniffed from the first bytes of a file (the WHATWG rules for
// the common types), "application/octet-stream" when nothing matches.
std::string_view sniffContentType(std::string_view head);

}  // namespace tovira::http
