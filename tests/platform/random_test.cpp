#include "platform/random.h"

#include <array>
#include <set>
#include <vector>

#include <gtest/gtest.h>

namespace tovira::platform {
namespace {

TEST(RandomBytesTest, FillsTheWholeBufferWithDifferentBytesEachTime) {
  std::set<std::array<unsigned char, 32>> seen;
  for (int i = 0; i < 16; ++i) {
    std::array<unsigned char, 32> bytes{};
    ASSERT_TRUE(randomBytes(bytes).ok());
    seen.insert(bytes);
  }
  EXPECT_EQ(seen.size(), 16u);
  // A large request is filled to its end, not cut short.
  std::vector<unsigned char> large(1 << 20, 0);
  ASSERT_TRUE(randomBytes(large).ok());
  std::size_t zeros = 0;
  for (std::size_t i = large.size() - 4096; i < large.size(); ++i) zeros += large[i] == 0;
  EXPECT_LT(zeros, 64u);
}

}  // namespace
}  // namespace tovira::platform
