/*
 * Sets headers, then the status, then writes the body in one piece, since the first write sends
 * the headers along; the wrapper sets its headers before the inner handler runs for the same
 * reason.
 */
#include "http/reply.h"

#include <string>
#include <utility>

namespace tovira::http {

void writeJsonReply(ResponseWriter& w, std::string_view json, int status) {
  w.header().set("Content-Type", "application/json");
  w.writeHeader(status);
  std::string body;
  // One allocation holds the text and its line break.
  body.reserve(json.size() + 1);
  body.append(json);
  body.push_back('\n');
  w.write(body);
}

void writeError(ResponseWriter& w, std::string_view message, int status) {
  Headers& h = w.header();
  // A length set for an earlier intended body would not match this one; without it the writer can
  // work out its own.
  h.remove("Content-Length");
  h.set("Content-Type", "text/plain; charset=utf-8");
  h.set("X-Content-Type-Options", "nosniff");
  w.writeHeader(status);
  std::string body;
  body.reserve(message.size() + 1);
  body.append(message);
  body.push_back('\n');
  w.write(body);
}

Handler cors(Handler next) {
  return [next = std::move(next)](ResponseWriter& w, Request& r) {
    Headers& h = w.header();
    h.set("Access-Control-Allow-Origin", "*");
    h.set("Access-Control-Allow-Methods", "GET, POST, OPTIONS, PUT, DELETE");
    h.set("Access-Control-Allow-Headers", "Content-Type, Range, Authorization");
    h.set("Access-Control-Expose-Headers", "Content-Length, Content-Range, Accept-Ranges, X-Content-Duration");
    if (r.method == "OPTIONS") {
      w.writeHeader(200);
      return;
    }
    next(w, r);
  };
}

}  // namespace tovira::http
