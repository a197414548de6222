// The library folder endpoints and the folder browser of the real server over
// HTTP, with config.json in a temporary working folder.
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <thread>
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
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using testing::ServerProcess;
using testing::TempDir;

// Sends folder and browse requests to a running server and compares up to three views of each
// change: the reply, what later GETs answer and config.json on disk. Every test builds its own
// Server, whose constructor lays out the library and config before the process starts and then
// waits for it. Requests pass through call(); folders() wraps a path as a JSON body, and json()
// checks status and type before parsing. Because a save replaces the file, the tests use its inode
// to tell a rewrite from an untouched file even when the bytes are equal.
std::string jsonText(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    // A backslash goes before each quote or backslash, so a"b is sent as a\"b. Control characters
    // pass through as they are, so paths given here must not contain them.
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// as_array and as_string throw on a value of another kind, so a reply of the wrong shape fails the
// test instead of giving an empty list.
std::vector<std::string> texts(const boost::json::value& list) {
  std::vector<std::string> out;
  for (const auto& v : list.as_array()) out.emplace_back(v.as_string());
  return out;
}

// A working folder with config.json naming one library folder, a fake
// xdg-open so no browser starts, and the server running in it.
struct Server {
  // Declared before process so that it is destroyed after it: the server is gone before its
  // working folder is.
  TempDir dir;
  int port = testing::freePort();
  std::string filmes;
  std::unique_ptr<ServerProcess> process;

  Server() {
    filmes = dir.mkdir("media/Filmes");
    dir.write("media/Filmes/Matrix.mkv", "x");
    // The config has to exist before the process starts, because call() reaches the server only on
    // the port written here.
    testing::writeConfig(dir.path(), port, {filmes});
    dir.write("bin/xdg-open", "#!/bin/sh\nexit 0\n");
    ::chmod(dir.file("bin/xdg-open").c_str(), 0755);
    const char* path = std::getenv("PATH");
    // HOME points at the temporary folder too, so a lookup through it does not land in the home of
    // whoever runs the tests.
    process = std::make_unique<ServerProcess>(
        dir.path(), std::vector<std::string>{"PATH=" + dir.file("bin") + ":" + (path ? path : "/usr/bin:/bin"),
                                             "HOME=" + dir.path()});
    EXPECT_TRUE(process->waitReady());
  }

  http::ClientResponse call(const std::string& method, const std::string& target, const std::string& body = "") const {
    http::ClientRequest req;
    req.method = method;
    req.url = "http://127.0.0.1:" + std::to_string(port) + target;
    req.body = body;
    if (!body.empty()) req.headers.emplace_back("Content-Type", "application/json");
    req.timeout = 15s;
    auto response = http::fetch(req);
    EXPECT_TRUE(response.ok()) << (response.ok() ? "" : response.error().message);
    // A failed fetch has already been recorded by the EXPECT above; the default response lets the
    // caller carry on to its own checks.
    return response.ok() ? *response : http::ClientResponse{};
  }
  http::ClientResponse folders(const std::string& method, const std::string& path) const {
    return call(method, "/api/folders", "{\"path\": " + jsonText(path) + "}");
  }
  boost::json::object json(const http::ClientResponse& response) const {
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one. Parsing therefore still runs after a mismatch and throws if the
    // body is not JSON.
    EXPECT_EQ(response.status, 200) << response.body;
    EXPECT_EQ(response.headers.get("Content-Type"), "application/json");
    return boost::json::parse(response.body).as_object();
  }

  std::string configText() const { return testing::readFile(dir.file("config.json")); }
  // Reads the list from disk, not from the server, so a change held only in memory shows up as a
  // difference.
  std::vector<std::string> savedFolders() const {
    return texts(boost::json::parse(configText()).as_object().at("media_folders"));
  }
  ino_t configInode() const {
    struct stat st {};
    ::stat(dir.file("config.json").c_str(), &st);
    return st.st_ino;
  }
};

TEST(FolderEndpointsTest, AddsFoldersAsTheyResolveAndSavesThem) {
  Server s;
  const std::string series = s.dir.mkdir("media/Series");
  const std::string musicas = s.dir.mkdir("media/Musicas");
  s.dir.write("media/Musicas/som.mp3", "x");

  http::ClientResponse added = s.folders("POST", series + "/");
  // Comparing the raw text also fixes the key order and the final newline. The slash sent after
  // the folder is gone from the reply.
  EXPECT_EQ(added.body, "{\"added\":" + jsonText(series) + ",\"folders\":[" + jsonText(s.filmes) + "," +
                            jsonText(series) +
                            "],\"message\":\"Pasta adicionada. Clique em Atualizar para catalogar os arquivos.\","
                            "\"success\":true}\n");
  // A file's path adds the folder that holds it.
  boost::json::object byFile = s.json(s.folders("POST", s.dir.file("media/Musicas/som.mp3")));
  EXPECT_EQ(byFile["added"].as_string(), musicas);

  EXPECT_THAT(s.savedFolders(), ElementsAre(s.filmes, series, musicas));
  EXPECT_THAT(texts(s.json(s.call("GET", "/api/folders"))["folders"]), ElementsAre(s.filmes, series, musicas));
  // The status shows the folders at once; the items wait for a rescan.
  boost::json::object status = s.json(s.call("GET", "/api/status"));
  EXPECT_THAT(texts(status["folders"]), ElementsAre(s.filmes, series, musicas));
  // som.mp3 already lies in an added folder, yet the count stays at the one film that was there
  // when the server started.
  EXPECT_EQ(status["media_count"], 1);
  // The rest of the file is kept.
  boost::json::object saved = boost::json::parse(s.configText()).as_object();
  EXPECT_EQ(saved["server_port"], s.port);
  EXPECT_EQ(saved["server_name"], "Tovira PC");
}

TEST(FolderEndpointsTest, AFolderAlreadyPresentLeavesTheFileUntouched) {
  Server s;
  const std::string before = s.configText();
  const ino_t inode = s.configInode();
  // Four spellings of one folder: as stored, with a trailing slash, with a dot component, and
  // through a file inside it.
  for (const std::string& same : {s.filmes, s.filmes + "/", s.filmes + "/.", s.dir.file("media/Filmes/Matrix.mkv")}) {
    SCOPED_TRACE(same);
    boost::json::object reply = s.json(s.folders("POST", same));
    EXPECT_EQ(reply["message"], "Esta pasta já está na biblioteca");
    EXPECT_EQ(reply["success"], true);
    // contains() is needed here: operator[] on a non-const object would insert a null under the
    // missing key.
    EXPECT_FALSE(reply.contains("added"));
    EXPECT_THAT(texts(reply["folders"]), ElementsAre(s.filmes));
  }
  EXPECT_EQ(s.configText(), before);
  // Not even rewritten with the same bytes: a save replaces the file.
  EXPECT_EQ(s.configInode(), inode);
}

TEST(FolderEndpointsTest, RemovesFoldersAndRewritesTheFileEveryTime) {
  Server s;
  const std::string series = s.dir.mkdir("media/Series");
  s.json(s.folders("POST", series));

  // Not in the list: the same list, and the file written again.
  ino_t inode = s.configInode();
  // This folder was never created, so removal must not depend on the path existing, unlike adding.
  boost::json::object absent = s.json(s.folders("DELETE", s.dir.file("media/Outra")));
  EXPECT_THAT(texts(absent["folders"]), ElementsAre(s.filmes, series));
  EXPECT_EQ(absent["success"], true);
  EXPECT_NE(s.configInode(), inode);
  EXPECT_THAT(s.savedFolders(), ElementsAre(s.filmes, series));

  // With a trailing slash, as sent: cleaned for the comparison.
  EXPECT_THAT(texts(s.json(s.folders("DELETE", " " + series + "/ "))["folders"]), ElementsAre(s.filmes));
  EXPECT_THAT(s.savedFolders(), ElementsAre(s.filmes));

  // The last one: an empty list in the reply and in the file.
  http::ClientResponse last = s.folders("DELETE", s.filmes);
  EXPECT_EQ(last.body, "{\"folders\":[],\"success\":true}\n");
  EXPECT_THAT(s.savedFolders(), IsEmpty());
  // Matching the text pins down the layout as well: an empty list is written as [] on one line,
  // not as null or left out.
  EXPECT_THAT(s.configText(), ::testing::HasSubstr("\"media_folders\": [],\n"));
  EXPECT_EQ(s.call("GET", "/api/folders").body, "{\"folders\":[],\"success\":true}\n");
}

TEST(FolderEndpointsTest, RefusesBadRequestsInPortuguese) {
  Server s;
  struct Case {
    std::string method;
    std::string body;
    int status;
    std::string message;
  };
  const std::string missing = s.dir.file("media/Nada");
  // A blank path, a number, an empty body and text that is not JSON all get the same message. Only
  // a well-formed path reaches the file system, where stat supplies the rest of the error.
  const std::vector<Case> cases = {
      {"PUT", "{\"path\": \"/\"}", 405, "Método não permitido"},
      {"PATCH", "", 405, "Método não permitido"},
      {"POST", "", 400, "Informe o caminho da pasta"},
      {"POST", "{\"path\": \"   \"}", 400, "Informe o caminho da pasta"},
      {"POST", "{\"path\": 7}", 400, "Informe o caminho da pasta"},
      {"DELETE", "nada", 400, "Informe o caminho da pasta"},
      {"POST", "{\"path\": " + jsonText(missing) + "}", 400,
       "pasta inacessível: stat " + missing + ": no such file or directory"},
  };
  // Compared again after the loop to show that none of the refused requests changed the file.
  const std::string before = s.configText();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.body);
    http::ClientResponse response = s.call(c.method, "/api/folders", c.body);
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.body, c.message + "\n");
    EXPECT_EQ(response.headers.get("Content-Type"), "text/plain; charset=utf-8");
    // Errors carry this header too, otherwise a browser would hide the message from a page of
    // another origin.
    EXPECT_EQ(response.headers.get("Access-Control-Allow-Origin"), "*");
  }
  EXPECT_EQ(s.configText(), before);
  // The cross-origin preflight never reaches the method check.
  EXPECT_EQ(s.call("OPTIONS", "/api/folders").status, 200);
}

