/*
 * Checks that hex digits of either case turn into bytes and that malformed text yields no value at
 * all.
 */
#include "core/hex.h"

#include <string>

#include <gtest/gtest.h>

namespace tovira::hex {
namespace {

TEST(HexDecode, EitherCaseEvenLengthOnly) {
  EXPECT_EQ(decode("2F6D2f782E737274"), "/m/x.srt");
  EXPECT_EQ(decode(""), "");
  // The explicit length is needed because a leading zero byte would otherwise end the string
  // literal at once.
  EXPECT_EQ(decode("00ff"), std::string("\0\xff", 2));
  EXPECT_FALSE(decode("zz").has_value());
  EXPECT_FALSE(decode("2f6").has_value());
  EXPECT_FALSE(decode("2g").has_value());
  // A sign is refused, though number parsers often accept one.
  EXPECT_FALSE(decode("+1").has_value());
}

TEST(HexByteAt, ReadsTheFirstTwoDigitsOnly) {
  EXPECT_EQ(byteAt("41zz"), 'A');
  EXPECT_EQ(byteAt("fF"), '\xff');
  EXPECT_FALSE(byteAt("4").has_value());
  EXPECT_FALSE(byteAt("").has_value());
  EXPECT_FALSE(byteAt("g1").has_value());
  EXPECT_FALSE(byteAt("1 ").has_value());
}

}  // namespace
}  // namespace tovira::hex
