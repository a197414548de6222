/*
 * Decides which subtitle files a request may name and what reading one gives back. The first tests
 * put plain paths and library folders through isLibrarySubtitlePath, which answers without the
 * files having to exist. The last one builds a real temporary library and sends hex-encoded paths
 * through readSubtitleFile, which reports an outcome beside the bytes and the path.
 */
#include "streaming/subtitle_file.h"

#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace tovira::streaming {
namespace {

// Writes two lower-case digits for each byte, high half first: "/m" becomes "2f6d". The loop
// variable is unsigned because a byte above 0x7F held in a signed char would index outside the
// table.
std::string hex(std::string_view text) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : text) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

TEST(IsLibrarySubtitlePath, ContainmentByHostRulesAndSubtitleExtensions) {
  // The blanks and the trailing slash around the second folder are deliberate: the /srv/Series
  // case must match in spite of them.
  const std::vector<std::string> folders = {"/srv/media", " /srv/Series/ ", "/"};
  struct Case {
    std::string path;
    bool inside;
  };
  const std::vector<Case> cases = {
      {"/srv/media/Filme/Filme.srt", true},
      {"/srv/media/Filme.PT.SRT", true},
      {"/srv/media/a.vtt", true},
      {"/srv/media/a.ass", true},
      {"/srv/media/a.ssa", true},
      {"/srv/Series/S01/e1.srt", true},
      // Letter case counts on Linux: another folder.
      {"/srv/Media/Filme.srt", false},
      {"/srv/series/e1.srt", false},
      // A sibling that only shares the prefix, and the folder itself.
      {"/srv/media2/Filme.srt", false},
      {"/srv/media.srt", false},
      // ".." is resolved before the comparison.
      {"/srv/media/../secret/x.srt", false},
      {"/srv/media/Filme/../../etc/x.srt", false},
      {"/srv/media/Filme/../Filme.srt", true},
      // Not subtitle files, although inside.
      {"/srv/media/Filme.mkv", false},
      {"/srv/media/notes.txt", false},
      {"/srv/media/srt", false},
      {"/srv/media/x.srt.bak", false},
      // A NUL would make the file system open notes.txt.
      {std::string("/srv/media/notes.txt\0.srt", 25), false},
      {"", false},
  };
  // The root as a library folder would hold everything: left out here.
  const std::vector<std::string> withoutRoot(folders.begin(), folders.end() - 1);
  for (const Case& c : cases) EXPECT_EQ(isLibrarySubtitlePath(c.path, withoutRoot), c.inside) << c.path;
  EXPECT_TRUE(isLibrarySubtitlePath("/etc/x.srt", {"/"}));
  EXPECT_FALSE(isLibrarySubtitlePath("/srv/media/x.srt", {}));
  // A blank folder entry holds nothing; it is not read as the root or as the working folder.
  EXPECT_FALSE(isLibrarySubtitlePath("/srv/media/x.srt", {"  "}));
}

TEST(IsLibrarySubtitlePath, RelativeFoldersAndPathsResolveAgainstTheWorkingFolder) {
  testing::TempDir dir;
  testing::ScopedChdir here(dir.path());
  EXPECT_TRUE(isLibrarySubtitlePath(dir.file("sample_media/a.srt"), {"./sample_media"}));
  EXPECT_TRUE(isLibrarySubtitlePath("sample_media/a.srt", {dir.file("sample_media")}));
  EXPECT_FALSE(isLibrarySubtitlePath(dir.file("other/a.srt"), {"./sample_media"}));
}

TEST(ReadSubtitleFile, OutcomesForEachKindOfRequest) {
  using Outcome = SubtitleFile::Outcome;
  testing::TempDir dir;
  const std::string library = dir.mkdir("library");
  const std::string srt = dir.write("library/Filme.srt", "1\n00:00:01,000 --> 00:00:02,000\nA\n");
  dir.write("library/notes.txt", "private");
  // The name passes the extension check, so only the kind of file can get this one refused.
  dir.mkdir("library/folder.srt");
  const std::string fifo = dir.file("library/pipe.srt");
  // Nothing ever opens the write end, so a plain blocking open for reading would hang the test
  // here instead of failing it.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // This file exists and has a subtitle extension, so containment is the only ground for refusing
  // it.
  const std::string outside = dir.write("outside.srt", "1\n");
  const std::vector<std::string> folders = {library};

  struct Case {
    std::string param;
    Outcome outcome;
  };
  // "zz" has no hex digits. The missing file is the one failure that is not kInvalidPath: its path
  // is acceptable, and only the reading fails.
  const std::vector<Case> cases = {
      {"", Outcome::kMissingParameter},
      {"zz", Outcome::kInvalidPath},
      {hex(outside), Outcome::kInvalidPath},
      {hex(dir.file("library/notes.txt")), Outcome::kInvalidPath},
      {hex(dir.file("library/folder.srt")), Outcome::kInvalidPath},
      {hex(fifo), Outcome::kInvalidPath},
      {hex(dir.file("library/missing.srt")), Outcome::kUnreadable},
      {hex(srt), Outcome::kRead},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("file=" + c.param);
    const SubtitleFile file = readSubtitleFile(c.param, folders);
    EXPECT_EQ(file.outcome, c.outcome);
    if (c.outcome == Outcome::kRead) {
      EXPECT_EQ(file.bytes, "1\n00:00:01,000 --> 00:00:02,000\nA\n");
      EXPECT_EQ(file.path, srt);
    } else {
      EXPECT_TRUE(file.bytes.empty());
    }
  }
}

}  // namespace
}  // namespace tovira::streaming
