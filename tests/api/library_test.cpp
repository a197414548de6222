/*
 * Calls the status, listing, detail and rescan handlers directly and compares their JSON with
 * literal text, so key order, escaping and the final newline count as behaviour. Most tests put a
 * small table straight into the scanner with replaceItems. The concurrency test instead scans real
 * files against a fake metadata server, then holds a rescan open on one slow lookup while the
 * other handlers read the previous table.
 */
#include "api/library.h"

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "api/listing_cache.h"
#include "media/scan.h"
#include "media/scanner.h"
#include "metadata/movie_metadata.h"
#include "support/fake_http_server.h"
#include "support/response_recorder.h"
#include "support/temp_dir.h"

namespace tovira::api {
namespace {

using ::testing::HasSubstr;
using testing::TempDir;

constexpr const char* kHost = "192.168.0.10";
constexpr int kPort = 8080;
const ServerIdentity kIdentity{"192.168.0.10", 8080, "1.0.0-MVP", ""};

// Keeps the raw and parsed forms of the query in step. With "type=Movie" the target becomes
// "/api/media?type=Movie", and without a query no question mark is added. The path is copied to
// rawPath unchanged, so it should need no percent-encoding.
http::Request request(const std::string& method, const std::string& path, const std::string& rawQuery = "") {
  http::Request r;
  r.method = method;
  r.path = path;
  r.rawPath = path;
  r.target = rawQuery.empty() ? path : path + "?" + rawQuery;
  r.rawQuery = rawQuery;
  r.query = http::Query(rawQuery);
  return r;
}

models::MediaItem item(std::string id, std::string type, std::string title) {
  models::MediaItem out;
  out.ID = std::move(id);
  out.Type = std::move(type);
  out.Title = std::move(title);
  // Built from out.Title because the title parameter has already been moved from.
  out.Filename = out.Title + ".x";
  return out;
}

TEST(LibraryHandlersTest, StatusWritesTheRecordInFieldOrderWithFoldersNeverNull) {
  auto scanner = media::NewScanner({}, "", kHost, kPort);
  // One movie, one series and one music item give the counts 3, 1, 1, 0 and 1 expected below, with
  // photos as the zero case. The device count is not derived from the table: it is the 2 passed to
  // the handler.
  scanner->replaceItems({item("a", "movie", "Filme"), item("b", "series", "Ep"), item("c", "music", "Som")});
  http::ResponseRecorder w;
  http::Request r = request("GET", "/api/status");
  handleStatus(*scanner, 2, kIdentity, w, r);
  EXPECT_EQ(w.status(), 200);
  EXPECT_EQ(w.sentHeaders().get("Content-Type"), "application/json");
  EXPECT_EQ(w.body(),
            R"({"name":"Tovira PC Server","local_ip":"192.168.0.10","port":8080,"version":"1.0.0-MVP",)"
            R"("media_count":3,"movie_count":1,"series_count":1,"photo_count":0,"music_count":1,"device_count":2,)"
            R"("folders":[]})"
            "\n");

  scanner->SetFolders({"/srv/Filmes", "/srv/Música & Cia"});
  http::ResponseRecorder w2;
  handleStatus(*scanner, 0, kIdentity, w2, r);
  // Inside a raw string the backslash is literal, so this expects the six characters of the escape
  // and not an ampersand.
  EXPECT_THAT(w2.body(), HasSubstr(R"("folders":["/srv/Filmes","/srv/Música \u0026 Cia"]})"));

  // A configuration file that did not parse is reported after the folders.
  ServerIdentity unreadable = kIdentity;
  unreadable.configError = "config.json: invalid JSON at line 3, column 5: syntax error";
  http::ResponseRecorder w3;
  handleStatus(*scanner, 0, unreadable, w3, r);
  // The fragment starts at the end of the folder list and runs to the closing brace, which pins
  // the key's position. The first reply above ends right after its folders, so the key is absent
  // when there is no error.
  EXPECT_THAT(w3.body(),
              HasSubstr(R"(Cia"],"config_error":"config.json: invalid JSON at line 3, column 5: syntax error"})"));
}

TEST(LibraryHandlersTest, ListWritesKeysInOrderWithNullForAFilterThatMatchesNothing) {
  auto scanner = media::NewScanner({}, "", kHost, kPort);
  http::ResponseRecorder empty;
  http::Request all = request("GET", "/api/media");
  // An unfiltered request on an empty table gives an empty array, unlike the null expected below
  // for a filter without matches.
  handleMediaList(*scanner, empty, all);
  EXPECT_EQ(empty.body(), R"({"count":0,"media":[],"movie_count":0,"music_count":0,"photo_count":0,"series_count":0,)"
                          R"("success":true,"total_count":0})"
                          "\n");

  scanner->replaceItems({item("a", "movie", "Filme"), item("b", "photo", "Foto")});
  http::ResponseRecorder none;
  // The type comparison is case-sensitive, so "Movie" selects nothing and count is 0. The per-type
  // counts and total_count ignore the filter and still describe both items.
  http::Request capital = request("GET", "/api/media", "type=Movie");
  handleMediaList(*scanner, none, capital);
  EXPECT_EQ(none.body(), R"({"count":0,"media":null,"movie_count":1,"music_count":0,"photo_count":1,"series_count":0,)"
                         R"("success":true,"total_count":2})"
                         "\n");
}

TEST(LibraryHandlersTest, KeptListingIsTheEncodedOneAndFollowsANewTable) {
  auto scanner = media::NewScanner({}, "", kHost, kPort);
  ListingCache cache;
  // Passing nullptr leaves the cache out, which gives the reference body that cached replies are
  // compared with.
  auto list = [&](ListingCache* kept, const std::string& query = "") {
    http::ResponseRecorder w;
    http::Request r = request("GET", "/api/media", query);
    handleMediaList(*scanner, w, r, kept);
    EXPECT_EQ(w.status(), 200);
    EXPECT_EQ(w.sentHeaders().get("Content-Type"), "application/json");
    return w.body();
  };
  scanner->replaceItems({item("a", "movie", "Filme <1>"), item("b", "photo", "Foto")});
  // The first call meets an empty cache, the second a cache that has been through one listing, and
  // the third has none. All three bodies must agree byte for byte.
  const std::string first = list(&cache);
  EXPECT_EQ(list(&cache), first);
  EXPECT_EQ(list(nullptr), first);

  // A new table is listed at once, never the kept body of the old one.
  scanner->replaceItems({item("c", "music", "Som")});
  const std::string second = list(&cache);
  EXPECT_EQ(second, list(nullptr));
  EXPECT_THAT(second, HasSubstr(R"("title":"Som")"));
  EXPECT_THAT(second, ::testing::Not(HasSubstr("Filme")));
  // A filter is answered from the table, not from the whole list kept.
  EXPECT_EQ(list(&cache, "type=music"), list(nullptr, "type=music"));
  // The filtered request in between must not have replaced the full listing.
  EXPECT_EQ(list(&cache), second);
}

// A TMDB stand-in that answers the search for one title only after 3 s.
struct SlowTMDB {
  // Atomic because the test changes it while the server may be answering on another thread. It is
  // declared before the server so that it outlives the handler, which reads it through this.
  std::atomic<bool> slow{false};
  testing::FakeHttpServer server{[this](const testing::FakeRequest& r) {
    // The result list is empty with or without the delay, so slowness is the only thing that
    // differs between lookups.
    testing::FakeResponse response = testing::FakeResponse::json(R"({"results":[]})");
    if (slow && r.rawQuery.find("query=Novo") != std::string::npos) response.delay = std::chrono::seconds(3);
    return response;
  }};
};

TEST(LibraryHandlersTest, ReadersGetThePreviousLibraryAtOnceWhileARescanWaitsForTMDB) {
  TempDir dir;
  dir.write("Filmes/Velho.mkv", "");
  dir.write("Fotos/praia.jpg", "");
  SlowTMDB tmdb;
  auto scanner = media::NewScanner({dir.path()}, "chave", kHost, kPort);
  const metadata::MetadataFetcher metadata(tmdb.server.baseURL(), "http://imagens.test");
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(media::Scan(*scanner, metadata, {.completeInBackground = false}).ok());
  // Derives the ID from the full path, as the scan must also do for the detail request below to
  // find the photo.
  const std::string photoID = media::generateID(dir.file("Fotos/praia.jpg"));

  dir.write("Filmes/Novo.mkv", "");
  tmdb.slow = true;
  // Read before the rescan thread starts, so that waiting for one more request proves the rescan
  // sent it. Requests from the first scan would otherwise satisfy the wait.
  const std::size_t before = tmdb.server.requestCount();
  std::atomic<bool> rescanDone{false};
  // Written by the rescan thread, so it is read only after the join.
  http::ResponseRecorder rescanReply;
  std::thread rescan([&] {
    http::Request r = request("POST", "/api/rescan");
    handleRescan(*scanner, metadata, nullptr, rescanReply, r);
    // Set once the handler has returned, so a false value means the rescan had not yet been seen
    // to finish.
    rescanDone = true;
  });
  // The scan has reached the slow lookup (Novo.mkv comes first).
  ASSERT_TRUE(tmdb.server.waitForRequests(before + 1, std::chrono::seconds(10)));

  http::ResponseRecorder status, list, detail;
  http::Request statusRequest = request("GET", "/api/status");
  http::Request listRequest = request("GET", "/api/media");
  http::Request detailRequest = request("GET", "/api/media/" + photoID);
  handleStatus(*scanner, 0, kIdentity, status, statusRequest);
  handleMediaList(*scanner, list, listRequest);
  handleMediaDetail(*scanner, detail, detailRequest);
  // Sampled before the join, after which the flag would be true in any case. The three reads have
  // to fit within the 3 s delay.
  const bool readersFinishedFirst = !rescanDone;
  rescan.join();
  ::testing::internal::GetCapturedStdout();

  EXPECT_TRUE(readersFinishedFirst);
  // The previous table holds Velho.mkv and praia.jpg. Novo.mkv is already on disk but must not
  // appear until the rescan completes, when the count becomes 3.
  EXPECT_THAT(status.body(), HasSubstr(R"("media_count":2,)"));
  EXPECT_THAT(list.body(), HasSubstr(R"("total_count":2})"));
  EXPECT_THAT(list.body(), ::testing::Not(HasSubstr("Novo")));
  EXPECT_EQ(detail.status(), 200);
  EXPECT_THAT(detail.body(), HasSubstr(R"("filename":"praia.jpg")"));
  // The rescan's own reply waited for its scan.
  EXPECT_EQ(rescanReply.body(), R"({"count":3,"message":"Pastas reescaneadas com sucesso","success":true})"
                                "\n");
  EXPECT_EQ(scanner->Count(), 3);
}

TEST(LibraryHandlersTest, RescanCallsTheFollowUpOnlyForAPost) {
  // With no folders to scan there are no files to look up, so the default-built fetcher below has
  // nothing to ask for.
  auto scanner = media::NewScanner({}, "", kHost, kPort);
  const metadata::MetadataFetcher metadata;
  int followUps = 0;
  http::ResponseRecorder get;
  http::Request getRequest = request("GET", "/api/rescan");
  handleRescan(
      *scanner, metadata, [&] { ++followUps; }, get, getRequest);
  EXPECT_EQ(get.status(), 405);
  EXPECT_EQ(get.body(), "Método não permitido\n");
  EXPECT_EQ(followUps, 0);

  ::testing::internal::CaptureStdout();
  http::ResponseRecorder post;
  http::Request postRequest = request("POST", "/api/rescan");
  handleRescan(
      *scanner, metadata, [&] { ++followUps; }, post, postRequest);
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(post.status(), 200);
  // Checked straight after the handler returns, so the callback must run within the call and not
  // later on another thread.
  EXPECT_EQ(followUps, 1);
}

}  // namespace
}  // namespace tovira::api
