#include "api/browse.h"

#include <unistd.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include "http/client.h"
#include "http/recorder.h"
#include "platform/paths.h"
#include "support/temp_dir.h"

namespace tovira::api {
namespace {

using namespace std::chrono_literals;
using platform::PosixPaths;
using platform::WindowsPaths;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::TempDir;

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

std::string query(const std::string& name, const std::string& value) { return name + "=" + http::queryEscape(value); }

// A made-up Windows file system: path -> is a folder. Records each path asked.
struct FakeFiles {
  std::map<std::string, bool> entries;
  std::vector<std::string> asked;
  StatFolderFn fn() {
    return [this](const std::string& path) -> Result<bool> {
      asked.push_back(path);
      auto it = entries.find(path);
      if (it == entries.end()) return makeError("CreateFile {}: The system cannot find the file specified.", path);
      return it->second;
    };
  }
};

std::vector<std::string> names(const std::vector<BrowseEntry>& entries) {
  std::vector<std::string> out;
  for (const BrowseEntry& e : entries) out.push_back(e.Name);
  return out;
}

std::vector<std::pair<std::string, std::string>> trail(const std::vector<Breadcrumb>& crumbs) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const Breadcrumb& c : crumbs) out.emplace_back(c.Name, c.Path);
  return out;
}

using Trail = std::vector<std::pair<std::string, std::string>>;

// ---- Path forms ----

TEST(ParentDirTest, GivesTheParentOrTellsARoot) {
  struct Case {
    std::string path;
    std::string parent;
    bool root;
  };
  const std::vector<Case> windows = {
      {R"(C:\Filmes\Acao)", R"(C:\Filmes)", false},
      {R"(C:\Filmes)", R"(C:\)", false},
      {R"(C:\)", "", true},
      {R"(\\srv\share\Filmes)", R"(\\srv\share\)", false},
      {R"(\\srv\share\)", "", true},
      {R"(C:/Filmes/Acao/)", R"(C:\Filmes)", false},
  };
  for (const Case& c : windows) {
    EXPECT_EQ(parentDir<WindowsPaths>(c.path), std::make_pair(c.parent, c.root)) << c.path;
  }
  const std::vector<Case> posix = {
      {"/srv/media/Filmes", "/srv/media", false},
      {"/srv", "/", false},
      {"/", "", true},
      {"//", "", true},
      {"/srv/media/", "/srv", false},
  };
  for (const Case& c : posix) {
    EXPECT_EQ(parentDir<PosixPaths>(c.path), std::make_pair(c.parent, c.root)) << c.path;
  }
}

TEST(BreadcrumbsTest, WindowsTrailsStartAtTheDriveOrShare) {
  EXPECT_EQ(
      trail(breadcrumbs<WindowsPaths>(R"(C:\Filmes\Acao)")),
      (Trail{{"Este computador", ""}, {"C:", R"(C:\)"}, {"Filmes", R"(C:\Filmes)"}, {"Acao", R"(C:\Filmes\Acao)"}}));
  EXPECT_EQ(
      trail(breadcrumbs<WindowsPaths>(R"(\\srv\share\Filmes)")),
      (Trail{{"Este computador", ""}, {R"(\\srv\share)", R"(\\srv\share)"}, {"Filmes", R"(\\srv\share\Filmes)"}}));
  EXPECT_EQ(trail(breadcrumbs<WindowsPaths>(R"(D:\)")), (Trail{{"Este computador", ""}, {"D:", R"(D:\)"}}));
}

TEST(BreadcrumbsTest, PosixTrailsStartAtTheRoot) {
  EXPECT_EQ(trail(breadcrumbs<PosixPaths>("/srv/media/Filmes")), (Trail{{"Este computador", ""},
                                                                        {"/", "/"},
                                                                        {"srv", "/srv"},
                                                                        {"media", "/srv/media"},
                                                                        {"Filmes", "/srv/media/Filmes"}}));
  EXPECT_EQ(trail(breadcrumbs<PosixPaths>("/")), (Trail{{"Este computador", ""}, {"/", "/"}}));
  // A backslash is part of a POSIX name, not a separator.
  EXPECT_EQ(trail(breadcrumbs<PosixPaths>(R"(/a\b/c)")),
            (Trail{{"Este computador", ""}, {"/", "/"}, {R"(a\b)", R"(/a\b)"}, {"c", R"(/a\b/c)"}}));
}

