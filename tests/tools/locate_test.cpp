/*
 * Checks the search for an external tool: PATH first, then a list of candidate paths in order,
 * then the empty string. Fake tools are small scripts in a temporary folder, and a scoped object
 * swaps PATH for the whole process, so the machine's own tools stay out of those tests. The last
 * two tests use the real environment instead.
 */
#include "tools/locate.h"

#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace tovira::tools {
namespace {

// Sets PATH for one test and puts the old value back.
class ScopedPath {
 public:
  explicit ScopedPath(const std::string& value) {
    const char* old = std::getenv("PATH");
    // Unset and empty are different states, so whether PATH existed is kept apart from its value.
    had_ = old != nullptr;
    // A copy is needed: setenv may overwrite or free the text that getenv pointed to.
    if (had_) old_ = old;
    ::setenv("PATH", value.c_str(), 1);
  }
  ~ScopedPath() {
    if (had_) {
      ::setenv("PATH", old_.c_str(), 1);
    } else {
      ::unsetenv("PATH");
    }
  }

 private:
  std::string old_;
  bool had_ = false;
};

std::string writeExecutable(const testing::TempDir& dir, const std::string& relative) {
  std::string path = dir.write(relative, "#!/bin/sh\nexit 0\n");
  ::chmod(path.c_str(), 0755);
  return path;
}

TEST(LocateToolTest, PathWinsOverTheInstallFolders) {
  testing::TempDir dir;
  const std::string onPath = writeExecutable(dir, "bin/ffprobe");
  const std::string candidate = writeExecutable(dir, "opt/ffprobe");
  ScopedPath path(dir.file("bin"));
  EXPECT_EQ(locateTool("ffprobe", {candidate}), onPath);
}

TEST(LocateToolTest, FallsBackToTheFirstCandidateWhoseStatusCanBeRead) {
  testing::TempDir dir;
  const std::string second = writeExecutable(dir, "second/ffmpeg");
  const std::string third = writeExecutable(dir, "third/ffmpeg");
  ScopedPath path("");
  // The first path does not exist; the third does, but the second is reached before it.
  EXPECT_EQ(locateTool("ffmpeg", {dir.file("first/ffmpeg"), second, third}), second);
}

TEST(LocateToolTest, NothingFoundGivesTheEmptyText) {
  testing::TempDir dir;
  ScopedPath path(dir.path());
  EXPECT_EQ(locateTool("ffprobe", {dir.file("nowhere/ffprobe")}), "");
}

TEST(LocateToolTest, AProgramInTheWorkingFolderDoesNotCount) {
  testing::TempDir dir;
  writeExecutable(dir, "ffprobe");
  testing::ScopedChdir cwd(dir.path());
  // Empty PATH elements and "." would both mean the working folder.
  ScopedPath path(":.::");
  // With no candidates given, only PATH could lead to the script written above.
  EXPECT_EQ(locateTool("ffprobe", {}), "");
}

TEST(LocateToolTest, LinuxInstallFoldersInOrder) {
  const char* home = std::getenv("HOME");
  // Building a std::string from a null pointer is undefined, so a missing HOME must stop the test
  // here.
  ASSERT_NE(home, nullptr);
  const std::vector<std::string> expected = {"/usr/local/bin/ffprobe", "/usr/bin/ffprobe", "/opt/ffmpeg/bin/ffprobe",
                                             std::string(home) + "/.local/bin/ffprobe"};
  EXPECT_EQ(fallbackCandidates("ffprobe"), expected);
}

TEST(LookBinaryTest, FindsTheInstalledTools) {
  // The machine's FFmpeg package is a dependency of the server and of these tests.
  EXPECT_NE(lookBinary("ffmpeg"), "");
  EXPECT_NE(lookProbeBinary(), "");
  EXPECT_EQ(lookBinary("tovira-no-such-tool"), "");
}

}  // namespace
}  // namespace tovira::tools
