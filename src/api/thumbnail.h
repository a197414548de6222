#pragma once

#include "http/request.h"
#include "http/response_writer.h"
#include "http/serve_mux.h"

namespace tovira::media {
class Scanner;
}
namespace tovira::thumbnails {
class Generator;
}

namespace tovira::api {

// "/thumbnails/<id>[_backdrop][.jpg]": the poster or backdrop of a movie or
// episode, made on first request and then served from the cache with byte
// ranges, conditional requests and a day of client caching; likewise
// "/thumbnails/photo/<id>[.jpg]", the small copy of a photo.
void handleThumbnail(media::Scanner& scanner, thumbnails::Generator& generator, http::ResponseWriter& w,
                     http::Request& r);

void addThumbnailRoutes(http::ServeMux& mux, media::Scanner& scanner, thumbnails::Generator& generator);

}  // namespace tovira::api
