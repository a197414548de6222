/*
 * Tests the image endpoint for library items, mostly over a real loopback server so that routing,
 * cross-origin headers, caching and ranges are seen as a client sees them. A request passes
 * through the mux to the handler, which reads the ID and kind of image from the path, looks the
 * item up in the scanner and has the generator make the file. Bad paths and items of the wrong
 * type must be answered before the generator writes anything. The last test calls the handler
 * directly, with a generator whose folder cannot be made.
 */
#include "api/thumbnail.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "http/client.h"
#include "http/http_test_util.h"
#include "http/serve_mux.h"
#include "media/scanner.h"
#include "models/media_item.h"
#include "support/response_recorder.h"
#include "support/temp_dir.h"
#include "thumbnails/generator.h"
#include "thumbnails/thumbnail_fixture.h"

namespace tovira::api {
namespace {

using thumbnails::testing::decodeJpeg;
using tovira::testing::TempDir;

constexpr const char* kMovie = "0123456789abcdef";
constexpr const char* kEpisode = "1111111111111111";
constexpr const char* kPhoto = "2222222222222222";
constexpr const char* kSong = "3333333333333333";

// Complete records, so that GetByID has nothing left to probe.
models::MediaItem item(std::string id, std::string_view type, std::string poster) {
  models::MediaItem m;
  m.ID = std::move(id);
  m.Type = std::string(type);
  m.Title = m.ID;
  m.Filename = m.ID + ".mkv";
  m.FilePath = "/media/" + m.Filename;
  m.PosterURL = std::move(poster);
  m.Duration = 60;
  m.VideoCodec = "h264";
  models::AudioTrack track;
  track.Index = 1;
  track.Codec = "aac";
  m.AudioTracks = {track};
  return m;
}

// The endpoint behind its group's cross-origin middleware on a loopback
// server. Without FFmpeg every image is a placeholder, which is all the
// endpoint needs; frames cut from videos are the generator's own tests.
class ThumbnailEndpointTest : public ::testing::Test {
 protected:
  // Runs once for the suite, before the first fetch needs the client library.
  static void SetUpTestSuite() { http::initClientLibrary(); }

  ThumbnailEndpointTest() {
    // One item of each type, so that the tests can tell an ID that is unknown from one that is
    // known but not served.
    scanner_.replaceItems({
        // A movie whose artwork came from TMDB still gets an image here.
        item(kMovie, models::kMovie, "https://image.tmdb.org/t/p/w500/x.jpg"),
        item(kEpisode, models::kSeries, "http://10.0.0.2:8080/thumbnails/1111111111111111.jpg"),
        item(kPhoto, models::kPhoto, "http://10.0.0.2:8080/thumbnails/2222222222222222.jpg"),
        item(kSong, models::kMusic, ""),
    });
    // The server member is already built when this runs. Its handler looks into the mux on each
    // request, so routes added now are found, as the tests send requests only afterwards.
    addThumbnailRoutes(mux_, scanner_, generator_);
  }

  http::ClientResponse get(const std::string& path, std::vector<std::pair<std::string, std::string>> headers = {},
                           const std::string& method = "GET") {
    http::ClientRequest request;
    request.method = method;
    request.url = server_.url(path);
    request.headers = std::move(headers);
    // A redirect would then show up as its own status instead of being followed unnoticed.
    request.followRedirects = false;
    auto response = http::fetch(request);
    // A failed fetch is recorded as a test failure, and the empty response returned lets the
    // caller's checks run on without touching a missing value.
    EXPECT_TRUE(response.ok()) << (response.ok() ? "" : response.error().message);
    return response.ok() ? *response : http::ClientResponse{};
  }