// The server saves config.json through a temporary file beside it, named
// after its process ID, and renames that over the file. A folder in the
// temporary file's place makes the save fail for any user; the usual way,
// a read-only folder, would not stop a server that runs as root.
TEST(FolderEndpointsTest, AFailedSaveAnswers500AndKeepsTheLibraryAsItWas) {
  Server s;
  const std::string series = s.dir.mkdir("media/Series");
  const std::string before = s.configText();
  // The name must use the server's process ID, not the test's: for process 4242 it is
  // .config.json.tmp-4242.
  const std::string temp = ".config.json.tmp-" + std::to_string(s.process->pid());
  s.dir.mkdir(temp);

  http::ClientResponse failed = s.folders("POST", series);
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.body, "Não foi possível salvar a configuração: open " + temp + ": is a directory\n");
  EXPECT_EQ(s.folders("DELETE", s.filmes).status, 500);
  // The list in memory must match the file after both failures: series was not added and filmes
  // was not removed.
  EXPECT_THAT(texts(s.json(s.call("GET", "/api/folders"))["folders"]), ElementsAre(s.filmes));
  EXPECT_EQ(s.configText(), before);

  // Once the way is clear the same change goes through.
  ::rmdir(s.dir.file(temp).c_str());
  EXPECT_EQ(s.folders("POST", series).status, 200);
  EXPECT_THAT(s.savedFolders(), ElementsAre(s.filmes, series));
}

