// The library endpoints of the real server over HTTP: status, list with and
// without a type, detail, rescan.
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include "http/client.h"
#include "support/server_process.h"
#include "support/temp_dir.h"

namespace tovira {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using testing::ServerProcess;
using testing::TempDir;

// A working folder with config.json and a fake xdg-open, so no browser starts.
struct Library {
  TempDir dir;
  // Chosen before the constructor body runs, because the same number goes into config.json and
  // into each request URL.
  int port = testing::freePort();

  // The five files give two movies and one each of series, music and photo, and the counts in the
  // tests below follow from them. With withFolders false nothing is written and the folder list
  // stays empty.
  explicit Library(bool withFolders = true) {
    if (withFolders) {
      dir.write("media/Filmes/The.Matrix.1999.720p.mkv", "not really a video");
      dir.write("media/Filmes/Filme.mp4", "x");
      dir.write("media/Series/Show/Season 1/Show.S01E01.mkv", "x");
      dir.write("media/Musicas/Artista - Som.mp3", "x");
      dir.write("media/Fotos/foto.jpg", "x");
    }
    testing::writeConfig(dir.path(), port,
                         withFolders ? std::vector<std::string>{dir.file("media")} : std::vector<std::string>{});
    dir.write("bin/xdg-open", "#!/bin/sh\nexit 0\n");
    ::chmod(dir.file("bin/xdg-open").c_str(), 0755);
  }
  // The bin folder comes first so that a lookup of xdg-open by name finds the fake one, while the
  // rest of PATH keeps other tools reachable. The fallback matters because adding a null pointer
  // to a string is undefined.
  std::vector<std::string> env() const {
    const char* path = std::getenv("PATH");
    return {"PATH=" + dir.file("bin") + ":" + (path ? path : "/usr/bin:/bin"), "HOME=" + dir.path()};
  }
  http::ClientResponse call(const std::string& method, const std::string& path) const {
    http::ClientRequest req;
    req.method = method;
    req.url = "http://127.0.0.1:" + std::to_string(port) + path;
    req.timeout = 10s;
    // A failed exchange is recorded without ending the test, and the caller gets a default
    // response instead of reading a value that is not there.
    auto response = http::fetch(req);
    EXPECT_TRUE(response.ok()) << (response.ok() ? "" : response.error().message);
    return response.ok() ? *response : http::ClientResponse{};
  }
  boost::json::object json(const std::string& path) const {
    http::ClientResponse response = call("GET", path);
    EXPECT_EQ(response.status, 200) << path;
    EXPECT_EQ(response.headers.get("Content-Type"), "application/json") << path;
    // An empty or malformed body makes parse throw, which ends the test here.
    return boost::json::parse(response.body).as_object();
  }
};

TEST(LibraryEndpointsTest, ListsTheWholeLibraryOrExactlyOneType) {
  Library lib;
  ServerProcess server(lib.dir.path(), lib.env());
  ASSERT_TRUE(server.waitReady());
  // This has no wait of its own, so it relies on the scan line being out once waitReady returns.
  EXPECT_THAT(server.stdoutText(), HasSubstr("[MediaScanner] Scan completed. 5 media file(s) indexed.\n"));

  boost::json::object all = lib.json("/api/media");
  EXPECT_EQ(all["success"], true);
  EXPECT_EQ(all["count"], 5);
  EXPECT_EQ(all["total_count"], 5);
  EXPECT_EQ(all["media"].as_array().size(), 5u);
  // Library order: movies, music, photos, series.
  std::vector<std::string> types;
  for (const auto& item : all["media"].as_array()) types.emplace_back(item.at("type").as_string());
  EXPECT_THAT(types, ::testing::ElementsAre("movie", "movie", "music", "photo", "series"));

  // count belongs to the filtered list, total_count to the whole library: 2 of 5 here.
  boost::json::object movies = lib.json("/api/media?type=movie");
  EXPECT_EQ(movies["count"], 2);
  EXPECT_EQ(movies["movie_count"], 2);
  EXPECT_EQ(movies["total_count"], 5);
  for (const auto& item : movies["media"].as_array()) EXPECT_EQ(item.at("type"), "movie") << item;

  // The type is matched by case, so "Movie" selects nothing: count is 0 and the list is null, yet
  // series_count still covers the whole library.
  boost::json::object capital = lib.json("/api/media?type=Movie");
  EXPECT_TRUE(capital["media"].is_null());
  EXPECT_EQ(capital["count"], 0);
  EXPECT_EQ(capital["series_count"], 1);

  http::ClientResponse cors = lib.call("GET", "/api/media");
  EXPECT_EQ(cors.headers.get("Access-Control-Allow-Origin"), "*");
}

TEST(LibraryEndpointsTest, DetailNeedsAnIDThatIsInTheLibrary) {
  Library lib;
  ServerProcess server(lib.dir.path(), lib.env());
  ASSERT_TRUE(server.waitReady());

  http::ClientResponse noID = lib.call("GET", "/api/media/");
  EXPECT_EQ(noID.status, 400);
  EXPECT_EQ(noID.body, "ID inválido\n");
  EXPECT_EQ(noID.headers.get("Content-Type"), "text/plain; charset=utf-8");

  // This ID is present but belongs to no item, so the answer is 404 and not the 400 of an empty
  // ID.
  http::ClientResponse unknown = lib.call("GET", "/api/media/0123456789abcdef");
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.body, "Mídia não encontrada\n");

