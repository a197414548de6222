/*
 * Checks that a thumbnail URL and the path parsed back from it agree on the item id and the
 * backdrop flag. One test builds URLs and feeds their path part to the parser; the other runs the
 * parser over a table of accepted and refused request paths.
 */
#include "media/thumbnail_url.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace tovira::media {
namespace {

TEST(ThumbnailURLTest, APathBuiltForAnItemReadsBackAsTheSameItemAndKind) {
  for (bool backdrop : {false, true}) {
    const std::string url = thumbnailURL("10.0.0.2", 9000, "0123456789abcdef", backdrop);
    EXPECT_TRUE(isThumbnailURL(url)) << url;
    // The parser takes a path, so scheme, host and port are cut off; what is left starts at
    // /thumbnails/.
    const std::string path = url.substr(std::string("http://10.0.0.2:9000").size());
    const std::optional<ThumbnailName> name = parseThumbnailPath(path);
    ASSERT_TRUE(name.has_value()) << path;
    EXPECT_EQ(name->id, "0123456789abcdef");
    EXPECT_EQ(name->backdrop, backdrop);
  }
  EXPECT_FALSE(isThumbnailURL("https://image.tmdb.org/t/p/w500/poster.jpg"));
}

TEST(ThumbnailURLTest, ReadsTheRequestPathsTheEndpointAccepts) {
  struct Case {
    const char* path;
    const char* id;  // nullptr: refused
    bool backdrop;
  };
  // One lower-case .jpg is dropped, then a trailing _backdrop. In abc_backdrop.JPG the suffix
  // stays, so _backdrop is not at the end and the whole name is the id.
  const Case cases[] = {
      {"/thumbnails/abc.jpg", "abc", false},
      {"/thumbnails/abc", "abc", false},
      {"/thumbnails/abc_backdrop", "abc", true},
      {"/thumbnails/abc.JPG", "abc.JPG", false},
      {"/thumbnails/abc_backdrop.JPG", "abc_backdrop.JPG", false},
      {"/thumbnails/abc.jpg.jpg", "abc.jpg", false},
      {"/thumbnails/", nullptr, false},
      {"/thumbnails/.jpg", nullptr, false},
      {"/thumbnails/_backdrop.jpg", nullptr, false},
      {"/thumbnails/a/b.jpg", nullptr, false},
      {"/thumbnails/a\\b.jpg", nullptr, false},
      {"/stream/abc.jpg", nullptr, false},
  };
  for (const Case& c : cases) {
    const std::optional<ThumbnailName> name = parseThumbnailPath(c.path);
    if (c.id == nullptr) {
      EXPECT_FALSE(name.has_value()) << c.path;
      continue;
    }
    ASSERT_TRUE(name.has_value()) << c.path;
    EXPECT_EQ(name->id, c.id) << c.path;
    EXPECT_EQ(name->backdrop, c.backdrop) << c.path;
  }
}

}  // namespace
}  // namespace tovira::media
