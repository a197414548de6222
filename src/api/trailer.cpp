#include "api/trailer.h"

#include <string>

#include "core/text.h"
#include "http/reply.h"

namespace tovira::api {

void handleTrailer(const metadata::TrailerLookup& lookup, http::ResponseWriter& w, http::Request& r) {
  w.header().set("Content-Type", "application/json");
  const std::string title = r.query.get("title");
  const std::string year = r.query.get("year");
  const std::string type = r.query.get("type");
  metadata::TrailerResult result = lookup.Lookup(text::trimSpace(title), text::trimSpace(year), text::trimSpace(type));
  http::writeJsonReply(w, metadata::toJson(result));
}

}  // namespace tovira::api
