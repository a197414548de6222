/*
 * Serves the library's status, listing, item details and rescan, all from one shared scanner. The
 * unfiltered listing is kept as a finished reply body under the scanner's generation number, so it
 * is rebuilt only when no body is held for the current generation. A rescan runs inside its
 * request and starts the artwork warmup before replying. The reading routes sit behind the open
 * gate, the rescan behind the managed one.
 */
#include "api/library.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api/listing_cache.h"
#include "api/router.h"
#include "http/reply.h"
#include "media/scan.h"
#include "media/scanner.h"
#include "models/media_item_json.h"
#include "thumbnails/warmup.h"
#include "upnp/discovery.h"

namespace tovira::api {

namespace {

constexpr std::string_view kDetailPrefix = "/api/media/";

}  // namespace

// The field names are what clients read, so renaming one breaks them. config_error appears only
// when there is an error to show.
void appendJson(json::Writer& w, const ServerStatus& status) {
  w.beginObject()
      .field("name", status.Name)
      .field("local_ip", status.LocalIP)
      .field("port", status.Port)
      .field("version", status.Version)
      .field("media_count", status.MediaCount)
      .field("movie_count", status.MovieCount)
      .field("series_count", status.SeriesCount)
      .field("photo_count", status.PhotoCount)
      .field("music_count", status.MusicCount)
      .field("device_count", status.DeviceCount)
      .field("folders", status.Folders)
      .fieldOmitEmpty("config_error", status.ConfigError)
      .endObject();
}

void handleStatus(const media::Scanner& scanner, std::int64_t deviceCount, const ServerIdentity& identity,
                  http::ResponseWriter& w, http::Request& /*r*/) {
  const media::LibraryCounts counts = scanner.Counts();
  ServerStatus status;
  status.Name = "Tovira PC Server";
  status.LocalIP = identity.localIP;
  status.Port = identity.port;
  status.Version = identity.version;
  status.MediaCount = counts.All;
  status.MovieCount = counts.Movies;
  status.SeriesCount = counts.Series;
  status.PhotoCount = counts.Photos;
  status.MusicCount = counts.Music;
  status.DeviceCount = deviceCount;
  status.Folders = scanner.Folders();
  status.ConfigError = identity.configError;
  std::string body;
  json::Writer writer(body);
  appendJson(writer, status);
  http::writeJsonReply(w, body);
}

void handleMediaList(const media::Scanner& scanner, http::ResponseWriter& w, http::Request& r, ListingCache* cache) {
  const std::string type = r.query.get("type");
  // Read before the items: a body kept under it is never older than the library it names.
  const std::uint64_t generation = scanner.Generation();
  // Only the listing without a type is cached; a filtered request neither reads nor replaces the
  // stored body.
  if (cache != nullptr && type.empty()) {
    // The shared pointer keeps the body alive while it is being written, even if another request
    // stores a newer one meanwhile.
    if (std::shared_ptr<const std::string> body = cache->find(generation)) {
      w.header().set("Content-Type", "application/json");
      w.writeHeader(200);
      w.write(*body);
      return;
    }
  }
  // Unset and empty differ: without a list the reply has "media": null and a count of 0, while an
  // empty list is still written as a list.
  std::optional<media::ItemList> items;
  if (type.empty()) {
    items = scanner.GetAll();
  } else {
    items = scanner.GetByType(type);
  }
  // These totals ignore the filter: with 300 items of which 12 match the type, count is 12 and
  // total_count is 300.
  const media::LibraryCounts counts = scanner.Counts();

  json::KeySet reply;
  reply.set("success", true)
      .set("count", items ? items->size() : 0)
      .set("total_count", counts.All)
      .set("movie_count", counts.Movies)
      .set("series_count", counts.Series)
      .set("photo_count", counts.Photos)
      .set("music_count", counts.Music);
  if (items) {
    std::string media;
    json::Writer writer(media);
    models::appendJson(writer, *items);
    reply.setRaw("media", std::move(media));
  } else {
    reply.setNull("media");
  }
  if (cache != nullptr && type.empty()) {
    // The same bytes writeJsonReply sends, kept whole.
    auto body = std::make_shared<std::string>(reply.str());
    body->push_back('\n');
    // The body is filed under the generation read at the start, not the present one. If the
    // library changed while the list was being built, the next request asks for a newer number and
    // does not get this body.
    cache->store(generation, body);
    w.header().set("Content-Type", "application/json");
    w.writeHeader(200);
    w.write(*body);
    return;
  }
  http::writeJsonReply(w, reply.str());
}

void handleMediaDetail(media::Scanner& scanner, http::ResponseWriter& w, http::Request& r) {
  // Only the prefix goes: a further slash stays part of the ID.
  const std::string id = r.path.starts_with(kDetailPrefix) ? r.path.substr(kDetailPrefix.size()) : "";
  // A bare "/api/media/" ends here with 400, whereas "/api/media/a/b" goes on to look up the ID
  // "a/b".
  if (id.empty()) {
    http::writeError(w, "ID inválido", 400);
    return;
  }
  // GetByID completes the item with a probe before it returns.
  media::ItemPtr item = scanner.GetByID(id);
  if (!item) {
    http::writeError(w, "Mídia não encontrada", 404);
    return;
  }
  http::writeJsonReply(w, models::toJson(*item));
}

void handleRescan(media::Scanner& scanner, const metadata::MetadataFetcher& metadata,
                  const std::function<void()>& afterRescan, http::ResponseWriter& w, http::Request& r) {
  // Checked first, so that a plain GET cannot set off a scan.
  if (r.method != "POST") {
    http::writeError(w, "Método não permitido", 405);
    return;
  }
  (void)media::Scan(scanner, metadata);
  // The callback runs after Scan has returned, so work started by it begins from the rescanned
  // library. It may be empty. The count in the reply is also read after the scan.
  if (afterRescan) afterRescan();
  http::writeJsonReply(w, json::KeySet()
                              .set("success", true)
                              .set("count", scanner.Count())
                              .set("message", "Pastas reescaneadas com sucesso")
                              .str());
}

void addLibraryRoutes(http::ServeMux& mux, media::Scanner& scanner, const metadata::MetadataFetcher& metadata,
                      const upnp::Discovery& devices, thumbnails::ArtworkWarmup& warmup, ServerIdentity identity,
                      const Gates& gates) {
  // The cache outlives this call through the listing handler's own share of it. The scanner,
  // metadata, devices and warmup are captured by reference and must outlive the routes.
  auto cache = std::make_shared<ListingCache>();
  RouteGroup(mux, gates.open)
      .handle("/api/status",
              [&scanner, &devices, identity = std::move(identity)](http::ResponseWriter& w, http::Request& r) {
                // The device count is taken anew for each request, while identity was moved into
                // the handler and stays as it was when the routes were added.
                handleStatus(scanner, static_cast<std::int64_t>(devices.GetAll().size()), identity, w, r);
              })
      .handle("/api/media", [&scanner, cache](http::ResponseWriter& w,
                                              http::Request& r) { handleMediaList(scanner, w, r, cache.get()); })
      .handle("/api/media/",
              [&scanner](http::ResponseWriter& w, http::Request& r) { handleMediaDetail(scanner, w, r); });
  // Rescan is registered apart from the reading routes because it changes the library and so needs
  // the stricter gate.
  RouteGroup(mux, gates.managed)
      .handle("/api/rescan", [&scanner, &metadata, &warmup](http::ResponseWriter& w, http::Request& r) {
        handleRescan(
            scanner, metadata, [&warmup] { warmup.Start(); }, w, r);
      });
}

}  // namespace tovira::api
