/*
 * Turns a trailer query into one lookup and writes its result as JSON, with the lookup object held
 * by reference for as long as the route exists.
 */
#include "api/trailer.h"

#include <string>

#include "api/router.h"
#include "core/text.h"
#include "http/reply.h"

namespace tovira::api {

void handleTrailer(const metadata::TrailerLookup& lookup, http::ResponseWriter& w, http::Request& r) {
  w.header().set("Content-Type", "application/json");
  const std::string title = r.query.get("title");
  const std::string year = r.query.get("year");
  const std::string type = r.query.get("type");
  // Surrounding spaces are trimmed before the lookup. Its result is written without a failure
  // branch, so any failure has to be expressed inside the JSON.
  metadata::TrailerResult result = lookup.Lookup(text::trimSpace(title), text::trimSpace(year), text::trimSpace(type));
  http::writeJsonReply(w, metadata::toJson(result));
}

void addTrailerRoute(http::ServeMux& mux, const metadata::TrailerLookup& lookup) {
  RouteGroup(mux, http::cors).handle("/api/trailer", [&lookup](http::ResponseWriter& w, http::Request& r) {
    handleTrailer(lookup, w, r);
  });
}

}  // namespace tovira::api
