/*
 * Checks path containment on plain text and link resolution on real files. isWithinFolder only
 * compares strings, while realPath and realPathOfOpenFile ask the file system, the latter by open
 * descriptor, so that its answer stays with the opened file.
 */
#include "platform/real_path.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/unique_fd.h"
#include "support/temp_dir.h"

namespace tovira::platform {
namespace {

using tovira::testing::TempDir;

TEST(IsWithinFolder, ComparesWholeElements) {
  struct Case {
    std::string path;
    std::string folder;
    bool within;
  };
  // /srv/media2 shares all the letters of /srv/media but is another folder. "/" holds every
  // absolute path, and an empty folder holds nothing.
  const std::vector<Case> cases = {
      {"/srv/media", "/srv/media", true},
      {"/srv/media/a.mkv", "/srv/media", true},
      {"/srv/media/x/y/a.mkv", "/srv/media", true},
      {"/srv/media2/a.mkv", "/srv/media", false},
      {"/srv/medi", "/srv/media", false},
      {"/srv", "/srv/media", false},
      {"/etc/passwd", "/", true},
      {"/srv/media/a.mkv", "", false},
  };
  for (const Case& c : cases) EXPECT_EQ(isWithinFolder(c.path, c.folder), c.within) << c.path << " in " << c.folder;
}

TEST(RealPath, FollowsLinksDotsAndDotDots) {
  TempDir dir;
  dir.write("a/b/file.txt", "x");
  ASSERT_EQ(::symlink("a/b", dir.file("link").c_str()), 0);
  // The temporary folder may itself lie behind a link, so expected paths start from its resolved
  // form.
  const std::optional<std::string> root = realPath(dir.path());
  ASSERT_TRUE(root.has_value());
  EXPECT_EQ(realPath(dir.file("link/file.txt")), *root + "/a/b/file.txt");
  EXPECT_EQ(realPath(dir.file("a/./b/../b/file.txt")), *root + "/a/b/file.txt");
  // A missing last element gives no path at all, not a partly resolved one.
  EXPECT_EQ(realPath(dir.file("link/missing.txt")), std::nullopt);
  EXPECT_EQ(realPath(""), std::nullopt);
}

TEST(RealPathOfOpenFile, NamesWhatWasOpenedEvenWhenTheLinkMovesOn) {
  TempDir dir;
  dir.write("inside/a.txt", "a");
  dir.write("outside/b.txt", "b");
  const std::string link = dir.file("inside/link.txt");
  ASSERT_EQ(::symlink(dir.file("inside/a.txt").c_str(), link.c_str()), 0);
  const UniqueFd fd(::open(link.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(fd.valid());
  // The link now leads elsewhere: the open file is still a.txt.
  ASSERT_EQ(::unlink(link.c_str()), 0);
  ASSERT_EQ(::symlink(dir.file("outside/b.txt").c_str(), link.c_str()), 0);
  // The link is passed too, yet the descriptor decides.
  EXPECT_EQ(realPathOfOpenFile(fd.get(), link), realPath(dir.file("inside/a.txt")));
  EXPECT_EQ(realPathOfOpenFile(-1, link), std::nullopt);
}

}  // namespace
}  // namespace tovira::platform
