/*
 * Tests folder browsing: the path rules behind it, the names it hides and the listing itself. The
 * path functions take the platform's rules as a template argument, so Windows forms are checked on
 * any host, with a made-up file system answering whether a path is a folder. The host forms and
 * the listing run on real files in a temporary folder. Paths are compared as exact text, because
 * separators and trailing slashes are where the two platforms differ.
 */
#include "browse/listing.h"

#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "browse/search.h"
#include "platform/paths.h"
#include "support/temp_dir.h"

namespace tovira::browse {
namespace {

using platform::PosixPaths;
using platform::WindowsPaths;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::TempDir;

// A made-up Windows file system: path -> is a folder. Records each path asked.
struct FakeFiles {
  std::map<std::string, bool> entries;
  std::vector<std::string> asked;
  // The returned function keeps a pointer to this object, so it must not outlive it. Paths are
  // looked up by exact text, a trailing separator included, and an unknown one gives an error in
  // the style of Windows.
  platform::StatFolderFn fn() {
    return [this](const std::string& path) -> Result<bool> {
      asked.push_back(path);
      auto it = entries.find(path);
      if (it == entries.end()) return makeError("CreateFile {}: The system cannot find the file specified.", path);
      return it->second;
    };
  }
};

// Keeps only the names, in their order, so that a test can state the whole listing in one line.
std::vector<std::string> names(const std::vector<BrowseEntry>& entries) {
  std::vector<std::string> out;
  for (const BrowseEntry& e : entries) out.push_back(e.Name);
  return out;
}

// Turns the crumbs into pairs, which can be compared and printed as they are.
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
  // The flag is needed because a root has no parent and gives an empty string. The parent of a
  // first-level folder keeps its backslash, as in "C:\", and a share counts as a root just like a
  // drive. Forward slashes are converted and a trailing one adds no level, so "C:/Filmes/Acao/"
  // gives "C:\Filmes".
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
  // Doubled slashes still mean the root, and a trailing slash is dropped before the parent is
  // taken: "/srv/media/" gives "/srv".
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
  // The first crumb has an empty path, as it stands above all drives. Each later crumb carries the
  // full path up to its own level. The drive is shown as "C:" but leads to "C:\", while a share is
  // one crumb, not one for the server and one for the share.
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
  // The keys are written exactly as the function asks for them, some with a trailing backslash.
  // The value false marks a file.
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
  // The path asked and the path returned can differ. " C:/Filmes/Acao/ " is trimmed and converted,
  // asked with its trailing backslash and returned without it. A drive or share root keeps the
  // backslash, since "D:" alone means the current folder of that drive. A file leads to the folder
  // that holds it.
  const std::vector<Case> cases = {
      {"D:", R"(D:\)", R"(D:\)"},
      {" C:/Filmes/Acao/ ", R"(C:\Filmes\Acao\)", R"(C:\Filmes\Acao)"},
      {R"(\\srv\share\\\)", R"(\\srv\share\)", R"(\\srv\share\)"},
      {R"(\\srv\share)", R"(\\srv\share\)", R"(\\srv\share\)"},
      {R"(\\srv\share\Filmes\)", R"(\\srv\share\Filmes)", R"(\\srv\share\Filmes)"},
      {R"(C:\Filmes\Acao\filme.mkv)", R"(C:\Filmes\Acao\filme.mkv)", R"(C:\Filmes\Acao)"},
  };
  for (const Case& c : cases) {
    // Cleared for each case, so the check below also proves that the file system is asked only
    // once.
    files.asked.clear();
    Result<std::string> folder = normalizeExistingDir<WindowsPaths>(c.input, files.fn());
    ASSERT_TRUE(folder.ok()) << c.input;
    EXPECT_EQ(*folder, c.folder) << c.input;
    EXPECT_THAT(files.asked, ElementsAre(c.asked)) << c.input;
  }
  Result<std::string> missing = normalizeExistingDir<WindowsPaths>("X:/nada", files.fn());
  ASSERT_FALSE(missing.ok());
  // The error is passed on as it came and names the converted path, not the text that was typed.
  EXPECT_EQ(missing.error().message, R"(CreateFile X:\nada: The system cannot find the file specified.)");
}

TEST(NormalizeExistingDirTest, HostFormsKeepPosixPathsAndOpenAFilesFolder) {
  TempDir dir;
  dir.write("Filmes/filme.mkv", "x");
  EXPECT_EQ(*normalizeExistingDir("  " + dir.file("Filmes") + "/ "), dir.file("Filmes"));
  EXPECT_EQ(*normalizeExistingDir(dir.file("Filmes/filme.mkv")), dir.file("Filmes"));
  // The root must keep its slash, as dropping it like any trailing one would leave an empty path.
  EXPECT_EQ(*normalizeExistingDir("/"), "/");
  Result<std::string> missing = normalizeExistingDir(dir.file("nada"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message, "stat " + dir.file("nada") + ": no such file or directory");
}

TEST(ChildPathTest, AddsASeparatorOnlyWhenTheFolderLacksOne) {
  EXPECT_EQ(childPath<WindowsPaths>(R"(C:\)", "Filmes"), R"(C:\Filmes)");
  // A forward slash counts as a separator on Windows, so none is added, and it is not converted
  // here either.
  EXPECT_EQ(childPath<WindowsPaths>("C:/", "Filmes"), "C:/Filmes");
  EXPECT_EQ(childPath<WindowsPaths>(R"(C:\Filmes)", "a.mkv"), R"(C:\Filmes\a.mkv)");
  EXPECT_EQ(childPath<PosixPaths>("/", "srv"), "/srv");
  EXPECT_EQ(childPath<PosixPaths>("/srv", "media"), "/srv/media");
  // On POSIX the backslash is an ordinary character of the name, so the slash is still needed.
  EXPECT_EQ(childPath<PosixPaths>(R"(/odd\)", "x"), R"(/odd\/x)");
}

// ---- Name tests ----

TEST(NameTablesTest, SkippedNamesAndSearchFolders) {
  // System names are matched without regard to case, and any name that starts with a dot is
  // hidden.
  for (const char* name :
       {".git", ".hidden", "$Recycle.Bin", "$WinREAgent", "System Volume Information", "RECOVERY", "Config.Msi"}) {
    EXPECT_TRUE(shouldSkipName(name)) << name;
  }
  // Only whole names count: "recovery2" and "a.git" stay visible. "Windows" is not hidden when
  // browsing, although the search below leaves it out.
  for (const char* name : {"Filmes", "recovery2", "a.git", "Windows"}) EXPECT_FALSE(shouldSkipName(name)) << name;
  for (const char* name :
       {"Windows", "Program Files", "program files (x86)", "ProgramData", "AppData", "$RECYCLE.BIN", "node_modules"}) {
    EXPECT_TRUE(shouldSkipSearchDir("/", "/x", name)) << name;
  }
  // These only begin with, or form part of, a skipped name, so the search must enter them.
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
    // Lies beside the browsed folder, so it can appear in the listing only through the link
    // "Atalho". The target of "quebrado.mkv" is never created, which makes that link a broken one.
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
  // A link to a folder counts as a folder, but its path stays that of the link and is not replaced
  // by the target's.
  const BrowseEntry& link = (*entries)[1];
  EXPECT_EQ(link.Type, "dir");
  EXPECT_EQ(link.Path, f.folder + "/Atalho");
  // The extension is recognised in capitals too. Sorting by raw bytes would have put "Zebra.MKV"
  // before "abelha.mp4", so its last place shows the lower-casing.
  const BrowseEntry& video = (*entries)[5];
  EXPECT_EQ(video.Type, "file");
  EXPECT_TRUE(video.IsMedia);
  EXPECT_EQ(video.Path, f.folder + "/Zebra.MKV");
}

TEST(ListDirTest, TheFilterKeepsNamesHoldingItInLowerCase) {
  ListingFixture f;
  // The filter adds to the other rules and does not replace them: "notas.txt" holds an "a" but is
  // no media file, so it stays out. Folders are filtered like files, which drops "séries".
  EXPECT_THAT(names(*listDir(f.folder, "a")), ElementsAre("Acao", "Atalho", "abelha.mp4", "quebrado.mkv", "Zebra.MKV"));
  EXPECT_THAT(names(*listDir(f.folder, "sé")), ElementsAre("séries"));
  // A filter that matches nothing is a success with an empty list. Only a folder that cannot be
  // opened is an error.
  EXPECT_THAT(*listDir(f.folder, "nada disso"), IsEmpty());
  Result<std::vector<BrowseEntry>> missing = listDir(f.dir.file("nada"), "");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message, "open " + f.dir.file("nada") + ": no such file or directory");
}

}  // namespace
}  // namespace tovira::browse
