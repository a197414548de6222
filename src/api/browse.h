#pragma once

#include <vector>

#include "api/router.h"
#include "browse/listing.h"
#include "core/json_writer.h"
#include "http/request.h"
#include "http/response_writer.h"
#include "http/serve_mux.h"

namespace tovira::api {

// The JSON forms of the browser's records: an entry in field order with
// "kind" and "is_media" left out when empty, a breadcrumb as a key set.
void appendJson(json::Writer& w, const browse::BrowseEntry& entry);
void appendJson(json::Writer& w, const std::vector<browse::BrowseEntry>& entries);
void appendJson(json::Writer& w, const std::vector<browse::Breadcrumb>& crumbs);

// GET "/api/browse?path=...&q=...": the computer root (no path) or one
// folder's listing, with its parent and breadcrumbs.
void handleBrowse(http::ResponseWriter& w, http::Request& r);
// GET "/api/browse/search?q=...&path=...": a search below one folder, or
// below every drive but optical ones; 80 results and 8 s at most.
void handleBrowseSearch(http::ResponseWriter& w, http::Request& r);

// The file-system browser's two routes, behind the management gate.
void addBrowseRoutes(http::ServeMux& mux, const Gates& gates);

}  // namespace tovira::api
