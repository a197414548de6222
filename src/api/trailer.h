#pragma once

#include "http/request.h"
#include "http/response_writer.h"
#include "http/serve_mux.h"
#include "metadata/trailer.h"

namespace tovira::api {

// "/api/trailer?title=...&year=...&type=movie|tv": a title's details and
// trailer. Every answer, failures included, is a 200 JSON reply.
void handleTrailer(const metadata::TrailerLookup& lookup, http::ResponseWriter& w, http::Request& r);

void addTrailerRoute(http::ServeMux& mux, const metadata::TrailerLookup& lookup);

}  // namespace tovira::api
