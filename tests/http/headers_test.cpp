/*
 * Pins the rules for header names, header lists and parsed query strings. Headers compares names
 * without regard to case but keeps field order and spelling, while canonicalHeaderName separately
 * respells a name. The Query test packs its edge cases into one string and ends with a count,
 * which also catches pairs that should have been dropped.
 */
#include "http/headers.h"

#include <gtest/gtest.h>

#include "http/request.h"

namespace tovira::http {
namespace {

TEST(CanonicalHeaderName, UpperCasesWordStartsOnly) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  // Only the start of the name and a hyphen begin a word, so a dot does not: "dlna" stays in small
  // letters. A name with a space comes back unchanged.
  for (const Case& c : std::vector<Case>{{"content-type", "Content-Type"},
                                         {"CONTENT-LENGTH", "Content-Length"},
                                         {"transferMode.dlna.org", "Transfermode.dlna.org"},
                                         {"contentFeatures.dlna.org", "Contentfeatures.dlna.org"},
                                         {"x-content-type-options", "X-Content-Type-Options"},
                                         {"etag", "Etag"},
                                         {"a--b", "A--B"},
                                         {"has space", "has space"},
                                         {"", ""}}) {
    EXPECT_EQ(canonicalHeaderName(c.in), c.out) << c.in;
  }
}

TEST(Headers, NamesIgnoreCaseAndSetReplacesEveryField) {
  Headers h;
  h.add("Accept", "a");
  h.add("x-thing", "1");
  h.add("ACCEPT", "b");
  EXPECT_EQ(h.get("accept"), "a");
  EXPECT_EQ(h.values("Accept"), (std::vector<std::string>{"a", "b"}));

  h.set("accept", "c");
  EXPECT_EQ(h.values("Accept"), (std::vector<std::string>{"c"}));
  ASSERT_EQ(h.fields().size(), 2u);
  // The field takes the spelling given to set, no longer "Accept".
  EXPECT_EQ(h.fields()[0].first, "accept") << "the replaced field keeps its place";

  h.remove("X-THING");
  EXPECT_FALSE(h.has("x-thing"));
  // An absent name also reads as "", so only has tells absent from empty.
  EXPECT_EQ(h.get("x-thing"), "");
}

TEST(Query, ParsesFormEncoding) {
  Query q("a=1&b=x+y&c=%C3%A9%26&a=2&flag&=v&bad=%zz&semi;colon=1&&d=");
  EXPECT_EQ(q.get("a"), "1") << "the first value wins";
  EXPECT_EQ(q.get("b"), "x y");
  // Splitting on & comes before unescaping, so %26 ends up inside the value.
  EXPECT_EQ(q.get("c"), "\xC3\xA9&");
  EXPECT_TRUE(q.has("flag"));
  EXPECT_EQ(q.get("flag"), "");
  EXPECT_EQ(q.get(""), "v");
  EXPECT_FALSE(q.has("bad")) << "a malformed escape drops the pair";
  EXPECT_FALSE(q.has("semi"));
  EXPECT_TRUE(q.has("d"));
  EXPECT_FALSE(q.has("missing"));
  // Kept are a, b, c, the second a, flag, the empty name and d; the bad escape, the semicolon pair
  // and the empty piece are gone.
  EXPECT_EQ(q.items().size(), 7u);
}

}  // namespace
}  // namespace tovira::http
