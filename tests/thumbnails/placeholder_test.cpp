/*
 * Pins down the placeholder picture in memory and on disk: the hash of a text, the RGBA gradient
 * built from an ID and a kind, and the JPEG written for the same two inputs. The gradient in
 * memory is compared exactly, while the decoded JPEG gets a tolerance because its compression is
 * lossy. Tests that write files each use a temporary folder of their own.
 */
#include "thumbnails/placeholder.h"

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "thumbnails/thumbnail_fixture.h"

namespace tovira::thumbnails {
namespace {

using tovira::testing::TempDir;

TEST(PlaceholderTest, HashRunsOverCodePoints) {
  EXPECT_EQ(placeholderHash(""), 0u);
  EXPECT_EQ(placeholderHash("a"), 97u);
  // Each step multiplies by 33 and adds the next code point, starting from zero: 97 * 33 + 98 =
  // 3299.
  EXPECT_EQ(placeholderHash("ab"), 97u * 33 + 98);
  EXPECT_EQ(placeholderHash("é"), 0xE9u);       // one code point, not two bytes
  EXPECT_EQ(placeholderHash("\xff"), 0xFFFDu);  // a stray byte counts as U+FFFD
  // Wraps modulo 2^32.
  EXPECT_EQ(placeholderHash("ffffffffffffffff"), [] {
    std::uint32_t h = 0;
    for (int i = 0; i < 16; ++i) h = h * 33 + 'f';
    return h;
  }());
}

TEST(PlaceholderTest, GradientRowsForIDa) {
  const Image image = placeholderImage("a", "poster");
  ASSERT_EQ(image.width, 500);
  ASSERT_EQ(image.height, 750);
  const auto row = [&](int y) {
    // Four bytes per pixel and no padding between rows: row 374 starts at byte 374 * 500 * 4 =
    // 748000.
    const std::uint8_t* p = &image.rgba[static_cast<std::size_t>(y) * 500 * 4];
    return std::array<int, 4>{p[0], p[1], p[2], p[3]};
  };
  // Truncated toward zero, never rounded: row 1 is 46.96... -> 46.
  EXPECT_EQ(row(0), (std::array<int, 4>{47, 40, 70, 255}));
  EXPECT_EQ(row(1), (std::array<int, 4>{46, 39, 69, 255}));
  EXPECT_EQ(row(374), (std::array<int, 4>{31, 26, 44, 255}));
  EXPECT_EQ(row(749), (std::array<int, 4>{16, 12, 18, 255}));
  // Every pixel of a row has the row's colour.
  const std::uint8_t* last = &image.rgba[(static_cast<std::size_t>(374) * 500 + 499) * 4];
  EXPECT_EQ((std::array<int, 3>{last[0], last[1], last[2]}), (std::array<int, 3>{31, 26, 44}));
}

TEST(PlaceholderTest, WrittenJpegDecodesToTheGradient) {
  TempDir dir;
  const std::string path = dir.file("a.jpg");
  dir.write("a.jpg", std::string(50000, 'o'));  // an older, longer file is replaced whole

  ASSERT_TRUE(writePlaceholder(path, "a", "poster").ok());

  const std::string bytes = tovira::testing::readFile(path);
  // Baseline JPEG: a SOF0 marker, no progressive SOF2.
  EXPECT_NE(bytes.find("\xFF\xC0", 0, 2), std::string::npos);
  // Pixel data cannot fake this pair: inside a scan, JPEG puts a zero after a 0xFF data byte.
  EXPECT_EQ(bytes.find("\xFF\xC2", 0, 2), std::string::npos);
  const testing::DecodedJpeg image = testing::decodeJpeg(bytes);
  ASSERT_TRUE(image.ok);
  EXPECT_EQ(image.width, 500);
  EXPECT_EQ(image.height, 750);
  struct Row {
    int y;
    int r, g, b;
  };
  for (const Row& row : {Row{0, 47, 40, 70}, Row{1, 46, 39, 69}, Row{374, 31, 26, 44}, Row{749, 16, 12, 18}}) {
    // Both edges and the middle, so a colour that drifts across a row is caught.
    for (int x : {0, 250, 499}) {
      const std::uint8_t* p = image.pixel(x, row.y);
      EXPECT_NEAR(p[0], row.r, 3) << "row " << row.y << " x " << x;
      EXPECT_NEAR(p[1], row.g, 3) << "row " << row.y << " x " << x;
      EXPECT_NEAR(p[2], row.b, 3) << "row " << row.y << " x " << x;
    }
  }
}

TEST(PlaceholderTest, BackdropHasItsOwnSizeAndTheSameColours) {
  TempDir dir;
  const std::string path = dir.file("a_backdrop.jpg");
  ASSERT_TRUE(writePlaceholder(path, "a", "backdrop").ok());
  const testing::DecodedJpeg image = testing::decodeJpegFile(path);
  ASSERT_TRUE(image.ok);
  EXPECT_EQ(image.width, 1280);
  EXPECT_EQ(image.height, 720);
  // Only blue is compared: it has the widest span, 70 to 18, and must cover it in 720 rows as the
  // poster does in 750.
  EXPECT_NEAR(image.pixel(640, 0)[2], 70, 3);
  EXPECT_NEAR(image.pixel(640, 719)[2], 18, 3);
}

TEST(PlaceholderTest, AMissingFolderIsAnError) {
  TempDir dir;
  EXPECT_FALSE(writePlaceholder(dir.file("missing/a.jpg"), "a", "poster").ok());
}

}  // namespace
}  // namespace tovira::thumbnails
