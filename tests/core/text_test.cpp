/*
 * Checks the text helpers with literal inputs: case mapping, case-blind comparison, trimming,
 * searching and repair of UTF-8. Many inputs hold bytes that are not valid UTF-8; the case,
 * comparison and trim functions must carry them through unchanged, while toValidUtf8 replaces
 * them.
 */
#include "core/text.h"

#include <gtest/gtest.h>

#include <string>

namespace tovira::text {
namespace {

TEST(TextCase, MapsAccentedLettersBothWays) {
  EXPECT_EQ(toLower("ÉPISÓDIO Ação"), "épisódio ação");
  EXPECT_EQ(toUpper("episódio ação"), "EPISÓDIO AÇÃO");
  EXPECT_EQ(toLower("ΣΊΣΥΦΟΣ"), "σίσυφοσ");  // simple mapping: no final-sigma rule
  // Simple mapping keeps one character for one: ß has no single upper case.
  EXPECT_EQ(toUpper("straße"), "STRAßE");
}

TEST(TextCase, KeepsInvalidBytesAsTheyAre) {
  // The literals are split because a hex escape takes in every hex digit after it: "\xffB" would
  // be read as one escape.
  std::string in =
      "A\xff"
      "B\xc3";
  EXPECT_EQ(toLower(in),
            "a\xff"
            "b\xc3");
  EXPECT_EQ(toUpper("\xe9t\xe9"), "\xe9T\xe9");  // Latin-1 é is not UTF-8
}

TEST(TextCase, AsciiLowerLeavesOtherBytesAlone) { EXPECT_EQ(asciiLower("VIDEO.MKV É"), "video.mkv É"); }

TEST(TextCase, EqualFold) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  };
  // Folding reaches further than toLower: both small sigmas equal the capital one. Equal strings
  // may differ in length, as the KELVIN SIGN takes three bytes and "k" one, so sizes cannot be
  // compared first.
  const Case cases[] = {
      {"Filmes", "fILMES", true}, {"Ação", "AÇÃO", true},    {"\u212A", "k", true},  // KELVIN SIGN
      {"\u017F", "S", true},                                                         // LONG S
      {"ς", "Σ", true},           {"abc", "abcd", false},    {"é", "e", false},
      {"a\xff", "A\xff", true},   {"a\xff", "a\xfe", false}, {"", "", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(equalFold(c.a, c.b), c.equal) << c.a << " vs " << c.b;
  }
}

TEST(TextTrim, TrimSpaceRemovesUnicodeWhiteSpaceOnly) {
  EXPECT_EQ(trimSpace(" \t\r\n filme \n"), "filme");
  EXPECT_EQ(trimSpace("\u00A0Série\u3000"), "Série");
  EXPECT_EQ(trimSpace("\u2003\u2028a b\u202F\u205F\u0085"), "a b");
  EXPECT_EQ(trimSpace("\u200Bx\u200B"), "\u200Bx\u200B");  // zero width space is not white space
  EXPECT_EQ(trimSpace(" \xff "), "\xff");
  EXPECT_EQ(trimSpace("\u00A0 \u3000"), "");
  EXPECT_EQ(trimSpace(""), "");
}

TEST(TextTrim, TrimChars) {
  EXPECT_EQ(trimChars("--a-b--", "-"), "a-b");
  // The second argument is a set of characters, not a prefix or suffix; when it covers the whole
  // text, nothing is left.
  EXPECT_EQ(trimChars("./\\", "/\\."), "");
  EXPECT_EQ(trimChars("abc", ""), "abc");
}

TEST(TextSearch, PrefixSuffixContainsReplace) {
  EXPECT_TRUE(startsWith("WEBVTT\n", "WEBVTT"));
  EXPECT_FALSE(startsWith("WEB", "WEBVTT"));
  EXPECT_TRUE(endsWith("a.srt", ".srt"));
  EXPECT_TRUE(contains("abc", ""));
  EXPECT_FALSE(contains("abc", "d"));
  EXPECT_EQ(replaceAll("a,b,,c", ",", ", "), "a, b, , c");
  // Matches are taken from the left without overlap: the first two letters become "b" and the
  // third stays. An empty search text, below, changes nothing.
  EXPECT_EQ(replaceAll("aaa", "aa", "b"), "ba");
  EXPECT_EQ(replaceAll("abc", "", "x"), "abc");
}

TEST(TextUtf8, ToValidUtf8ReplacesEachInvalidRunOnce) {
  EXPECT_EQ(toValidUtf8("ação"), "ação");
  // Two bad bytes in a row give one U+FFFD, not two.
  EXPECT_EQ(toValidUtf8("a\xff\xfe"
                        "b"),
            "a\uFFFDb");
  EXPECT_EQ(toValidUtf8("\xc0\xaf"), "\uFFFD");          // overlong "/"
  EXPECT_EQ(toValidUtf8("\xed\xa0\x80x"), "\uFFFDx");    // surrogate
  EXPECT_EQ(toValidUtf8("x\xe2\x82"), "x\uFFFD");        // cut short at the end
  EXPECT_EQ(toValidUtf8("\xf4\x90\x80\x80"), "\uFFFD");  // above U+10FFFF
}

}  // namespace
}  // namespace tovira::text
