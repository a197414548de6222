/*
 * Answers the folder browser's two GET requests with JSON: one lists a folder, the other searches
 * below it. Each handler trims its query parameters, hands them to the browse functions and turns
 * the outcome into either an error reply or a success object. Entries and breadcrumbs are first
 * encoded to text by the appendJson overloads and then placed in that object as raw JSON.
 */
#include "api/browse.h"

#include <string>

#include "api/router.h"
#include "browse/search.h"
#include "core/text.h"
#include "http/reply.h"

namespace tovira::api {

namespace {

// The appendJson overload is chosen by T, so a new type needs its own before it can be encoded
// here.
template <class T>
std::string encoded(const T& value) {
  std::string out;
  json::Writer w(out);
  appendJson(w, value);
  return out;
}

}  // namespace

// Kind and is_media go through fieldOmitEmpty, unlike the other three, so a client must cope with
// entries that lack them.
void appendJson(json::Writer& w, const browse::BrowseEntry& entry) {
  w.beginObject()
      .field("name", entry.Name)
      .field("path", entry.Path)
      .field("type", entry.Type)
      .fieldOmitEmpty("kind", entry.Kind)
      .fieldOmitEmpty("is_media", entry.IsMedia)
      .endObject();
}

void appendJson(json::Writer& w, const std::vector<browse::BrowseEntry>& entries) {
  w.beginArray();
  for (const browse::BrowseEntry& entry : entries) appendJson(w, entry);
  w.endArray();
}

void appendJson(json::Writer& w, const std::vector<browse::Breadcrumb>& crumbs) {
  w.beginArray();
  for (const browse::Breadcrumb& crumb : crumbs)
    w.beginObject().field("name", crumb.Name).field("path", crumb.Path).endObject();
  w.endArray();
}

void handleBrowse(http::ResponseWriter& w, http::Request& r) {
  using Outcome = browse::Listing::Outcome;
  if (r.method != "GET") {
    http::writeError(w, "Método não permitido", 405);
    return;
  }
  const std::string path(text::trimSpace(r.query.get("path")));
  // The filter is lower-cased before it is passed on, unlike the search term in
  // handleBrowseSearch, which goes on as typed.
  const std::string filter = text::toLower(text::trimSpace(r.query.get("q")));

  const browse::Listing listing = browse::browseFolder(path, filter);
  // Both failures reply and return, so the success object below is built only for kListed.
  switch (listing.outcome) {
    case Outcome::kListed:
      break;
    case Outcome::kFolderUnreadable:
      http::writeError(w, "Pasta não encontrada ou inacessível: " + listing.error, 400);
      return;
    case Outcome::kEntriesUnreadable:
      http::writeError(w, "Não foi possível listar a pasta: " + listing.error, 400);
      return;
  }
  http::writeJsonReply(w, json::KeySet()
                              .set("success", true)
                              .set("path", listing.path)
                              .set("parent", listing.parent)
                              .set("is_root", listing.isRoot)
                              .setRaw("entries", encoded(listing.entries))
                              .setRaw("crumbs", encoded(listing.crumbs))
                              .str());
}

void handleBrowseSearch(http::ResponseWriter& w, http::Request& r) {
  if (r.method != "GET") {
    http::writeError(w, "Método não permitido", 405);
    return;
  }
  const std::string path(text::trimSpace(r.query.get("path")));
  const std::string query(text::trimSpace(r.query.get("q")));
  // Checked after trimming, so a q of only spaces is also refused with 400 and no search is
  // started.
  if (query.empty()) {
    http::writeError(w, "Informe um termo de busca", 400);
    return;
  }

  const browse::SearchResult found = browse::searchFolders(path, query);
  switch (found.outcome) {
    case browse::SearchResult::Outcome::kSearched:
      break;
    case browse::SearchResult::Outcome::kFolderUnreadable:
      http::writeError(w, "Pasta inválida: " + found.error, 400);
      return;
    case browse::SearchResult::Outcome::kBusy:
      // The header has to be set before writeError sends the reply. Retry-After counts in seconds,
      // so kSearchBudget must be in seconds too.
      w.header().set("Retry-After", std::to_string(browse::kSearchBudget.count()));
      http::writeError(w, "Busca em andamento, tente novamente", 503);
      return;
  }
  http::writeJsonReply(w, json::KeySet()
                              .set("success", true)
                              .set("query", query)
                              .set("count", found.entries.size())
                              .setRaw("entries", encoded(found.entries))
                              .str());
}

void addBrowseRoutes(http::ServeMux& mux, const Gates& gates) {
  // Both routes are registered through the same managed gate.
  RouteGroup(mux, gates.managed).handle("/api/browse/search", handleBrowseSearch).handle("/api/browse", handleBrowse);
}

}  // namespace tovira::api
