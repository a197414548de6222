/*
 * Checks the folder listing and the file search of the browse API by calling their handlers
 * directly, with requests built by hand and a recorder that keeps the response. Tests that need
 * files lay out a small tree in a TempDir, then compare either the exact body, which also fixes
 * the order of the keys, or single fields of the parsed reply. Error bodies are plain text and are
 * compared with their closing line feed.
 */
#include "api/browse.h"

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include "http/client.h"
#include "platform/paths.h"
#include "support/response_recorder.h"
#include "support/temp_dir.h"

namespace tovira::api {
namespace {

using testing::TempDir;

// The raw query and its parsed form come from the same argument and so stay in step; rawQuery must
// arrive already encoded.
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

// Only the value is encoded, so it may hold slashes, blanks or an ampersand; the name goes in as
// it is.
std::string query(const std::string& name, const std::string& value) { return name + "=" + http::queryEscape(value); }

TEST(BrowseHandlerTest, ListsAFolderWithItsParentAndTrail) {
  TempDir dir;
  dir.mkdir("Filmes/Acao");
  dir.write("Filmes/Filme & Cia.mkv", "x");
  dir.write("Filmes/leia.txt", "x");
  const std::string folder = dir.file("Filmes");

  http::ResponseRecorder w;
  // The slash at the end must not reach the reply: "path" is expected without it.
  http::Request r = request("GET", "/api/browse", query("path", folder + "/"));
  handleBrowse(w, r);
  ASSERT_EQ(w.status(), 200);
  EXPECT_EQ(w.sentHeaders().get("Content-Type"), "application/json");
  std::string crumbs = R"({"name":"Este computador","path":""},{"name":"/","path":"/"})";
  std::string running;
  // Builds the expected trail from the folder's own path, since the temporary directory is not
  // known beforehand. For /tmp/t/Filmes it adds /tmp, /tmp/t and /tmp/t/Filmes after the root. The
  // pieces go into the JSON as they are, so the path must hold nothing that JSON escapes.
  for (std::string_view rest = std::string_view(folder).substr(1); !rest.empty();) {
    const std::string piece(rest.substr(0, rest.find('/')));
    rest = rest.find('/') == std::string_view::npos ? std::string_view{} : rest.substr(rest.find('/') + 1);
    running += "/" + piece;
    crumbs += R"(,{"name":")" + piece + R"(","path":")" + running + R"("})";
  }
  // The subfolder comes before the file, and of the two only the file carries is_media.
  EXPECT_EQ(w.body(), R"({"crumbs":[)" + crumbs + R"(],"entries":[)" + R"({"name":"Acao","path":")" + folder +
                          R"(/Acao","type":"dir"},)" + R"({"name":"Filme \u0026 Cia.mkv","path":")" + folder +
                          R"(/Filme \u0026 Cia.mkv","type":"file","is_media":true}],)" +
                          R"("is_root":false,"parent":")" + dir.path() + R"(","path":")" + folder +
                          R"(","success":true})" + "\n");
}

// The path names a file, yet the reply describes the folder around it. The filter " MATRIX " must
// still find Matrix.mkv, so blanks around it and letter case do not count.
TEST(BrowseHandlerTest, AFilePathListsItsFolderAndTheFilterLeavesParentAndTrailAlone) {
  TempDir dir;
  dir.write("Filmes/Matrix.mkv", "x");
  dir.write("Filmes/Outro.mkv", "x");
  http::ResponseRecorder w;
  http::Request r =
      request("GET", "/api/browse", query("path", dir.file("Filmes/Matrix.mkv")) + "&" + query("q", " MATRIX "));
  handleBrowse(w, r);
  ASSERT_EQ(w.status(), 200);
  boost::json::object reply = boost::json::parse(w.body()).as_object();
  EXPECT_EQ(reply["path"].as_string(), dir.file("Filmes"));
  EXPECT_EQ(reply["parent"].as_string(), dir.path());
  EXPECT_EQ(reply["entries"].as_array().size(), 1u);
  EXPECT_EQ(reply["entries"].as_array()[0].at("name"), "Matrix.mkv");
  EXPECT_EQ(reply["crumbs"].as_array().back().at("path").as_string(), dir.file("Filmes"));
}