TEST(FolderEndpointsTest, ConcurrentAddsLoseNoFolder) {
  Server s;
  constexpr int kThreads = 8;
  constexpr int kEach = 4;
  std::vector<std::string> expected{s.filmes};
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kEach; ++i)
      expected.push_back(s.dir.mkdir("media/t" + std::to_string(t) + "-" + std::to_string(i)));
  }
  std::vector<std::thread> threads;
  // One counter per thread, so no two threads write the same element; they are read only after the
  // joins.
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        // Slot 0 holds filmes and each thread owns the next four: thread 2 with i = 3 posts
        // expected[12].
        if (s.folders("POST", expected[1 + t * kEach + i]).status != 200) ++failures[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_THAT(failures, ::testing::Each(0));

  std::vector<std::string> saved = s.savedFolders();
  // The order in which the threads' adds arrive is not fixed, so only the set of 33 folders is
  // checked. filmes was there beforehand and must stay first.
  EXPECT_THAT(saved, ::testing::UnorderedElementsAreArray(expected));
  EXPECT_EQ(saved.front(), s.filmes);
  EXPECT_THAT(texts(s.json(s.call("GET", "/api/folders"))["folders"]), ElementsAreArray(saved));
}

TEST(BrowseEndpointsTest, ListsAndSearchesThroughTheServer) {
  Server s;
  s.dir.mkdir("media/Filmes/Acao");
  s.dir.write("media/Filmes/leia.txt", "x");
  // The capital A also has to match the small one in Matrix.mkv. leia.txt contains an a as well,
  // so its absence below is not due to the name filter.
  boost::json::object listing =
      s.json(s.call("GET", "/api/browse?path=" + http::queryEscape(s.filmes) + "&q=" + http::queryEscape("A")));
  EXPECT_EQ(listing["path"].as_string(), s.filmes);
  std::vector<std::string> names;
  for (const auto& e : listing["entries"].as_array()) names.emplace_back(e.at("name").as_string());
  EXPECT_THAT(names, ElementsAre("Acao", "Matrix.mkv"));

  // The search starts one level above Filmes, so a hit shows that it goes down into subfolders.
  // Case is ignored for matching, but the query is echoed as sent.
  boost::json::object found =
      s.json(s.call("GET", "/api/browse/search?q=MATRIX&path=" + http::queryEscape(s.dir.file("media"))));
  EXPECT_EQ(found["count"], 1);
  EXPECT_EQ(found["query"], "MATRIX");
  EXPECT_EQ(found["entries"].as_array()[0].at("path").as_string(), s.dir.file("media/Filmes/Matrix.mkv"));

  http::ClientResponse missing = s.call("GET", "/api/browse?path=" + http::queryEscape(s.dir.file("nada")));
  EXPECT_EQ(missing.status, 400);
  EXPECT_EQ(missing.body,
            "Pasta não encontrada ou inacessível: stat " + s.dir.file("nada") + ": no such file or directory\n");
  // Without a path the request is still valid and the listing is marked as the root.
  EXPECT_EQ(s.json(s.call("GET", "/api/browse"))["is_root"], true);
}

}  // namespace
}  // namespace tovira
