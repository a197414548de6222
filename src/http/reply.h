#pragma once

#include <string_view>

#include "http/handler.h"
#include "http/response_writer.h"

namespace tovira::http {

// The JSON reply: status 200 (or `status`), Content-Type "application/json",
// the encoded document followed by one line break.
void writeJsonReply(ResponseWriter& w, std::string_view json, int status = 200);

// The plain-text error reply: `message` and one line break, Content-Type
// "text/plain; charset=utf-8", X-Content-Type-Options "nosniff"; a
// Content-Length set earlier is dropped, every other header stays.
void writeError(ResponseWriter& w, std::string_view message, int status);

// The cross-origin middleware: sets the four Access-Control headers, answers
// OPTIONS itself with 200 and an empty body, otherwise calls `next`.
Handler cors(Handler next);

}  // namespace tovira::http
