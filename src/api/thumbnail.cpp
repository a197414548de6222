/*
 * Answers thumbnail requests for photos, movies and series. Both handlers follow one sequence:
 * parse the path (400 on failure), find the item and pass its file path through the library fence
 * (404), have the generator supply a cached picture (500), then send that file with
 * serveCacheFile. The handlers keep no state of their own. The route holds references to the
 * scanner and the generator, so both must outlive the mux.
 */
#include "api/thumbnail.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "api/router.h"
#include "core/text.h"
#include "http/content.h"
#include "http/reply.h"
#include "media/library_fence.h"
#include "media/scanner.h"
#include "media/thumbnail_url.h"
#include "models/media_item.h"
#include "platform/paths.h"
#include "platform/unique_fd.h"
#include "thumbnails/generator.h"
#include "thumbnails/warmup.h"

namespace tovira::api {

namespace {

// The cache file as the platform's file server answers it: the plain-text
// errors of a missing or forbidden file, else the content with its ranges
// and validators.
void serveCacheFile(http::ResponseWriter& w, const http::Request& r, const std::string& path) {
  // UniqueFd closes the descriptor on every return path, and O_CLOEXEC keeps it from leaking into
  // programs the server starts.
  const platform::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) {
    if (errno == ENOENT || errno == ENOTDIR) {
      http::writeError(w, "404 page not found", 404);
    } else if (errno == EACCES || errno == EPERM) {
      http::writeError(w, "403 Forbidden", 403);
    } else {
      http::writeError(w, "500 Internal Server Error", 500);
    }
    return;
  }
  struct stat st {};
  // Checking the open descriptor rather than the path keeps size and time tied to the file being
  // sent, even if the path is replaced meanwhile. A directory can be opened read-only, so S_ISREG
  // is what rejects it.
  if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    http::writeError(w, "500 Internal Server Error", 500);
    return;
  }
  // Whole seconds are enough, because HTTP dates carry no fractions.
  const timefmt::TimePoint modtime{std::chrono::seconds(st.st_mtim.tv_sec)};
  http::serveContent(w, r, platform::HostPaths::base(path), modtime,
                     http::ContentFile{file.get(), static_cast<std::int64_t>(st.st_size)});
}

// "/thumbnails/photo/<id>.jpg": the small copy of a photo of the library.
void handlePhotoThumbnail(media::Scanner& scanner, thumbnails::Generator& generator, http::ResponseWriter& w,
                          http::Request& r) {
  const std::optional<std::string_view> id = media::parsePhotoThumbnailPath(r.path);
  if (!id) {
    http::writeError(w, "Capa inválida", 400);
    return;
  }
  const media::ItemPtr item = scanner.GetByID(std::string(*id));
  // A null item stops the chain before its type is read. An unknown ID, an item that is not a
  // photo and a path the fence refuses all end in the same 404.
  const std::optional<std::string> source = item && item->Type == models::kPhoto
                                                ? media::LibraryFence(scanner.Folders()).toolInput(item->FilePath)
                                                : std::nullopt;
  if (!source) {
    http::writeError(w, "Mídia não encontrada", 404);
    return;
  }
  auto path = generator.EnsurePhoto(item->ID, *source);
  if (!path) {
    http::writeError(w, "Não foi possível gerar a miniatura", 500);
    return;
  }
  // One day in seconds. It is set after the checks, so the error replies above go out without it.
  w.header().set("Cache-Control", "public, max-age=86400");
  serveCacheFile(w, r, *path);
}

}  // namespace

void handleThumbnail(media::Scanner& scanner, thumbnails::Generator& generator, http::ResponseWriter& w,
                     http::Request& r) {
  // This test must come first, or a photo path would reach the poster parser below.
  if (text::startsWith(r.path, media::kPhotoThumbnailRoute)) {
    handlePhotoThumbnail(scanner, generator, w, r);
    return;
  }
  const std::optional<media::ThumbnailName> name = media::parseThumbnailPath(r.path);
  if (!name) {
    http::writeError(w, "Capa inválida", 400);
    return;
  }
  // "<id>_backdrop.jpg" selects the backdrop, while "<id>.jpg" selects the poster.
  const std::string_view kind = name->backdrop ? thumbnails::kBackdrop : thumbnails::kPoster;

  const media::ItemPtr item = scanner.GetByID(std::string(name->id));
  // A photo's ID is refused here, since photos are served only through their own route.
  const std::optional<std::string> source = item && (item->Type == models::kMovie || item->Type == models::kSeries)
                                                ? media::LibraryFence(scanner.Folders()).toolInput(item->FilePath)
                                                : std::nullopt;
  if (!source) {
    http::writeError(w, "Mídia não encontrada", 404);
    return;
  }
  auto path = generator.Ensure(item->ID, *source, kind);
  if (!path) {
    http::writeError(w, "Não foi possível gerar a capa", 500);
    return;
  }
  w.header().set("Cache-Control", "public, max-age=86400");
  serveCacheFile(w, r, *path);
}

void addThumbnailRoutes(http::ServeMux& mux, media::Scanner& scanner, thumbnails::Generator& generator) {
  // One registration covers both path forms, because handleThumbnail tells them apart.
  RouteGroup(mux, http::cors)
      .handle(std::string(media::kThumbnailRoute), [&scanner, &generator](http::ResponseWriter& w, http::Request& r) {
        handleThumbnail(scanner, generator, w, r);
      });
}

}  // namespace tovira::api
