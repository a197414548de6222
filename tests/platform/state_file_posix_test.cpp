/*
 * Saves and sets aside state files in a temporary folder and looks at what is left on disk.
 * replaceFileAtomically writes to a temporary name beside the target and then moves it into place,
 * so the tests check content, mode, links and leftover names after success and after failure.
 * keepAside is checked together with it, since a copy has to survive the later replacement of its
 * original.
 */
#include "platform/state_file.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace tovira::platform {
namespace {

namespace fs = std::filesystem;
using ::testing::MatchesRegex;
using testing::TempDir;

// Sorted because directory_iterator gives no fixed order. Comparing the full list also reveals
// forgotten temporary files.
std::vector<std::string> entries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Keeps the permission, set-id and sticky bits and drops the file type. If stat fails, the test is
// marked failed and the result is 0.
mode_t modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST(ReplaceFileAtomicallyTest, NewFilesGetTheGivenModeAndOldOnesKeepTheirs) {
  TempDir dir;
  // With this mask a plain open with 0644 would create a 0600 file, so a result of 0644 shows that
  // the mode is set explicitly.
  const mode_t oldMask = ::umask(077);
  ASSERT_TRUE(replaceFileAtomically(dir.file("a.json"), "one", 0644).ok());
  ::umask(oldMask);
  EXPECT_EQ(modeOf(dir.file("a.json")), 0644u) << "the mode is set, not narrowed by the umask";
  ASSERT_TRUE(replaceFileAtomically(dir.file("b.json"), "one").ok());
  EXPECT_EQ(modeOf(dir.file("b.json")), 0600u);

  ::chmod(dir.file("b.json").c_str(), 0640);
  ASSERT_TRUE(replaceFileAtomically(dir.file("b.json"), "two").ok());
  EXPECT_EQ(modeOf(dir.file("b.json")), 0640u);
  EXPECT_EQ(testing::readFile(dir.file("b.json")), "two");
  EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"a.json", "b.json"})) << "no temporary file is left";
}

// The new file has to be moved over the link's target, in the target's folder; moving it over the
// link would leave real/state.json old.
TEST(ReplaceFileAtomicallyTest, ALinkIsFollowedAndStaysALink) {
  TempDir dir;
  dir.write("real/state.json", "old");
  fs::create_symlink(dir.file("real/state.json"), dir.file("state.json"));
  ASSERT_TRUE(replaceFileAtomically(dir.file("state.json"), "new").ok());
  EXPECT_TRUE(fs::is_symlink(dir.file("state.json")));
  EXPECT_EQ(testing::readFile(dir.file("real/state.json")), "new");
  EXPECT_EQ(entries(dir.file("real")), std::vector<std::string>{"state.json"});
}

// A disk that fills up in the middle of the write: the file stays as it was.
TEST(ReplaceFileAtomicallyTest, AFailedWriteLeavesTheOldFileWhole) {
  TempDir dir;
  dir.write("state.json", "the old content");
  // Going over the size limit raises SIGXFSZ, which ends the process by default. Ignored, it lets
  // write fail with an error instead.
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit previous{};
  ::getrlimit(RLIMIT_FSIZE, &previous);
  rlimit small = previous;
  // Only the soft limit is lowered, so it can be raised again without privileges. It holds for the
  // whole process, hence it is restored before any check that could leave the test early.
  small.rlim_cur = 4;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  Status status = replaceFileAtomically(dir.file("state.json"), "a content longer than four bytes");
  ::setrlimit(RLIMIT_FSIZE, &previous);
  std::signal(SIGXFSZ, SIG_DFL);
  ASSERT_FALSE(status.ok());
  EXPECT_THAT(status.error().message, MatchesRegex("write .*/\\.state\\.json\\.tmp-[0-9]+: file too large"));
  EXPECT_EQ(testing::readFile(dir.file("state.json")), "the old content");
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"state.json"});
}

// What another run or another user left under the temporary name: a file
// or a link is removed, never written through; a folder stops the save.
TEST(ReplaceFileAtomicallyTest, WhatLiesAtTheTemporaryNameIsNeverFollowed) {
  TempDir dir;
  dir.write("state.json", "old");
  dir.write("victim", "keep me");
  // Has to match the name built by replaceFileAtomically: a dot, the file name, ".tmp-" and the
  // process id.
  const std::string temp = dir.file(".state.json.tmp-" + std::to_string(::getpid()));
  fs::create_symlink(dir.file("victim"), temp);
  ASSERT_TRUE(replaceFileAtomically(dir.file("state.json"), "new").ok());
  EXPECT_EQ(testing::readFile(dir.file("victim")), "keep me");
  EXPECT_EQ(testing::readFile(dir.file("state.json")), "new");
  // Had the planted link been reused and moved into place, state.json would now be a link.
  EXPECT_FALSE(fs::is_symlink(dir.file("state.json")));

  // The temporary name is free again after the successful save, so a folder can take it.
  fs::create_directory(temp);
  Status blocked = replaceFileAtomically(dir.file("state.json"), "newer");
  ASSERT_FALSE(blocked.ok());
  EXPECT_EQ(blocked.error().message, "open " + temp + ": is a directory");
  EXPECT_EQ(testing::readFile(dir.file("state.json")), "new");
}

// The stamp is already taken by an earlier copy, so the new one gets "-2" at the end. The result
// is a bare file name, which is why it goes through dir.file below.
TEST(KeepAsideTest, KeepsACopyUnderAFreeNameAndNeverReplacesOne) {
  TempDir dir;
  dir.write("config.json", "{ broken");
  dir.write("config.json.bad-20240102-120000", "an earlier one");
  Result<std::string> aside = keepAside(dir.file("config.json"), "20240102-120000");
  ASSERT_TRUE(aside.ok()) << aside.error().message;
  EXPECT_EQ(*aside, "config.json.bad-20240102-120000-2");
  EXPECT_EQ(testing::readFile(dir.file(*aside)), "{ broken");
  EXPECT_EQ(testing::readFile(dir.file("config.json.bad-20240102-120000")), "an earlier one");
  EXPECT_EQ(testing::readFile(dir.file("config.json")), "{ broken") << "the original stays until it is replaced";

  // Replacing the original afterwards leaves the copy as it was.
  ASSERT_TRUE(replaceFileAtomically(dir.file("config.json"), "{}").ok());
  EXPECT_EQ(testing::readFile(dir.file(*aside)), "{ broken");
  // A missing original is reported as an error.
  EXPECT_FALSE(keepAside(dir.file("missing.json"), "x").ok());
}

}  // namespace
}  // namespace tovira::platform
