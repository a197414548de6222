#include "thumbnails/prune.h"

#include <chrono>
#include <string>
#include <unordered_set>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace tovira::thumbnails {
namespace {

using namespace std::chrono_literals;
using tovira::testing::TempDir;

constexpr const char* kKept = "aaaaaaaaaaaaaaaa";
constexpr const char* kGone = "bbbbbbbbbbbbbbbb";
constexpr const char* kBack = "cccccccccccccccc";

// A cache with both images of three media, and files that are not ours.
class PruneTest : public ::testing::Test {
 protected:
  PruneTest() {
    for (const char* id : {kKept, kGone, kBack}) {
      cache_.write(std::string(id) + ".jpg", "poster");
      cache_.write(std::string(id) + "_backdrop.jpg", "backdrop");
    }
    cache_.write("leia-me.txt", "x");
    cache_.write("dddd.jpg", "x");                     // not a media ID
    cache_.write("eeeeeeeeeeeeeeee.jpg.tmp123", "x");  // an image being written
  }

  bool has(const std::string& name) const { return testing::fileExists(cache_.file(name)); }
  std::size_t prune(const std::unordered_set<std::string>& present, std::chrono::system_clock::duration later) {
    return pruneGoneImages(cache_.path(), present, start_ + later);
  }

  TempDir cache_;
  const std::chrono::system_clock::time_point start_ = std::chrono::system_clock::now();
};

TEST_F(PruneTest, ImagesGoOnlyAfterTheirMediaHasBeenGoneForThirtyDays) {
  // Gone from the library: noted, nothing removed.
  EXPECT_EQ(prune({kKept}, 0s), 0u);
  EXPECT_TRUE(has(std::string(kGone) + ".jpg"));
  EXPECT_TRUE(has(std::string(kGoneIndexName)));
  // A drive that comes back brings its media back before the time is up.
  EXPECT_EQ(prune({kKept, kBack}, 10 * 24h), 0u);
  EXPECT_EQ(prune({kKept, kBack}, kPruneGoneAfter - 1s), 0u);
  EXPECT_TRUE(has(std::string(kGone) + "_backdrop.jpg"));

  EXPECT_EQ(prune({kKept, kBack}, kPruneGoneAfter), 2u);
  EXPECT_FALSE(has(std::string(kGone) + ".jpg"));
  EXPECT_FALSE(has(std::string(kGone) + "_backdrop.jpg"));
  for (const char* id : {kKept, kBack}) {
    EXPECT_TRUE(has(std::string(id) + ".jpg")) << id;
    EXPECT_TRUE(has(std::string(id) + "_backdrop.jpg")) << id;
  }
  for (const char* other : {"leia-me.txt", "dddd.jpg", "eeeeeeeeeeeeeeee.jpg.tmp123"}) {
    EXPECT_TRUE(has(other)) << other;
  }
  // Nothing is missing any more: the notes go too.
  EXPECT_FALSE(has(std::string(kGoneIndexName)));
}

// A photo's small copy is the only image of its ID.
TEST_F(PruneTest, PhotoThumbnailsGoLikeTheOtherImages) {
  constexpr const char* kPhoto = "ffffffffffffffff";
  cache_.write(std::string(kPhoto) + "_photo.jpg", "photo");
  cache_.write(std::string(kKept) + "_photo.jpg", "photo");
  EXPECT_EQ(prune({kKept, kGone, kBack}, 0s), 0u);
  EXPECT_EQ(prune({kKept, kGone, kBack}, kPruneGoneAfter - 1s), 0u);
  EXPECT_TRUE(has(std::string(kPhoto) + "_photo.jpg"));
  EXPECT_EQ(prune({kKept, kGone, kBack}, kPruneGoneAfter), 1u);
  EXPECT_FALSE(has(std::string(kPhoto) + "_photo.jpg"));
  EXPECT_TRUE(has(std::string(kKept) + "_photo.jpg"));
  EXPECT_TRUE(has(std::string(kKept) + ".jpg"));
}

TEST_F(PruneTest, MediaThatCameBackStartsItsTimeAgainWhenItGoesOnceMore) {
  EXPECT_EQ(prune({kKept, kGone}, 0s), 0u);  // kBack noted
  EXPECT_EQ(prune({kKept, kGone, kBack}, 20 * 24h), 0u);
  // Gone again on day 25: thirty days count from then.
  EXPECT_EQ(prune({kKept, kGone}, 25 * 24h), 0u);
  EXPECT_EQ(prune({kKept, kGone}, 25 * 24h + kPruneGoneAfter - 1s), 0u);
  EXPECT_TRUE(has(std::string(kBack) + ".jpg"));
  EXPECT_EQ(prune({kKept, kGone}, 25 * 24h + kPruneGoneAfter), 2u);
  EXPECT_FALSE(has(std::string(kBack) + ".jpg"));
}

TEST_F(PruneTest, ANoteFromTheFutureOrADamagedOneOnlyDelaysTheRemoval) {
  cache_.write(std::string(kGoneIndexName),
               std::string(kGone) + " 99999999999\n" + std::string(kBack) + " garbage\nnot-an-id 5\n");
  EXPECT_EQ(prune({kKept}, 0s), 0u);
  EXPECT_EQ(prune({kKept}, kPruneGoneAfter - 1s), 0u);
  EXPECT_TRUE(has(std::string(kGone) + ".jpg"));
  EXPECT_EQ(prune({kKept}, kPruneGoneAfter), 4u);
  EXPECT_TRUE(has(std::string(kKept) + ".jpg"));
}

}  // namespace
}  // namespace tovira::thumbnails