  // The generator writes below dir_ and the server's handler uses mux_, so the folder comes first
  // and the server last. On destruction the server goes before everything it uses.
  TempDir dir_;
  media::Scanner scanner_{{}, "", "10.0.0.2", 8080};
  thumbnails::Generator generator_{dir_.file("cache/thumbnails"), "", ""};
  http::ServeMux mux_;
  http::testing::TestServer server_{[this](http::ResponseWriter& w, http::Request& r) { mux_.serve(w, r); }};
};

TEST_F(ThumbnailEndpointTest, ServesPostersAndBackdropsByPath) {
  struct Case {
    std::string path;
    int width;
    int height;
  };
  const std::string movie = kMovie;
  // The extension may be left out. A poster is upright at 500 by 750, and the "_backdrop" ending
  // asks for the wide image of 1280 by 720.
  const Case cases[] = {
      {"/thumbnails/" + movie + ".jpg", 500, 750},
      {"/thumbnails/" + movie, 500, 750},
      {"/thumbnails/" + movie + "_backdrop.jpg", 1280, 720},
      {"/thumbnails/" + movie + "_backdrop", 1280, 720},
      {"/thumbnails/" + std::string(kEpisode) + ".jpg", 500, 750},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const http::ClientResponse response = get(c.path);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.headers.get("Content-Type"), "image/jpeg");
    EXPECT_EQ(response.headers.get("Cache-Control"), "public, max-age=86400");
    EXPECT_EQ(response.headers.get("Accept-Ranges"), "bytes");
    EXPECT_EQ(response.headers.get("Access-Control-Allow-Origin"), "*");
    EXPECT_FALSE(response.headers.get("Last-Modified").empty());
    // The size is read from the received bytes, so this also proves that the body is a complete
    // JPEG and not just labelled as one.
    const auto image = decodeJpeg(response.body);
    ASSERT_TRUE(image.ok);
    EXPECT_EQ(image.width, c.width);
    EXPECT_EQ(image.height, c.height);
  }
}

TEST_F(ThumbnailEndpointTest, AnswersBadAndUnknownIDsWithPlainTextErrors) {
  struct Case {
    std::string path;
    int status;
    const char* body;
  };
  const std::string movie = kMovie;
  // "%5C" decodes to a backslash and is refused like a slash, so an ID cannot name a path. The
  // photo and the song are in the library, yet this route gives them the same 404 as an unknown
  // ID.
  const Case cases[] = {
      {"/thumbnails/" + movie + ".JPG", 404, "Mídia não encontrada\n"},  // the extension stays part of the ID
      {"/thumbnails/", 400, "Capa inválida\n"},
      {"/thumbnails/.jpg", 400, "Capa inválida\n"},
      {"/thumbnails/_backdrop.jpg", 400, "Capa inválida\n"},
      {"/thumbnails/" + movie + "/x.jpg", 400, "Capa inválida\n"},
      {"/thumbnails/" + movie + "%5Cx.jpg", 400, "Capa inválida\n"},
      {"/thumbnails/" + std::string(kPhoto) + ".jpg", 404, "Mídia não encontrada\n"},
      {"/thumbnails/" + std::string(kSong) + "_backdrop.jpg", 404, "Mídia não encontrada\n"},
      {"/thumbnails/ffffffffffffffff.jpg", 404, "Mídia não encontrada\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const http::ClientResponse response = get(c.path);
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.body, c.body);
    EXPECT_EQ(response.headers.get("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(response.headers.get("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(response.headers.get("Access-Control-Allow-Origin"), "*");
    // Good images may be cached for 86400 seconds, a day. An error must not carry that header,
    // since the answer can change as soon as the library does.
    EXPECT_FALSE(response.headers.has("Cache-Control"));
  }
  // The photo was refused before any work was done, so no poster file was left for it.
  EXPECT_FALSE(tovira::testing::fileExists(generator_.FilePath(kPhoto, "poster")));
}

// "/thumbnails/photo/<id>.jpg" answers photos only; the paths of the other
// thumbnails are read as before ("/thumbnails/photo" is the ID "photo").
TEST_F(ThumbnailEndpointTest, PhotoThumbnailsAnswerPhotosOnly) {
  struct Case {
    std::string path;
    int status;
    const char* body;
  };
  const std::string photos = "/thumbnails/photo/";
  // The mirror of the plain route: here the movie, the episode and the song get the 404. Only the
  // real photo gets as far as the generator, which the 500 shows.
  const Case cases[] = {
      {photos + kMovie + ".jpg", 404, "Mídia não encontrada\n"},
      {photos + kEpisode + ".jpg", 404, "Mídia não encontrada\n"},
      {photos + kSong + ".jpg", 404, "Mídia não encontrada\n"},
      {photos + "ffffffffffffffff.jpg", 404, "Mídia não encontrada\n"},
      {photos + kPhoto + ".JPG", 404, "Mídia não encontrada\n"},
      {photos, 400, "Capa inválida\n"},
      {photos + ".jpg", 400, "Capa inválida\n"},
      {photos + kPhoto + "/x.jpg", 400, "Capa inválida\n"},
      {photos + kPhoto + "%5Cx.jpg", 400, "Capa inválida\n"},
      // A photo of the library, but this generator has no FFmpeg to make its copy.
      {photos + kPhoto + ".jpg", 500, "Não foi possível gerar a miniatura\n"},
      {photos + kPhoto, 500, "Não foi possível gerar a miniatura\n"},
      {"/thumbnails/photo", 404, "Mídia não encontrada\n"},
      {"/thumbnails/photo.jpg", 404, "Mídia não encontrada\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const http::ClientResponse response = get(c.path);
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.body, c.body);
    EXPECT_EQ(response.headers.get("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(response.headers.get("Access-Control-Allow-Origin"), "*");
    EXPECT_FALSE(response.headers.has("Cache-Control"));
  }
  // Includes the photo itself: a failed attempt must not leave a file that a later request could
  // take for a finished copy.
  for (const char* id : {kMovie, kEpisode, kPhoto, kSong}) {
    EXPECT_FALSE(tovira::testing::fileExists(generator_.FilePath(id, thumbnails::kPhoto))) << id;
  }
}

TEST_F(ThumbnailEndpointTest, HonoursConditionalAndRangeRequests) {
  const std::string path = "/thumbnails/" + std::string(kMovie) + ".jpg";
  const http::ClientResponse first = get(path);
  ASSERT_EQ(first.status, 200);
  const std::string lastModified = first.headers.get("Last-Modified");

  // The date is sent back exactly as received, so the file counts as unchanged and the answer is
  // 304 without a body. The caching header is repeated so that the client can renew its copy.
  const http::ClientResponse again = get(path, {{"If-Modified-Since", lastModified}});
  EXPECT_EQ(again.status, 304);
  EXPECT_EQ(again.body, "");
  EXPECT_EQ(again.headers.get("Cache-Control"), "public, max-age=86400");

  // Both ends of a byte range are inclusive, so 0-1 asks for two bytes.
  const http::ClientResponse range = get(path, {{"Range", "bytes=0-1"}});
  EXPECT_EQ(range.status, 206);
  // FF D8 is the marker that opens a JPEG. The total after the slash must be the length of the
  // full image, not of the part sent.
  EXPECT_EQ(range.body, "\xFF\xD8");
  EXPECT_EQ(range.headers.get("Content-Range"), "bytes 0-1/" + std::to_string(first.body.size()));
}

TEST_F(ThumbnailEndpointTest, OptionsIsAnsweredByTheCrossOriginMiddleware) {
  const http::ClientResponse response = get("/thumbnails/" + std::string(kMovie) + ".jpg", {}, "OPTIONS");
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, "");
  EXPECT_EQ(response.headers.get("Access-Control-Allow-Methods"), "GET, POST, OPTIONS, PUT, DELETE");
  // The middleware answers on its own, so the generator never ran for this movie.
  EXPECT_FALSE(tovira::testing::fileExists(generator_.FilePath(kMovie, "poster")));
}

TEST(HandleThumbnailTest, AGeneratorThatCannotWriteIsA500) {
  TempDir dir;
  // A plain file stands where a folder is needed, so creating "thumbnails" below it fails whatever
  // rights the user running the test has.
  const std::string notAFolder = dir.write("file", "x");
  media::Scanner scanner({}, "", "10.0.0.2", 8080);
  // The movie must be known, otherwise the answer would be a 404 before the generator is reached.
  scanner.replaceItems({item(kMovie, models::kMovie, "")});
  thumbnails::Generator generator(notAFolder + "/thumbnails", "", "");
  http::ResponseRecorder w;
  http::Request r;
  r.method = "GET";
  r.path = "/thumbnails/" + std::string(kMovie) + ".jpg";

  handleThumbnail(scanner, generator, w, r);

  EXPECT_EQ(w.status(), 500);
  EXPECT_EQ(w.body(), "Não foi possível gerar a capa\n");
  EXPECT_FALSE(w.sentHeaders().has("Cache-Control"));
}

}  // namespace
}  // namespace tovira::api
