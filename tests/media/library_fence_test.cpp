#include "media/library_fence.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/real_path.h"
#include "platform/unique_fd.h"
#include "support/temp_dir.h"

namespace tovira::media {
namespace {

using Outcome = LibraryFence::Resolved::Outcome;
using testing::TempDir;

// Two library folders, one of them reached through a link, and the rest of the disk.
struct LibraryTree {
  LibraryTree() {
    dir.write("Filmes/filme.mkv", "f");
    dir.write("Discos/Series/ep.mkv", "e");
    dir.write("Fora/passwords.txt", "p");
    dir.write("Filmes2/outro.mkv", "o");
    ::symlink(dir.file("Discos/Series").c_str(), dir.file("Series").c_str());
    ::symlink("../Fora/passwords.txt", dir.file("Filmes/leak.mp4").c_str());
    ::symlink("../Series/ep.mkv", dir.file("Filmes/ep.mkv").c_str());
    ::symlink("../Fora", dir.file("Filmes/Pasta").c_str());
    ::symlink("../Filmes2/outro.mkv", dir.file("Filmes/outro.mkv").c_str());
    ::symlink("nada.mkv", dir.file("Filmes/quebrado.mkv").c_str());
  }
  TempDir dir;
};

class LibraryFenceTest : public ::testing::Test {
 protected:
  std::string real(const std::string& relative) const { return *platform::realPath(dir_.file(relative)); }

  LibraryTree tree_;  // made before the fence resolves its folders
  const TempDir& dir_ = tree_.dir;
  // "Filmes" is no prefix of "Filmes2" and the "Series" folder is a link.
  LibraryFence fence_{{dir_.file("Filmes"), dir_.file("Series"), dir_.file("Nada")}};
};

TEST_F(LibraryFenceTest, ResolvesEveryPathToWhereItLeads) {
  struct Case {
    std::string path;
    Outcome outcome;
    std::string realPath;  // "" when none
  };
  const std::vector<Case> cases = {
      {"Filmes/filme.mkv", Outcome::kInside, "Filmes/filme.mkv"},
      {"Filmes/ep.mkv", Outcome::kInside, "Discos/Series/ep.mkv"},
      {"Series/ep.mkv", Outcome::kInside, "Discos/Series/ep.mkv"},
      {"Filmes/leak.mp4", Outcome::kOutside, "Fora/passwords.txt"},
      {"Filmes/Pasta/passwords.txt", Outcome::kOutside, "Fora/passwords.txt"},
      {"Filmes/../Fora/passwords.txt", Outcome::kOutside, "Fora/passwords.txt"},
      {"Filmes/outro.mkv", Outcome::kOutside, "Filmes2/outro.mkv"},
      {"Filmes/quebrado.mkv", Outcome::kMissing, ""},
      {"Filmes/sumiu.mkv", Outcome::kMissing, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const LibraryFence::Resolved resolved = fence_.resolve(dir_.file(c.path));
    EXPECT_EQ(resolved.outcome, c.outcome);
    EXPECT_EQ(resolved.path, c.realPath.empty() ? "" : real(c.realPath));
  }
  // A folder that does not exist holds nothing; one that does holds itself.
  EXPECT_EQ(fence_.roots().size(), 2u);
  EXPECT_TRUE(fence_.contains(real("Filmes")));
  EXPECT_FALSE(LibraryFence({}).contains(real("Filmes/filme.mkv")));
}

TEST_F(LibraryFenceTest, JudgesAnOpenFileByWhatWasOpened) {
  const std::string link = dir_.file("Filmes/ep.mkv");
  const platform::UniqueFd inside(::open(link.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(inside.valid());
  // Led out of the library after the open: the open file is still inside.
  ASSERT_EQ(::unlink(link.c_str()), 0);
  ASSERT_EQ(::symlink("../Fora/passwords.txt", link.c_str()), 0);
  EXPECT_TRUE(fence_.holdsOpenFile(inside.get(), link));
  const platform::UniqueFd outside(::open(link.c_str(), O_RDONLY | O_CLOEXEC));
  EXPECT_FALSE(fence_.holdsOpenFile(outside.get(), link));
}

}  // namespace
}  // namespace tovira::media
