/*
 * Runs tables of inputs through escapeURLPath and percentDecode and compares the results with the
 * expected text, printing the input when a case fails.
 */
#include "http/url_escape.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tovira::http {
namespace {

TEST(EscapeURLPath, KeepsSeparatorsAndSubDelimitersOnly) {
  struct Case {
    std::string in;
    std::string out;
  };
  // The explicit length 3 keeps the NUL inside the string; built from the bare literal it would
  // stop at "a".
  const std::vector<Case> cases = {
      {"/a/b-_.~/", "/a/b-_.~/"},   {"/$&+,/:;=@", "/$&+,/:;=@"}, {"/a b?c#d", "/a%20b%3Fc%23d"},    {"/50%", "/50%25"},
      {"/Ação", "/A%C3%A7%C3%A3o"}, {"\\\"<>", "%5C%22%3C%3E"},   {std::string("a\0b", 3), "a%00b"},
  };
  for (const Case& c : cases) EXPECT_EQ(escapeURLPath(c.in), c.out) << c.in;
}

TEST(PercentDecode, EscapesInEitherCaseAndPlusOnlyWhereAsked) {
  struct Case {
    std::string in;
    bool plusIsSpace;
    bool ok;
    std::string out;
  };
  // "%2B" must give "+" even with plusIsSpace set, since only a literal plus turns into a space.
  const std::vector<Case> cases = {
      {"a%20b", false, true, "a b"}, {"%C3%a7", false, true, "ç"}, {"a+b", false, true, "a+b"},
      {"a+b", true, true, "a b"},    {"%2B", true, true, "+"},     {"%", false, false, ""},
      {"%2", false, false, ""},      {"%zz", false, false, ""},    {"ok%", true, false, ""},
  };
  for (const Case& c : cases) {
    std::string out;
    EXPECT_EQ(percentDecode(c.in, out, c.plusIsSpace), c.ok) << c.in;
    // When decoding fails, as for "ok%", the contents of out are not checked.
    if (c.ok) {
      EXPECT_EQ(out, c.out) << c.in;
    }
  }
}

}  // namespace
}  // namespace tovira::http
