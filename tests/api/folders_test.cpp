/*
 * Drives the folder handler directly with hand-built requests and reads the recorded reply, so no
 * socket is involved. Each test builds its own Library, whose store and scanner start with no
 * folders, and sends requests through its call method. Outcomes are checked in up to three places:
 * the reply, the scanner's folder list and the configuration held by the store or on disk. Refused
 * and failed requests must leave the stored state as it was.
 */
#include "api/folders.h"

#include <unistd.h>

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "config/store.h"
#include "media/scanner.h"
#include "platform/paths.h"
#include "support/response_recorder.h"
#include "support/temp_dir.h"

namespace tovira::api {
namespace {

using ::testing::ElementsAre;
using testing::TempDir;

// Fills the three path fields with one value because no server parses a request line here.
http::Request request(const std::string& method, const std::string& body = "") {
  http::Request r;
  r.method = method;
  r.path = r.rawPath = r.target = "/api/folders";
  r.body = body;
  return r;
}

// Escapes quotes and backslashes only, so a"b becomes "a\"b". Text with control characters or an
// ampersand would not match what the handler writes.
std::string jsonText(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// A configuration file and a scanner over a temporary folder.
struct Library {
  // Members are destroyed in reverse order, so folders goes before the store and scanner it was
  // built from, and the directory goes last.
  TempDir dir;
  std::unique_ptr<config::Store> store;
  std::unique_ptr<media::Scanner> scanner;
  std::unique_ptr<library::Folders> folders;
  Library() {
    // The file has to exist before LoadFrom reads it.
    dir.write("config.json", "{\"media_folders\": []}\n");
    store = config::Store::LoadFrom({dir.file("config.json")});
    scanner = media::NewScanner({}, "", "127.0.0.1", 8080);
    folders = std::make_unique<library::Folders>(*store, *scanner);
  }
  http::ResponseRecorder call(const std::string& method, const std::string& body = "") {
    http::ResponseRecorder w;
    http::Request r = request(method, body);
    handleFolders(*folders, w, r);
    return w;
  }
};

TEST(FoldersHandlerTest, RefusesBodiesWithoutAUsablePath) {
  Library lib;
  const std::string before = testing::readFile(lib.dir.file("config.json"));
  // Covers empty and cut-off input, JSON that is not an object, a path of the wrong type, a path
  // of only blanks and a missing key.
  for (const char* body : {"", "{", "null", "[]", "\"/srv\"", "{\"path\": 1}", "{\"path\": null}",
                           "{\"path\": \" \\t\"}", "{\"caminho\": \"/srv\"}"}) {
    for (const char* method : {"POST", "DELETE"}) {
      http::ResponseRecorder w = lib.call(method, body);
      EXPECT_EQ(w.status(), 400) << method << " " << body;
      EXPECT_EQ(w.body(), "Informe o caminho da pasta\n") << method << " " << body;
    }
  }
  EXPECT_EQ(testing::readFile(lib.dir.file("config.json")), before);
}

TEST(FoldersHandlerTest, ReadsOnlyTheFirstValueWithTheKeyInAnyCase) {
  Library lib;
  const std::string folder = lib.dir.mkdir("Filmes");
  // The key is in capitals and the text after the closing brace is not JSON, yet the request must
  // succeed.
  http::ResponseRecorder w = lib.call("POST", "{\"PATH\": " + jsonText(folder) + "} and then some");
  ASSERT_EQ(w.status(), 200) << w.body();
  EXPECT_EQ(w.body(), "{\"added\":" + jsonText(folder) + ",\"folders\":[" + jsonText(folder) +
                          "],\"message\":\"Pasta adicionada. Clique em Atualizar para catalogar os arquivos.\","
                          "\"success\":true}\n");
  EXPECT_THAT(lib.scanner->Folders(), ElementsAre(folder));
  EXPECT_THAT(lib.store->Snapshot().MediaFolders, ElementsAre(folder));
}

TEST(FoldersHandlerTest, ListsTheScannersFoldersAndRefusesOtherMethods) {
  Library lib;
  http::ResponseRecorder empty = lib.call("GET");
  EXPECT_EQ(empty.body(), "{\"folders\":[],\"success\":true}\n");
  // Sets the scanner alone and bypasses the store, so the listing can only match if GET reads the
  // scanner. The ampersand comes back as an escape while the accented letter stays UTF-8.
  lib.scanner->SetFolders({"/srv/Filmes", "/srv/Séries & Cia"});
  EXPECT_EQ(lib.call("GET").body(), "{\"folders\":[\"/srv/Filmes\",\"/srv/Séries \\u0026 Cia\"],\"success\":true}\n");
  for (const char* method : {"PUT", "PATCH", "HEAD"}) {
    // The body is a well-formed one, so the 405 comes from the method and not from the path check.
    http::ResponseRecorder w = lib.call(method, "{\"path\": \"/srv\"}");
    EXPECT_EQ(w.status(), 405) << method;
    EXPECT_EQ(w.body(), "Método não permitido\n") << method;
  }
}

// The store writes a temporary file beside config.json and renames it over
// the file. A folder in the temporary file's place makes the write fail for
// any user, root included (permission bits would not stop root).
TEST(FoldersHandlerTest, AFailedSaveLeavesTheScannerAsItWas) {
  Library lib;
  const std::string kept = lib.dir.mkdir("Filmes");
  const std::string added = lib.dir.mkdir("Series");
  lib.scanner->SetFolders({kept});
  const std::string before = testing::readFile(lib.dir.file("config.json"));
  // The process id is part of the name, and the expected error message quotes this same path.
  const std::string temp = lib.dir.mkdir(".config.json.tmp-" + std::to_string(::getpid()));

  // A failed POST must leave only the kept folder, which is also the starting point the DELETE
  // case needs.
  for (const auto& [method, folder] : {std::pair{"POST", added}, std::pair{"DELETE", kept}}) {
    http::ResponseRecorder w = lib.call(method, "{\"path\": " + jsonText(folder) + "}");
    EXPECT_EQ(w.status(), 500) << method;
    EXPECT_EQ(w.body(), "Não foi possível salvar a configuração: open " + temp + ": is a directory\n") << method;
    EXPECT_THAT(lib.scanner->Folders(), ElementsAre(kept)) << method;
  }
  EXPECT_EQ(testing::readFile(lib.dir.file("config.json")), before);
}

}  // namespace
}  // namespace tovira::api
