#include "api/folders.h"

#include <unistd.h>

#include <map>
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

using platform::WindowsPaths;
using ::testing::ElementsAre;
using testing::TempDir;

http::Request request(const std::string& method, const std::string& body = "") {
  http::Request r;
  r.method = method;
  r.path = r.rawPath = r.target = "/api/folders";
  r.body = body;
  return r;
}

std::string jsonText(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

TEST(ResolveLibraryFolderTest, WindowsFormsOfDrivesSlashesAndFiles) {
  const std::map<std::string, bool> files = {{R"(D:\)", true},
                                             {R"(C:\Filmes\Acao\)", true},
                                             {R"(C:\Filmes\Acao)", true},
                                             {R"(C:\Filmes\Acao\filme.mkv)", false},
                                             {R"(C:\solto.mkv)", false}};
  StatFolderFn stat = [&files](const std::string& path) -> Result<bool> {
    auto it = files.find(path);
    if (it == files.end()) return makeError("CreateFile {}: The system cannot find the file specified.", path);
    return it->second;
  };
  struct Case {
    std::string input;
    std::string folder;
  };
  const std::vector<Case> cases = {
      {"D:", R"(D:\)"},
      {" C:/Filmes/Acao/ ", R"(C:\Filmes\Acao)"},
      {R"(C:\Filmes\Acao\filme.mkv)", R"(C:\Filmes\Acao)"},
  };
  for (const Case& c : cases) {
    Result<std::string> folder = resolveLibraryFolder<WindowsPaths>(c.input, stat);
    ASSERT_TRUE(folder.ok()) << c.input;
    EXPECT_EQ(*folder, c.folder) << c.input;
  }
  Result<std::string> missing = resolveLibraryFolder<WindowsPaths>("E:/nada", stat);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message,
            R"(pasta inacessível: CreateFile E:\nada: The system cannot find the file specified.)");
  // The parent of C:\solto.mkv is C:\, which this made-up disk lacks.
  Result<std::string> orphan = resolveLibraryFolder<WindowsPaths>(R"(C:\solto.mkv)", stat);
  ASSERT_FALSE(orphan.ok());
  EXPECT_EQ(orphan.error().message, "o caminho não é uma pasta");
}

TEST(ResolveLibraryFolderTest, HostFormsArePosixPaths) {
  TempDir dir;
  dir.write("Filmes/Acao/filme.mkv", "x");
  EXPECT_EQ(*resolveLibraryFolder(" " + dir.file("Filmes/Acao/") + "\t"), dir.file("Filmes/Acao"));
  EXPECT_EQ(*resolveLibraryFolder(dir.file("Filmes/./Acao/filme.mkv")), dir.file("Filmes/Acao"));
  ::symlink(dir.file("Filmes").c_str(), dir.file("atalho").c_str());
  EXPECT_EQ(*resolveLibraryFolder(dir.file("atalho")), dir.file("atalho"));
  Result<std::string> missing = resolveLibraryFolder(dir.file("nada"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message, "pasta inacessível: stat " + dir.file("nada") + ": no such file or directory");
}

// A configuration file and a scanner over a temporary folder.
struct Library {
  TempDir dir;
  std::unique_ptr<config::Store> store;
  std::unique_ptr<media::Scanner> scanner;
  Library() {
    dir.write("config.json", "{\"media_folders\": []}\n");
    store = config::Store::LoadFrom({dir.file("config.json")});
    scanner = media::NewScanner({}, "", "127.0.0.1", 8080);
  }
  http::ResponseRecorder call(const std::string& method, const std::string& body = "") {
    http::ResponseRecorder w;
    http::Request r = request(method, body);
    handleFolders(*store, *scanner, w, r);
    return w;
  }
};

TEST(FoldersHandlerTest, RefusesBodiesWithoutAUsablePath) {
  Library lib;
  const std::string before = testing::readFile(lib.dir.file("config.json"));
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
  lib.scanner->SetFolders({"/srv/Filmes", "/srv/Séries & Cia"});
  EXPECT_EQ(lib.call("GET").body(), "{\"folders\":[\"/srv/Filmes\",\"/srv/Séries \\u0026 Cia\"],\"success\":true}\n");
  for (const char* method : {"PUT", "PATCH", "HEAD"}) {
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
  const std::string temp = lib.dir.mkdir(".config.json.tmp-" + std::to_string(::getpid()));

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