TEST(BrowseHandlerTest, TheRootAndTheComputerRoot) {
  http::ResponseRecorder slash;
  http::Request r = request("GET", "/api/browse", "path=%2F");
  handleBrowse(slash, r);
  boost::json::object reply = boost::json::parse(slash.body()).as_object();
  EXPECT_EQ(reply["path"], "/");
  // The parent of "/" is the empty path, the computer root asked for below; both report is_root.
  EXPECT_EQ(reply["parent"], "");
  EXPECT_EQ(reply["is_root"], true);

  // No path: the places of the computer, whatever the filter says.
  http::ResponseRecorder computer;
  // A plus sign in a query stands for a blank, so this path is blank rather than absent and must
  // still count as none.
  http::Request root = request("GET", "/api/browse", "path=+&q=zzzz-nada");
  handleBrowse(computer, root);
  ASSERT_EQ(computer.status(), 200);
  EXPECT_THAT(computer.body(),
              ::testing::StartsWith(R"({"crumbs":[{"name":"Este computador","path":""}],"entries":[)"));
  EXPECT_THAT(computer.body(), ::testing::EndsWith(R"(],"is_root":true,"parent":"","path":"","success":true})"
                                                   "\n"));
  reply = boost::json::parse(computer.body()).as_object();
  // Which drives and shortcuts exist depends on the machine, so only their kind is checked, and an
  // empty list passes too.
  for (const auto& entry : reply["entries"].as_array()) {
    const std::string_view type = entry.at("type").as_string();
    EXPECT_TRUE(type == "drive" || type == "shortcut") << type;
    EXPECT_FALSE(entry.as_object().contains("is_media")) << entry;
  }
}

TEST(BrowseHandlerTest, RefusesMissingFoldersAndOtherMethods) {
  TempDir dir;
  http::ResponseRecorder missing;
  http::Request r = request("GET", "/api/browse", query("path", dir.file("nada")));
  handleBrowse(missing, r);
  EXPECT_EQ(missing.status(), 400);
  EXPECT_EQ(missing.sentHeaders().get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(missing.body(),
            "Pasta não encontrada ou inacessível: stat " + dir.file("nada") + ": no such file or directory\n");

  // The browse request names no folder at all, because the method alone must decide the answer.
  for (const char* method : {"POST", "DELETE", "PUT"}) {
    SCOPED_TRACE(method);
    http::ResponseRecorder browse;
    http::Request b = request(method, "/api/browse");
    handleBrowse(browse, b);
    EXPECT_EQ(browse.status(), 405);
    EXPECT_EQ(browse.body(), "Método não permitido\n");
    http::ResponseRecorder search;
    http::Request s = request(method, "/api/browse/search", "q=x");
    handleBrowseSearch(search, s);
    EXPECT_EQ(search.status(), 405);
  }
}

TEST(BrowseSearchHandlerTest, ReportsExactlyTheLimitAndTheQueryAsSent) {
  TempDir dir;
  // The numbers run from 100 to 199 and have equal length, so name order and number order agree
  // and video100.mkv must come first.
  for (int i = 0; i < 100; ++i) dir.write("Filmes/video" + std::to_string(100 + i) + ".mkv", "x");
  http::ResponseRecorder w;
  http::Request r =
      request("GET", "/api/browse/search", query("path", dir.file("Filmes")) + "&" + query("q", " VIDEO "));
  handleBrowseSearch(w, r);
  ASSERT_EQ(w.status(), 200);
  boost::json::object reply = boost::json::parse(w.body()).as_object();
  // The query comes back without its outer blanks but in its own capitals.
  EXPECT_EQ(reply["query"], "VIDEO");
  // A hundred files match, but the list stops at 80, and count gives the length of the list rather
  // than the number of matches.
  EXPECT_EQ(reply["count"], 80);
  EXPECT_EQ(reply["entries"].as_array().size(), 80u);
  EXPECT_EQ(reply["entries"].as_array()[0].at("name"), "video100.mkv");
  EXPECT_EQ(reply["success"], true);
  EXPECT_THAT(w.body(), ::testing::StartsWith(R"({"count":80,"entries":[{"name":"video100.mkv","path":")"));
  EXPECT_THAT(w.body(), ::testing::EndsWith(R"("query":"VIDEO","success":true})"
                                            "\n"));
}

TEST(BrowseSearchHandlerTest, NoMatchGivesAnEmptyListAndBadInputA400) {
  TempDir dir;
  dir.mkdir("Filmes");
  http::ResponseRecorder none;
  http::Request r = request("GET", "/api/browse/search", query("path", dir.file("Filmes")) + "&q=nada");
  handleBrowseSearch(none, r);
  EXPECT_EQ(none.body(), R"({"count":0,"entries":[],"query":"nada","success":true})"
                         "\n");

  http::ResponseRecorder blank;
  // Three plus signs decode to blanks, which must count as no search term.
  http::Request b = request("GET", "/api/browse/search", query("path", dir.file("Filmes")) + "&q=+++");
  handleBrowseSearch(blank, b);
  EXPECT_EQ(blank.status(), 400);
  EXPECT_EQ(blank.body(), "Informe um termo de busca\n");

  http::ResponseRecorder missing;
  // The search term is usable here, so the missing folder is the one reason for the refusal, in
  // other words than the listing uses.
  http::Request m = request("GET", "/api/browse/search", query("path", dir.file("nada")) + "&q=x");
  handleBrowseSearch(missing, m);
  EXPECT_EQ(missing.status(), 400);
  EXPECT_EQ(missing.body(), "Pasta inválida: stat " + dir.file("nada") + ": no such file or directory\n");
}

}  // namespace
}  // namespace tovira::api
