/*
 * Checks path handling that works on text alone, plus the few functions that build on it.
 * WindowsPaths and PosixPaths are separate sets of rules, so both are tested on either host.
 * resolveTypedFolder takes one of them as a template argument and asks about folders through a
 * function, which lets a fake disk stand in for the real one. Only the host comparison and the
 * install folders differ by platform, under #ifdef.
 */
#include "platform/paths.h"

#include <unistd.h>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace tovira::platform {
namespace {

// Shared by the tables in which one string maps to another; tests that need more declare a type of
// their own.
struct Case {
  std::string input;
  std::string expected;
};

// ---- Windows rules ----

TEST(WindowsPathsTest, CleanFollowsTheWindowsRules) {
  // A drive without a separator means the current folder on that drive, so "C:" becomes "C:." and
  // not the root. That also decides how ".." behaves: C:\..\Filmes stops at the root and gives
  // C:\Filmes, while C:Filmes\..\..\x uses up one ".." on Filmes and must keep the other, giving
  // C:..\x. A share acts as a root too, so \\srv\share\..\.. cannot climb above \\srv\share\.
  const std::vector<Case> cases = {
      {"C:/Filmes/Acao/", R"(C:\Filmes\Acao)"},
      {R"(c:\filmes)", R"(c:\filmes)"},
      {"C:/Filmes/", R"(C:\Filmes)"},
      {R"(C:\)", R"(C:\)"},
      {"C:/", R"(C:\)"},
      {"C:", "C:."},
      {"D:", "D:."},
      {"", "."},
      {R"(C:\\Filmes\\\Acao)", R"(C:\Filmes\Acao)"},
      {R"(C:\Filmes\.\Acao\.)", R"(C:\Filmes\Acao)"},
      {R"(C:\Filmes\..\Series)", R"(C:\Series)"},
      {R"(C:\Filmes\..\..)", R"(C:\)"},
      {R"(C:\..\Filmes)", R"(C:\Filmes)"},
      {R"(C:Filmes\..\..\x)", R"(C:..\x)"},
      {R"(\\srv\share\Filmes)", R"(\\srv\share\Filmes)"},
      {R"(\\srv\share\Filmes\)", R"(\\srv\share\Filmes)"},
      {R"(\\srv\share\)", R"(\\srv\share\)"},
      {R"(\\srv\share)", R"(\\srv\share)"},
      {R"(\\srv\share\..\..)", R"(\\srv\share\)"},
      {"//srv/share/Filmes/", R"(\\srv\share\Filmes)"},
      {R"(\Filmes\\Acao\)", R"(\Filmes\Acao)"},
      {R"(\..)", R"(\)"},
      {R"(a\..\..\b)", R"(..\b)"},
      {"a/b/../../..", ".."},
      {"./", "."},
      // Cleaning never turns a relative path into a drive or device path.
      {"a/../c:", R"(.\c:)"},
      {"ab:/c/..", R"(.\ab:)"},
      {"ab:", "ab:"},
      {R"(\a\..\??\c:\x)", R"(\.\??\c:\x)"},
      {R"(\\?\C:\)", R"(\\?\C:\)"},
      {R"(\\.\UNC\srv\share\x\..)", R"(\\.\UNC\srv\share\)"},
  };
  for (const Case& c : cases) EXPECT_EQ(WindowsPaths::clean(c.input), c.expected) << c.input;
}

TEST(WindowsPathsTest, CleaningTwiceChangesNothing) {
  for (const char* path : {"C:/Filmes/Acao/", "C:", R"(\\srv\share\)", "a/../c:", "../../x/", R"(C:..\x)"}) {
    // The inputs are ones whose cleaned form looks unusual, such as "C:." and .\c:, where a second
    // pass could easily add or remove something.
    const std::string once = WindowsPaths::clean(path);
    EXPECT_EQ(WindowsPaths::clean(once), once) << path;
  }
}

TEST(WindowsPathsTest, VolumeIsADriveOrAShare) {
  // The volume is returned as written: "//srv/share" keeps its forward slashes and "c:" its small
  // letter. Two leading separators are not enough for a share, since ".." cannot be its second
  // name.
  const std::vector<Case> cases = {
      {R"(C:\Filmes)", "C:"},
      {"C:", "C:"},
      {"c:relative", "c:"},
      {R"(\\srv\share\Filmes)", R"(\\srv\share)"},
      {R"(\\srv\share)", R"(\\srv\share)"},
      {"//srv/share/x", "//srv/share"},
      {R"(\Filmes)", ""},
      {"Filmes", ""},
      {"", ""},
      {R"(\\srv\..\x)", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(WindowsPaths::volume(c.input), c.expected) << c.input;
}

TEST(WindowsPathsTest, ParentKeepsTheVolumeAndStopsAtTheRoot) {
  // The text after the last separator is dropped and the rest cleaned. A trailing separator
  // therefore costs only itself: C:/Filmes/Acao/ gives C:\Filmes\Acao, not C:\Filmes. Callers that
  // want the folder above must clean first. At a root the parent is the root itself, so a loop
  // that climbs has to stop when the path no longer changes.
  const std::vector<Case> cases = {
      {R"(C:\Filmes\Acao)", R"(C:\Filmes)"},
      {R"(C:\Filmes)", R"(C:\)"},
      {R"(C:\)", R"(C:\)"},
      {R"(D:\)", R"(D:\)"},
      {R"(\\srv\share\Filmes)", R"(\\srv\share\)"},
      {R"(\\srv\share\)", R"(\\srv\share\)"},
      {R"(\\srv\share)", R"(\\srv\share)"},
      {"//srv/share/Filmes", R"(\\srv\share\)"},
      {R"(C:\Filmes\video.mkv)", R"(C:\Filmes)"},
      {"C:/Filmes/Acao/", R"(C:\Filmes\Acao)"},
      {R"(C:\\Filmes\Acao)", R"(C:\Filmes)"},
      {R"(\\srv\share\\Filmes\Acao\)", R"(\\srv\share\Filmes\Acao)"},
      {R"(\\srv\share\/Filmes\)", R"(\\srv\share\Filmes)"},
      {"C:", "C:."},
      {"C:video.mkv", "C:."},
      {"Filmes", "."},
      {"", "."},
  };
  for (const Case& c : cases) EXPECT_EQ(WindowsPaths::parent(c.input), c.expected) << c.input;
}

TEST(WindowsPathsTest, BaseIsTheLastElement) {
  const std::vector<Case> cases = {
      {R"(C:\Filmes\Acao)", "Acao"},
      {R"(C:\Filmes\Acao\\)", "Acao"},
      {"C:/Filmes/filme.mkv", "filme.mkv"},
      {R"(C:\)", R"(\)"},
      {"C:", R"(\)"},
      {R"(\\srv\share)", R"(\)"},
      {R"(\\srv\share\)", R"(\)"},
      {R"(\\srv\share\Filmes)", "Filmes"},
      {"Filmes", "Filmes"},
      {"", "."},
  };
  for (const Case& c : cases) EXPECT_EQ(WindowsPaths::base(c.input), c.expected) << c.input;
}

TEST(WindowsPathsTest, JoinSkipsEmptyElementsAndCleans) {
  struct JoinCase {
    // These views point to string literals, so they stay valid for as long as the table does.
    std::vector<std::string_view> elements;
    std::string expected;
  };
  // Joining nothing but empty elements gives an empty string, whereas clean("") gives a dot; a
  // caller can thus tell that no path was named.
  const std::vector<JoinCase> cases = {
      {{R"(C:\)", "Filmes"}, R"(C:\Filmes)"},
      {{R"(C:\Filmes)", "Acao"}, R"(C:\Filmes\Acao)"},
      {{"D:", R"(\)"}, R"(D:\)"},
      {{R"(C:\Filmes)", R"(..\Series)"}, R"(C:\Series)"},
      {{R"(\\srv\share)", "Filmes"}, R"(\\srv\share\Filmes)"},
      {{"", "a", "", "b"}, R"(a\b)"},
      {{"a/", "/b/"}, R"(a\b)"},
      // A drive without a separator stays relative to that drive's folder.
      {{"C:", "Filmes"}, "C:Filmes"},
      // Elements never glue into a share that no single element named.
      {{R"(\)", R"(\srv)", "share"}, R"(\srv\share)"},
      {{"", ""}, ""},
      {{}, ""},
  };
  for (const JoinCase& c : cases) EXPECT_EQ(WindowsPaths::join(c.elements), c.expected) << c.expected;
}

TEST(WindowsPathsTest, AbsoluteNeedsAVolumeAndARoot) {
  EXPECT_TRUE(WindowsPaths::isAbsolute(R"(C:\Filmes)"));
  EXPECT_TRUE(WindowsPaths::isAbsolute("C:/"));
  // A share is absolute even without a trailing separator, but a drive is not: "C:" still depends
  // on the current folder of that drive.
  EXPECT_TRUE(WindowsPaths::isAbsolute(R"(\\srv\share)"));
  EXPECT_TRUE(WindowsPaths::isAbsolute(R"(\\srv\share\Filmes)"));
  EXPECT_FALSE(WindowsPaths::isAbsolute("C:"));
  EXPECT_FALSE(WindowsPaths::isAbsolute("C:Filmes"));
  // This has a root but no drive, so its meaning changes with the current drive.
  EXPECT_FALSE(WindowsPaths::isAbsolute(R"(\Filmes)"));
  EXPECT_FALSE(WindowsPaths::isAbsolute("Filmes"));
  EXPECT_FALSE(WindowsPaths::isAbsolute(""));
}

// ---- POSIX rules ----

TEST(PosixPathsTest, CleanFollowsThePosixRules) {
  // Leading slashes collapse to one, as in //a//b/../c/ giving /a/c, since shares do not exist
  // here. At the root an extra ".." disappears, while in a relative path it is kept: a/../..
  // leaves "..".
  const std::vector<Case> cases = {
      {"/srv/media/Filmes", "/srv/media/Filmes"},
      {"/srv/media/Filmes/", "/srv/media/Filmes"},
      {"/", "/"},
      {"//", "/"},
      {"//a//b/../c/", "/a/c"},
      {"/../..", "/"},
      {"/srv/./media/.", "/srv/media"},
      {"", "."},
      {".", "."},
      {"./", "."},
      {"a/..", "."},
      {"a/../..", ".."},
      {"../a/./b/", "../a/b"},
      {"../../x/../y", "../../y"},
      // A backslash is an ordinary character here.
      {R"(a\b/../c)", "c"},
      {R"(C:\Filmes)", R"(C:\Filmes)"},
  };
  for (const Case& c : cases) EXPECT_EQ(PosixPaths::clean(c.input), c.expected) << c.input;
}

TEST(PosixPathsTest, ParentAndBase) {
  // As on Windows, a trailing slash counts as the last separator, so "a/b/" gives "a/b".
  const std::vector<Case> parents = {
      {"/srv/media/Filmes", "/srv/media"},
      {"/srv", "/"},
      {"/", "/"},
      {"a/b/", "a/b"},
      {"a", "."},
      {"", "."},
      {"//a//b", "/a"},
  };
  for (const Case& c : parents) EXPECT_EQ(PosixPaths::parent(c.input), c.expected) << c.input;

  // Trailing slashes are ignored here, so parent and base do not split "/srv/media/" at the same
  // place: they give /srv/media and media.
  const std::vector<Case> bases = {
      {"/srv/media/Filmes", "Filmes"}, {"/srv/media/", "media"}, {"/", "/"}, {"//", "/"}, {"", "."}, {"a", "a"},
  };
  for (const Case& c : bases) EXPECT_EQ(PosixPaths::base(c.input), c.expected) << c.input;
}

TEST(PosixPathsTest, JoinSkipsEmptyElementsAndCleans) {
  EXPECT_EQ(PosixPaths::join({"/srv", "media", "Filmes"}), "/srv/media/Filmes");
  EXPECT_EQ(PosixPaths::join({"/srv/", "/media/"}), "/srv/media");
  EXPECT_EQ(PosixPaths::join({"", "a", "", "b"}), "a/b");
  // The parts are joined first and cleaned afterwards, so the ".." is absorbed at the root.
  EXPECT_EQ(PosixPaths::join({"/", "..", "x"}), "/x");
  EXPECT_EQ(PosixPaths::join({"", ""}), "");
  EXPECT_EQ(PosixPaths::join({}), "");
  EXPECT_TRUE(PosixPaths::isAbsolute("/srv"));
  EXPECT_FALSE(PosixPaths::isAbsolute("srv/media"));
  EXPECT_FALSE(PosixPaths::isAbsolute(""));
}

// ---- Shared helpers and host facts ----

TEST(PathHelpersTest, ExtensionStopsAtEitherSeparator) {
  // Only the last element is searched, from its last dot on, and letter case is kept. Both
  // separators count on either host; otherwise C:\pasta.d\arquivo would yield ".d\arquivo" on
  // Linux. A name that begins with its only dot is all extension.
  const std::vector<Case> cases = {
      {"filme.MKV", ".MKV"},  {"/srv/a.tar.gz", ".gz"}, {R"(C:\pasta.d\arquivo)", ""}, {"pasta.d/arquivo", ""},
      {".hidden", ".hidden"}, {"arquivo.", "."},        {"sem_extensao", ""},          {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(extension(c.input), c.expected) << c.input;
}

// ---- Typed paths ----

// A made-up disk for either rule set: path -> is a folder.
StatFolderFn fakeDisk(std::map<std::string, bool> entries, std::vector<std::string>* asked) {
  // The function owns its copy of the entries but only borrows the asked list, which must outlive
  // it. A path is noted before the lookup, so failed questions are recorded as well.
  return [entries = std::move(entries), asked](const std::string& path) -> Result<bool> {
    asked->push_back(path);
    auto it = entries.find(path);
    if (it == entries.end()) return makeError("stat {}: no such file or directory", path);
    return it->second;
  };
}

TEST(TypedFolderTest, TheBrowserAndTheLibraryFormsDifferOnlyOnSharesAndOrphanFiles) {
  using Outcome = TypedFolder::Outcome;
  // The two callers' settings: one reduces a typed share to its root, the other accepts a file
  // only when its parent is itself a readable folder.
  const TypedPathForm browser{.shareRoot = true};
  const TypedPathForm library{.checkFileParent = true};
  struct FormCase {
    std::string input;
    TypedPathForm form;
    // The exact paths put to the disk, in order, so an extra or differently spelled lookup fails
    // even if the outcome is right.
    std::vector<std::string> asked;
    Outcome outcome;
    std::string path;
  };
  const std::map<std::string, bool> windowsDisk = {
      {R"(\\srv\share\)", true}, {R"(D:\)", true}, {R"(C:\solto.mkv)", false}, {R"(D:\Filmes\a.mkv)", false}};
  const std::vector<FormCase> windows = {
      {R"( \\srv\share\\ )", browser, {R"(\\srv\share\)"}, Outcome::kFolder, R"(\\srv\share\)"},
      {"//srv/share", browser, {R"(\\srv\share\)"}, Outcome::kFolder, R"(\\srv\share\)"},
      {R"(\\srv\share\\)", library, {R"(\\srv\share\\)"}, Outcome::kUnreadable, ""},
      {"D:", browser, {R"(D:\)"}, Outcome::kFolder, R"(D:\)"},
      {"D:", library, {R"(D:\)"}, Outcome::kFolder, R"(D:\)"},
      {"D:/Filmes/a.mkv", library, {R"(D:\Filmes\a.mkv)", R"(D:\Filmes)"}, Outcome::kNotAFolder, ""},
      {R"(C:\solto.mkv)", browser, {R"(C:\solto.mkv)"}, Outcome::kFolder, R"(C:\)"},
      {R"(C:\solto.mkv)", library, {R"(C:\solto.mkv)", R"(C:\)"}, Outcome::kNotAFolder, ""},
  };
  for (const FormCase& c : windows) {
    std::vector<std::string> asked;
    const TypedFolder folder = resolveTypedFolder<WindowsPaths>(c.input, c.form, fakeDisk(windowsDisk, &asked));
    EXPECT_EQ(folder.outcome, c.outcome) << c.input;
    EXPECT_EQ(folder.path, c.path) << c.input;
    EXPECT_EQ(asked, c.asked) << c.input;
  }

  // The key "//srv//" is deliberate: the disk is asked for the typed text with its outer blanks
  // removed but its slashes intact.
  const std::map<std::string, bool> posixDisk = {
      {"/srv", true}, {"//srv//", true}, {"/srv/a.mkv", false}, {"/solto/b.mkv", false}};
  // The answer is cleaned even though the question was not, so "//srv//" comes back as /srv. The
  // library form accepts /srv/a.mkv because /srv is on the disk, and refuses /solto/b.mkv because
  // /solto is not.
  const std::vector<FormCase> posix = {
      {" //srv// ", browser, {"//srv//"}, Outcome::kFolder, "/srv"},
      {"/srv/a.mkv", browser, {"/srv/a.mkv"}, Outcome::kFolder, "/srv"},
      {"/srv/a.mkv", library, {"/srv/a.mkv", "/srv"}, Outcome::kFolder, "/srv"},
      {"/solto/b.mkv", browser, {"/solto/b.mkv"}, Outcome::kFolder, "/solto"},
      {"/solto/b.mkv", library, {"/solto/b.mkv", "/solto"}, Outcome::kNotAFolder, ""},
      {R"(C:\)", library, {R"(C:\)"}, Outcome::kUnreadable, ""},
  };
  for (const FormCase& c : posix) {
    std::vector<std::string> asked;
    const TypedFolder folder = resolveTypedFolder<PosixPaths>(c.input, c.form, fakeDisk(posixDisk, &asked));
    EXPECT_EQ(folder.outcome, c.outcome) << c.input;
    EXPECT_EQ(folder.path, c.path) << c.input;
    EXPECT_EQ(asked, c.asked) << c.input;
  }
}

TEST(TypedFolderTest, AnUnreadablePathCarriesTheSystemsError) {
  testing::TempDir dir;
  // Uses the real statFolder and a form with no option set; the message must name the path as it
  // was asked.
  const TypedFolder missing = resolveTypedFolder<PosixPaths>(dir.file("nada"), {}, statFolder);
  EXPECT_EQ(missing.outcome, TypedFolder::Outcome::kUnreadable);
  EXPECT_EQ(missing.error, "stat " + dir.file("nada") + ": no such file or directory");
}

// ---- Folder comparison ----

TEST(FolderCompare, WindowsRules) {
  struct CompareCase {
    const char* in;
    const char* out;
  };
  const CompareCase cases[] = {
      {"  C:/Filmes/  ", "c:\\filmes"},
      {"c:\\filmes", "c:\\filmes"},
      {"C:\\", "c:"},
      {"C:", "c:."},
      {"C:\\Filmes\\..\\Séries\\.\\", "c:\\séries"},
      {"\\\\Servidor\\Mídia\\", "\\\\servidor\\mídia"},
      {"", "."},
      {"\u00A0D:\\AÇÃO\u3000", "d:\\ação"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normalizeCompareWindows(c.in), c.out) << c.in;
  }
  EXPECT_EQ(normalizeCompareWindows("C:/Filmes/ "), normalizeCompareWindows("c:\\filmes"));
  EXPECT_NE(normalizeCompareWindows("C:"), normalizeCompareWindows("C:\\"));
}

TEST(FolderCompare, HostRules) {
#ifndef _WIN32
  // Outer blanks are trimmed under the host's rules too, but the letters keep their case.
  EXPECT_EQ(normalizeCompare("  /srv/media/  "), "/srv/media");
  EXPECT_EQ(normalizeCompare("/srv//./media/sub/.."), "/srv/media");
  EXPECT_TRUE(SameFolder("/srv/media/", " /srv//media"));
  // Linux file names are case-sensitive: these are two folders.
  EXPECT_FALSE(SameFolder("/srv/Media", "/srv/media"));
  // A backslash is part of a Linux file name, not a separator.
  EXPECT_FALSE(SameFolder("/srv/media\\", "/srv/media"));
#else
  EXPECT_TRUE(SameFolder("C:/Filmes/ ", "c:\\filmes"));
  EXPECT_FALSE(SameFolder("C:", "C:\\"));
#endif
}

TEST(ToolInstallCandidatesTest, TheHostsUsualFoldersInOrder) {
  const std::string home = homeDir();
  // An empty home would turn the entries under it into paths from the root.
  ASSERT_FALSE(home.empty());
  // The list is fixed by the platform and the home folder; a folder appears whether or not the
  // tool is installed there.
  const std::vector<std::string> found = toolInstallCandidates("ffprobe");
#ifdef _WIN32
  const std::vector<std::string> expected = {
      "C:\\ffmpeg\\bin\\ffprobe.exe", "C:\\Program Files\\ffmpeg\\bin\\ffprobe.exe",
      "C:\\Program Files\\ffmpeg\\ffmpeg-master-latest-win64-gpl\\bin\\ffprobe.exe",
      home + "\\scoop\\apps\\ffmpeg\\current\\bin\\ffprobe.exe",
      home + "\\AppData\\Local\\Microsoft\\WinGet\\Links\\ffprobe.exe"};
#else
  const std::vector<std::string> expected = {"/usr/local/bin/ffprobe", "/usr/bin/ffprobe", "/opt/ffmpeg/bin/ffprobe",
                                             home + "/.local/bin/ffprobe"};
#endif
  // Comparing the vectors checks the order as well as the contents.
  EXPECT_EQ(found, expected);
}

}  // namespace
}  // namespace tovira::platform
