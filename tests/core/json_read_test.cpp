/*
 * Checks how JSON text is parsed and how the members of an object are copied into typed variables.
 * parseFirstValue accepts text after the value, while parseWhole refuses it. ObjectReader writes
 * into variables that already hold defaults, so the tests preset them and then look at which ones
 * changed. A value of the wrong type does not break a chain of reads; it is remembered and
 * reported by typeError().
 */
#include "core/json_read.h"

#include <gtest/gtest.h>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <string>
#include <vector>

namespace tovira::json {
namespace {

boost::json::object objectOf(std::string_view text) {
  auto parsed = parseWhole(text);
  EXPECT_TRUE(parsed.ok()) << text;
  // If parsing failed, the caller gets an empty object, so the test carries on with the failure
  // recorded instead of touching a missing value.
  return parsed.ok() && parsed->is_object() ? parsed->get_object() : boost::json::object{};
}

TEST(JsonParse, FirstValueIgnoresWhatFollows) {
  auto v = parseFirstValue(R"({"a":1} trailing garbage {)");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(v->at("a").as_int64(), 1);

  auto n = parseFirstValue("42");
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(n->as_int64(), 42);

  auto two = parseFirstValue("[1] [2]");
  ASSERT_TRUE(two.ok());
  EXPECT_EQ(two->as_array().size(), 1u);
}

TEST(JsonParse, FirstValueErrors) {
  // Ignoring what follows does not excuse the value itself: it has to be present, complete and
  // valid.
  for (std::string_view bad : {"", "   ", "{", R"({"a":})", "nul", "[1,]"}) {
    auto v = parseFirstValue(bad);
    EXPECT_FALSE(v.ok()) << bad;
    if (!v.ok()) {
      EXPECT_FALSE(v.error().message.empty()) << bad;
    }
  }
}

TEST(JsonParse, WholeRefusesTrailingTextAndByteOrderMark) {
  EXPECT_TRUE(parseWhole(" {\"a\": [1, 2]}\n\t").ok());
  EXPECT_FALSE(parseWhole(R"({"a":1} x)").ok());
  EXPECT_FALSE(parseWhole(R"({"a":1}{})").ok());
  EXPECT_FALSE(parseWhole("\xEF\xBB\xBF{}").ok());
  EXPECT_FALSE(parseWhole("").ok());
}

TEST(JsonParse, KeepsInvalidUtf8InTexts) {
  // The byte 0xE9 begins a multi-byte sequence that the closing quote cuts short. The parser
  // passes it through unchanged instead of refusing or replacing it.
  auto v = parseWhole("\"caf\xe9\"");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(std::string(v->as_string()), "caf\xe9");
}

TEST(ObjectReader, MatchesKeysIgnoringCaseAndLastMatchWins) {
  // Both spellings of the port match the name asked for. The later member decides, so the result
  // is 9090 and not 1.
  auto obj = objectOf(R"({"SERVER_PORT": 1, "Name": "a", "server_port": 9090, "other": true})");
  std::int64_t port = 8080;
  std::string name;
  bool missing = true;
  ObjectReader r(obj);
  r.read("server_port", port).read("name", name).read("missing", missing);
  EXPECT_EQ(port, 9090);
  EXPECT_EQ(name, "a");
  EXPECT_TRUE(missing);
  EXPECT_FALSE(r.typeError());
  ASSERT_NE(r.find("SERVER_port"), nullptr);
  EXPECT_EQ(r.find("SERVER_port")->as_int64(), 9090);
  EXPECT_EQ(r.find("absent"), nullptr);
}

TEST(ObjectReader, NullLeavesScalarsAndEmptiesLists) {
  auto obj = objectOf(R"({"s": null, "i": null, "d": null, "b": null, "list": null})");
  std::string s = "keep";
  std::int64_t i = 7;
  double d = 1.5;
  bool b = true;
  std::vector<std::string> list{"x"};
  ObjectReader r(obj);
  // Each variable starts with a value other than its type's zero, so a null that reset it would be
  // noticed.
  r.read("s", s).read("i", i).read("d", d).read("b", b).read("list", list);
  EXPECT_EQ(s, "keep");
  EXPECT_EQ(i, 7);
  EXPECT_EQ(d, 1.5);
  EXPECT_TRUE(b);
  EXPECT_TRUE(list.empty());
  EXPECT_FALSE(r.typeError());
}

TEST(ObjectReader, WrongTypesLeaveTheFieldAndAreRemembered) {
  // Every document holds one value that does not fit its field.
  const char* docs[] = {
      R"({"i": "8080"})",         R"({"i": 8080.0})",      R"({"i": 1e3})", R"({"i": 9223372036854775808})",
      R"({"small": 2147483648})", R"({"s": 5})",           R"({"b": 1})",   R"({"d": "1.5"})",
      R"({"list": "a"})",         R"({"list": ["a", 1]})", R"({"i": [1]})",
  };
  // Some cases miss narrowly: 9223372036854775808 is one above the largest 64-bit integer,
  // 2147483648 one above the largest 32-bit one, and 8080.0 and 1e3 are whole but not written as
  // integers. The list ["a", 1] fails at its second element and must not leave "a" behind.
  for (const char* doc : docs) {
    auto obj = objectOf(doc);
    std::int64_t i = 1;
    int small = 2;
    std::string s = "s";
    bool b = false;
    double d = 0.5;
    std::vector<std::string> list{"keep"};
    ObjectReader r(obj);
    r.read("i", i).read("small", small).read("s", s).read("b", b).read("d", d).read("list", list);
    EXPECT_TRUE(r.typeError()) << doc;
    EXPECT_EQ(i, 1) << doc;
    EXPECT_EQ(small, 2) << doc;
    EXPECT_EQ(s, "s") << doc;
    EXPECT_FALSE(b) << doc;
    EXPECT_EQ(d, 0.5) << doc;
    EXPECT_EQ(list, std::vector<std::string>{"keep"}) << doc;
  }
}

TEST(ObjectReader, AcceptsFittingNumbers) {
  // A double takes the integer 3, although an integer field refuses 8080.0. The values for "small"
  // and "big" are the largest that fit their types.
  auto obj = objectOf(R"({"d": 3, "i": -5, "small": 2147483647, "big": 9223372036854775807, "list": []})");
  double d = 0;
  std::int64_t i = 0;
  int small = 0;
  std::int64_t big = 0;
  std::vector<std::string> list{"x"};
  ObjectReader r(obj);
  r.read("d", d).read("i", i).read("small", small).read("big", big).read("list", list);
  EXPECT_FALSE(r.typeError());
  EXPECT_EQ(d, 3.0);
  EXPECT_EQ(i, -5);
  EXPECT_EQ(small, 2147483647);
  EXPECT_EQ(big, 9223372036854775807);
  EXPECT_TRUE(list.empty());
}

TEST(ObjectReader, LaterWrongTypeKeepsAnEarlierGoodValue) {
  auto obj = objectOf(R"({"port": 9000, "PORT": "x"})");
  std::int64_t port = 8080;
  ObjectReader r(obj);
  // Both members match "port". The 9000 is stored and the later "x" does not undo it, but the type
  // error is still remembered.
  r.read("port", port);
  EXPECT_EQ(port, 9000);
  EXPECT_TRUE(r.typeError());
}

}  // namespace
}  // namespace tovira::json