TEST(NormalizeExistingDirTest, WindowsFormsOfDrivesSharesAndFiles) {
  FakeFiles files;
  files.entries = {{R"(D:\)", true},
                   {R"(C:\Filmes\Acao\)", true},
                   {R"(\\srv\share\)", true},
                   {R"(\\srv\share\Filmes)", true},
                   {R"(C:\Filmes\Acao\filme.mkv)", false}};
  struct Case {
    std::string input;
    std::string asked;
    std::string folder;
  };
  const std::vector<Case> cases = {
      {"D:", R"(D:\)", R"(D:\)"},
      {" C:/Filmes/Acao/ ", R"(C:\Filmes\Acao\)", R"(C:\Filmes\Acao)"},
      {R"(\\srv\share\\\)", R"(\\srv\share\)", R"(\\srv\share\)"},
      {R"(\\srv\share)", R"(\\srv\share\)", R"(\\srv\share\)"},
      {R"(\\srv\share\Filmes\)", R"(\\srv\share\Filmes)", R"(\\srv\share\Filmes)"},
      {R"(C:\Filmes\Acao\filme.mkv)", R"(C:\Filmes\Acao\filme.mkv)", R"(C:\Filmes\Acao)"},
  };
  for (const Case& c : cases) {
    files.asked.clear();
    Result<std::string> folder = normalizeExistingDir<WindowsPaths>(c.input, files.fn());
    ASSERT_TRUE(folder.ok()) << c.input;
    EXPECT_EQ(*folder, c.folder) << c.input;
    EXPECT_THAT(files.asked, ElementsAre(c.asked)) << c.input;
  }
  Result<std::string> missing = normalizeExistingDir<WindowsPaths>("X:/nada", files.fn());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message, R"(CreateFile X:\nada: The system cannot find the file specified.)");
}

TEST(NormalizeExistingDirTest, HostFormsKeepPosixPathsAndOpenAFilesFolder) {
  TempDir dir;
  dir.write("Filmes/filme.mkv", "x");
  EXPECT_EQ(*normalizeExistingDir("  " + dir.file("Filmes") + "/ "), dir.file("Filmes"));
  EXPECT_EQ(*normalizeExistingDir(dir.file("Filmes/filme.mkv")), dir.file("Filmes"));
  EXPECT_EQ(*normalizeExistingDir("/"), "/");
  Result<std::string> missing = normalizeExistingDir(dir.file("nada"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message, "stat " + dir.file("nada") + ": no such file or directory");
}

TEST(ChildPathTest, AddsASeparatorOnlyWhenTheFolderLacksOne) {
  EXPECT_EQ(childPath<WindowsPaths>(R"(C:\)", "Filmes"), R"(C:\Filmes)");
  EXPECT_EQ(childPath<WindowsPaths>("C:/", "Filmes"), "C:/Filmes");
  EXPECT_EQ(childPath<WindowsPaths>(R"(C:\Filmes)", "a.mkv"), R"(C:\Filmes\a.mkv)");
  EXPECT_EQ(childPath<PosixPaths>("/", "srv"), "/srv");
  EXPECT_EQ(childPath<PosixPaths>("/srv", "media"), "/srv/media");
  EXPECT_EQ(childPath<PosixPaths>(R"(/odd\)", "x"), R"(/odd\/x)");
}

// ---- Name tests ----

TEST(NameTablesTest, SkippedNamesAndSearchFolders) {
  for (const char* name :
       {".git", ".hidden", "$Recycle.Bin", "$WinREAgent", "System Volume Information", "RECOVERY", "Config.Msi"}) {
    EXPECT_TRUE(shouldSkipName(name)) << name;
  }
  for (const char* name : {"Filmes", "recovery2", "a.git", "Windows"}) EXPECT_FALSE(shouldSkipName(name)) << name;
  for (const char* name :
       {"Windows", "Program Files", "program files (x86)", "ProgramData", "AppData", "$RECYCLE.BIN", "node_modules"}) {
    EXPECT_TRUE(shouldSkipSearchDir("/", "/x", name)) << name;
  }
  for (const char* name : {"Filmes", "Windows10", "Program"})
    EXPECT_FALSE(shouldSkipSearchDir("/", "/x", name)) << name;
}

// ---- Listing ----

// A folder with a subfolder, a link to one, media and other files, hidden
// and system names.
struct ListingFixture {
  TempDir dir;
  std::string folder;
  ListingFixture() {
    folder = dir.mkdir("Filmes");
    dir.mkdir("Filmes/séries");
    dir.mkdir("Filmes/Acao");
    dir.mkdir("Filmes/.git");
    dir.mkdir("Filmes/$RECYCLE.BIN");
    dir.mkdir("outra");
    dir.write("Filmes/Zebra.MKV", "x");
    dir.write("Filmes/abelha.mp4", "x");
    dir.write("Filmes/notas.txt", "x");
    dir.write("Filmes/.oculto.mkv", "x");
    ::symlink(dir.file("outra").c_str(), dir.file("Filmes/Atalho").c_str());
    ::symlink(dir.file("nada").c_str(), dir.file("Filmes/quebrado.mkv").c_str());
  }
};

TEST(ListDirTest, FoldersFirstThenMediaFilesEachByLowerCasedName) {
  ListingFixture f;
  Result<std::vector<BrowseEntry>> entries = listDir(f.folder, "");
  ASSERT_TRUE(entries.ok());
  // A broken link with a media name is listed as a file, as its name is all
  // that is known of it.
  EXPECT_THAT(names(*entries), ElementsAre("Acao", "Atalho", "séries", "abelha.mp4", "quebrado.mkv", "Zebra.MKV"));
  const BrowseEntry& link = (*entries)[1];
  EXPECT_EQ(link.Type, "dir");
  EXPECT_EQ(link.Path, f.folder + "/Atalho");
  const BrowseEntry& video = (*entries)[5];
  EXPECT_EQ(video.Type, "file");
  EXPECT_TRUE(video.IsMedia);
  EXPECT_EQ(video.Path, f.folder + "/Zebra.MKV");
}

TEST(ListDirTest, TheFilterKeepsNamesHoldingItInLowerCase) {
  ListingFixture f;
  EXPECT_THAT(names(*listDir(f.folder, "a")), ElementsAre("Acao", "Atalho", "abelha.mp4", "quebrado.mkv", "Zebra.MKV"));
  EXPECT_THAT(names(*listDir(f.folder, "sé")), ElementsAre("séries"));
  EXPECT_THAT(*listDir(f.folder, "nada disso"), IsEmpty());
  Result<std::vector<BrowseEntry>> missing = listDir(f.dir.file("nada"), "");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message, "open " + f.dir.file("nada") + ": no such file or directory");
}

