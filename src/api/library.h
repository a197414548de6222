#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "api/router.h"
#include "core/json_writer.h"
#include "http/request.h"
#include "http/response_writer.h"
#include "http/serve_mux.h"

namespace tovira::media {
class Scanner;
}
namespace tovira::metadata {
class MetadataFetcher;
}
namespace tovira::thumbnails {
class ArtworkWarmup;
}
namespace tovira::upnp {
class Discovery;
}

namespace tovira::api {

class ListingCache;

// The status endpoint's record, written in field order; only ConfigError is
// left out when empty.
struct ServerStatus {
  std::string Name;
  std::string LocalIP;
  std::int64_t Port = 0;
  std::string Version;
  std::int64_t MediaCount = 0;
  std::int64_t MovieCount = 0;
  std::int64_t SeriesCount = 0;
  std::int64_t PhotoCount = 0;
  std::int64_t MusicCount = 0;
  std::int64_t DeviceCount = 0;
  std::vector<std::string> Folders;  // [] when none, never null
  std::string ConfigError;           // why the configuration file did not parse
};
void appendJson(json::Writer& w, const ServerStatus& status);

// Who answers, for the status endpoint.
struct ServerIdentity {
  std::string localIP;
  std::int64_t port = 0;
  std::string version;
  // The configuration file's parse error, "" when it was read (or absent).
  std::string configError;
};

// "/api/status": the library's counts and folders, the renderers known now.
void handleStatus(const media::Scanner& scanner, std::int64_t deviceCount, const ServerIdentity& identity,
                  http::ResponseWriter& w, http::Request& r);

// "/api/media[?type=...]": the library, or the items of exactly that type
// (null when none), with the counts of the whole library. With a cache, the
// whole list's reply is encoded once per library change.
void handleMediaList(const media::Scanner& scanner, http::ResponseWriter& w, http::Request& r,
                     ListingCache* cache = nullptr);

// "/api/media/<id>": one item, completed by a probe first when it still
// lacks its playing time or tracks.
void handleMediaDetail(media::Scanner& scanner, http::ResponseWriter& w, http::Request& r);

// POST "/api/rescan": scans the library folders again and answers once the
// new library is in place. `afterRescan` (may be empty) is called after a
// scan and must not block: it starts the artwork warm-up in the background.
void handleRescan(media::Scanner& scanner, const metadata::MetadataFetcher& metadata,
                  const std::function<void()>& afterRescan, http::ResponseWriter& w, http::Request& r);

// The library's routes: status (with the renderers `devices` knows now),
// the media list (its whole-list reply kept between library changes), an
// item's details, and the rescan (behind the management gate), after which
// `warmup` starts.
void addLibraryRoutes(http::ServeMux& mux, media::Scanner& scanner, const metadata::MetadataFetcher& metadata,
                      const upnp::Discovery& devices, thumbnails::ArtworkWarmup& warmup, ServerIdentity identity,
                      const Gates& gates);

}  // namespace tovira::api
