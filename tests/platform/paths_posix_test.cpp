/*
 * Checks the path functions that depend on the running process: its working folder, its executable
 * and its HOME variable. The expected values come from the system itself through getcwd and
 * getpwuid.
 */
#include <pwd.h>
#include <unistd.h>
#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/paths.h"
#include "support/temp_dir.h"

namespace tovira::platform {
namespace {

TEST(PathHelpersTest, AbsolutePathResolvesAgainstTheWorkingFolder) {
  testing::TempDir dir;
  // Declared after dir, so it is destroyed first, before the temporary folder's own cleanup.
  testing::ScopedChdir chdir(dir.path());
  // The temporary folder may sit below a symbolic link; getcwd gives the
  // resolved form.
  char* cwd = ::getcwd(nullptr, 0);
  // Given a null buffer, glibc allocates the result, which the caller must free.
  ASSERT_NE(cwd, nullptr);
  const std::string wd = cwd;
  std::free(cwd);

  EXPECT_EQ(absolutePath(""), wd);
  EXPECT_EQ(absolutePath("."), wd);
  EXPECT_EQ(absolutePath("cache/thumbnails/"), wd + "/cache/thumbnails");
  EXPECT_EQ(absolutePath("x/../web"), wd + "/web");
  EXPECT_EQ(absolutePath("/srv//media/./Filmes/"), "/srv/media/Filmes");
}

TEST(PathHelpersTest, ExecutablePathNamesThisTestProgram) {
  const std::string path = executablePath();
  ASSERT_TRUE(PosixPaths::isAbsolute(path)) << path;
  // Tied to the name of the test binary: renaming that target breaks this line.
  EXPECT_EQ(PosixPaths::base(path), "platform_tests");
  EXPECT_EQ(::access(path.c_str(), X_OK), 0);
}

// Puts HOME back after the test, or unsets it if it was not set before.
class HomeDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* home = std::getenv("HOME")) saved_ = home;
  }
  void TearDown() override {
    if (saved_) {
      ::setenv("HOME", saved_->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
  }

 private:
  std::optional<std::string> saved_;
};

TEST_F(HomeDirTest, PrefersHomeAndFallsBackToThePasswordEntry) {
  ::setenv("HOME", "/home/someone else", 1);
  EXPECT_EQ(homeDir(), "/home/someone else");

  const passwd* entry = ::getpwuid(::getuid());
  ASSERT_NE(entry, nullptr);
  // Copied at once, because getpwuid returns storage that a later call may overwrite.
  const std::string expected = entry->pw_dir;
  ::unsetenv("HOME");
  EXPECT_EQ(homeDir(), expected);
  ::setenv("HOME", "", 1);
  // An empty HOME counts as missing.
  EXPECT_EQ(homeDir(), expected);
}

}  // namespace
}  // namespace tovira::platform