TEST(BrowseHandlerTest, ListsAFolderWithItsParentAndTrail) {
  TempDir dir;
  dir.mkdir("Filmes/Acao");
  dir.write("Filmes/Filme & Cia.mkv", "x");
  dir.write("Filmes/leia.txt", "x");
  const std::string folder = dir.file("Filmes");

  http::ResponseRecorder w;
  http::Request r = request("GET", "/api/browse", query("path", folder + "/"));
  handleBrowse(w, r);
  ASSERT_EQ(w.status(), 200);
  EXPECT_EQ(w.sentHeaders().get("Content-Type"), "application/json");
  std::string crumbs = R"({"name":"Este computador","path":""},{"name":"/","path":"/"})";
  std::string running;
  for (std::string_view rest = std::string_view(folder).substr(1); !rest.empty();) {
    const std::string piece(rest.substr(0, rest.find('/')));
    rest = rest.find('/') == std::string_view::npos ? std::string_view{} : rest.substr(rest.find('/') + 1);
    running += "/" + piece;
    crumbs += R"(,{"name":")" + piece + R"(","path":")" + running + R"("})";
  }
  EXPECT_EQ(w.body(), R"({"crumbs":[)" + crumbs + R"(],"entries":[)" + R"({"name":"Acao","path":")" + folder +
                          R"(/Acao","type":"dir"},)" + R"({"name":"Filme \u0026 Cia.mkv","path":")" + folder +
                          R"(/Filme \u0026 Cia.mkv","type":"file","is_media":true}],)" +
                          R"("is_root":false,"parent":")" + dir.path() + R"(","path":")" + folder +
                          R"(","success":true})" + "\n");
}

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
  EXPECT_EQ(reply["parent"], "");
  EXPECT_EQ(reply["is_root"], true);

  // No path: the places of the computer, whatever the filter says.
  http::ResponseRecorder computer;
  http::Request root = request("GET", "/api/browse", "path=+&q=zzzz-nada");
  handleBrowse(computer, root);
  ASSERT_EQ(computer.status(), 200);
  EXPECT_THAT(computer.body(),
              ::testing::StartsWith(R"({"crumbs":[{"name":"Este computador","path":""}],"entries":[)"));
  EXPECT_THAT(computer.body(), ::testing::EndsWith(R"(],"is_root":true,"parent":"","path":"","success":true})"
                                                   "\n"));
  reply = boost::json::parse(computer.body()).as_object();
  for (const auto& entry : reply["entries"].as_array()) {
    const std::string_view type = entry.at("type").as_string();
    EXPECT_TRUE(type == "drive" || type == "shortcut") << type;
    EXPECT_FALSE(entry.as_object().contains("is_media"));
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

  for (const char* method : {"POST", "DELETE", "PUT"}) {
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

// ---- Search ----

TEST(SearchMediaTest, VisitsDepthFirstInByteOrderAndStopsAtTheLimit) {
  TempDir dir;
  dir.write("raiz/b/filme1.mkv", "x");
  dir.write("raiz/a/Filme2.mp4", "x");
  dir.write("raiz/B/filme3.avi", "x");
  dir.write("raiz/filme4.txt", "x");
  dir.mkdir("raiz/filmes antigos");
  const std::string root = dir.file("raiz");
  std::vector<BrowseEntry> all = searchMedia({root}, "FILME", 80, 8s);
  EXPECT_THAT(names(all), ElementsAre("filme3.avi", "Filme2.mp4", "filme1.mkv", "filmes antigos"));
  EXPECT_EQ(all[0].Path, root + "/B/filme3.avi");
  EXPECT_EQ(all[0].Type, "file");
  EXPECT_TRUE(all[0].IsMedia);
  EXPECT_EQ(all[3].Type, "dir");
  EXPECT_FALSE(all[3].IsMedia);

  EXPECT_THAT(names(searchMedia({root}, "filme", 2, 8s)), ElementsAre("filme3.avi", "Filme2.mp4"));
  // Several roots share one limit.
  EXPECT_EQ(searchMedia({root, root}, "filme", 6, 8s).size(), 6u);
  // A spent budget makes no visit at all.
  EXPECT_THAT(searchMedia({root}, "filme", 80, 0ms), IsEmpty());
}

TEST(SearchMediaTest, NeverEntersSkippedFencedOrLinkedFolders) {
  TempDir dir;
  const std::string root = dir.mkdir("raiz");
  for (const char* skipped : {"node_modules", "AppData", "Windows", ".cache", "$Recycle.Bin", "proc"}) {
    dir.write(std::string("raiz/") + skipped + "/video.mkv", "x");
  }
  dir.write("fora/video.mkv", "x");
  ::symlink(dir.file("fora").c_str(), dir.file("raiz/video-link").c_str());
  ::symlink(dir.file("fora/video.mkv").c_str(), dir.file("raiz/video-arquivo.mkv").c_str());
  std::vector<BrowseEntry> found = searchMedia({root}, "video", 80, 8s, {dir.file("raiz/proc")});
  // The link to a file is reported like a file; the link to a folder is
  // neither reported as a folder nor entered.
  EXPECT_THAT(names(found), ElementsAre("video-arquivo.mkv"));

  // A root named like a skipped folder is not entered either.
  dir.write("Windows/video.mkv", "x");
  EXPECT_THAT(searchMedia({dir.file("Windows")}, "video", 80, 8s), IsEmpty());
}

TEST(SearchMediaTest, FoldersNamedLikeTheRootAreEnteredButNotReported) {
  TempDir dir;
  dir.write("Filmes/Filmes/Filmes Antigos/velho.mkv", "x");
  dir.write("Filmes/Filmes/novo filmes.mkv", "x");
  EXPECT_THAT(names(searchMedia({dir.file("Filmes")}, "filmes", 80, 8s)),
              ElementsAre("Filmes Antigos", "novo filmes.mkv"));
}

TEST(BrowseSearchHandlerTest, ReportsExactlyTheLimitAndTheQueryAsSent) {
  TempDir dir;
  for (int i = 0; i < 100; ++i) dir.write("Filmes/video" + std::to_string(100 + i) + ".mkv", "x");
  http::ResponseRecorder w;
  http::Request r =
      request("GET", "/api/browse/search", query("path", dir.file("Filmes")) + "&" + query("q", " VIDEO "));
  handleBrowseSearch(w, r);
  ASSERT_EQ(w.status(), 200);
  boost::json::object reply = boost::json::parse(w.body()).as_object();
  EXPECT_EQ(reply["query"], "VIDEO");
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
  http::Request b = request("GET", "/api/browse/search", query("path", dir.file("Filmes")) + "&q=+++");
  handleBrowseSearch(blank, b);
  EXPECT_EQ(blank.status(), 400);
  EXPECT_EQ(blank.body(), "Informe um termo de busca\n");

  http::ResponseRecorder missing;
  http::Request m = request("GET", "/api/browse/search", query("path", dir.file("nada")) + "&q=x");
  handleBrowseSearch(missing, m);
  EXPECT_EQ(missing.status(), 400);
  EXPECT_EQ(missing.body(), "Pasta inválida: stat " + dir.file("nada") + ": no such file or directory\n");
}

}  // namespace
}  // namespace tovira::api