  // The ID is read from the list rather than assumed. foto.jpg is the only photo, so element 0
  // must be it.
  boost::json::object photos = lib.json("/api/media?type=photo");
  const std::string id(photos["media"].as_array()[0].at("id").as_string());
  boost::json::object photo = lib.json("/api/media/" + id);
  EXPECT_EQ(photo["id"].as_string(), id);
  EXPECT_EQ(photo["file_path"].as_string(), lib.dir.file("media/Fotos/foto.jpg"));
  // Only the end of the URL is compared, since the host is an address that differs between
  // machines.
  EXPECT_TRUE(std::string(photo["stream_url"].as_string()).ends_with(":" + std::to_string(lib.port) + "/stream/" + id));
  // Everything after the prefix is the ID, a further slash included.
  EXPECT_EQ(lib.call("GET", "/api/media/" + id + "/x").status, 404);
}

TEST(LibraryEndpointsTest, RescanIsAPostThatAnswersWithTheNewCount) {
  Library lib;
  ServerProcess server(lib.dir.path(), lib.env());
  ASSERT_TRUE(server.waitReady());

  http::ClientResponse get = lib.call("GET", "/api/rescan");
  EXPECT_EQ(get.status, 405);
  EXPECT_EQ(get.body, "Método não permitido\n");
  http::ClientResponse options = lib.call("OPTIONS", "/api/rescan");
  EXPECT_EQ(options.status, 200);
  EXPECT_EQ(options.body, "");
  EXPECT_EQ(options.headers.get("Access-Control-Allow-Origin"), "*");

  // Added after the start-up scan, so the count can reach 6 (5 + 1) only if the POST really scans
  // again.
  lib.dir.write("media/Filmes/Novo.Filme.2024.mkv", "x");
  http::ClientResponse post = lib.call("POST", "/api/rescan");
  EXPECT_EQ(post.status, 200);
  EXPECT_EQ(post.body, R"({"count":6,"message":"Pastas reescaneadas com sucesso","success":true})"
                       "\n");
  // The status has to agree with the reply, which shows that the new library was kept and not just
  // counted.
  EXPECT_EQ(lib.json("/api/status")["media_count"], 6);
  EXPECT_THAT(server.stdoutText(), HasSubstr("[MediaScanner] Scan completed. 6 media file(s) indexed.\n"));
}

TEST(LibraryEndpointsTest, StatusWithoutFoldersShowsAnEmptyFolderList) {
  Library lib(false);
  ServerProcess server(lib.dir.path(), lib.env());
  ASSERT_TRUE(server.waitReady());
  EXPECT_THAT(server.stdoutText(), HasSubstr("[MediaScanner] Scan completed. 0 media file(s) indexed.\n"));

  // Fetched with call and not json, because the raw text is needed for the last check as well.
  http::ClientResponse status = lib.call("GET", "/api/status");
  EXPECT_EQ(status.status, 200);
  boost::json::object body = boost::json::parse(status.body).as_object();
  EXPECT_EQ(body["name"], "Tovira PC Server");
  EXPECT_EQ(body["port"], lib.port);
  EXPECT_EQ(body["version"], "1.0.0-MVP");
  EXPECT_EQ(body["media_count"], 0);
  EXPECT_EQ(body["device_count"], 0);
  ASSERT_TRUE(body["folders"].is_array());
  EXPECT_TRUE(body["folders"].as_array().empty());
  // The text itself shows that an empty list is written as [] and closes the object.
  EXPECT_THAT(status.body, HasSubstr(R"("folders":[]})"));
}

}  // namespace
}  // namespace tovira
