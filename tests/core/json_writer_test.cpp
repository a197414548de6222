/*
 * Checks JSON output by comparing exact text, from single strings and numbers up to whole
 * documents. Writer appends to a string owned by the caller and places commas, line breaks and
 * indentation itself, in a compact or an indented form. KeySet gathers members first and writes
 * them in sorted order, either as a text of its own or into a Writer that is already open.
 */
#include "core/json_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace tovira::json {
namespace {

std::string encodedString(std::string_view text) {
  std::string out;
  appendString(out, text);
  return out;
}

TEST(JsonString, EscapesLikeTheReplies) {
  struct Case {
    // The input is a std::string so that the case with a leading zero byte keeps its full length
    // of four.
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"plain", R"("plain")"},
      {"<b>Tom & Jerry</b>", R"("\u003cb\u003eTom \u0026 Jerry\u003c/b\u003e")"},
      {"C:\\Filmes\\\"x\"", R"("C:\\Filmes\\\"x\"")"},
      {"a\nb\rc\td\be\ff", R"("a\nb\rc\td\be\ff")"},
      {std::string("\x00\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
      {"linha\u2028parágrafo\u2029", R"("linha\u2028parágrafo\u2029")"},
      {"Ação 🎬 日本", "\"Ação 🎬 日本\""},
      {"bad\xff\xfe"
       "byte",
       R"("bad\ufffd\ufffdbyte")"},
      {"\xc3(", R"("\ufffd(")"},                    // lead byte without its continuation
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},  // encoded surrogate
      {"", R"("")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encodedString(c.in), c.out) << c.in;
  }
}

TEST(JsonNumber, ShortestRoundTripWithExponentOnlyAtTheExtremes) {
  struct Case {
    double in;
    const char* out;
  };
  // Plain digits are used from 1e-6 up to 1e20, and the exponent form starts at 1e-7 and 1e21,
  // with a plus sign when it is positive. NaN and infinity become null, since JSON has no number
  // for them.
  const Case cases[] = {
      {8.6, "8.6"},
      {7.0, "7"},
      {0.1, "0.1"},
      {-0.5, "-0.5"},
      {0, "0"},
      {123456789.125, "123456789.125"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {-1.5e300, "-1.5e+300"},
      {1e-6, "0.000001"},
      {1e-7, "1e-7"},
      {1.25e-10, "1.25e-10"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatNumber(c.in), c.out) << c.out;
  }
}

TEST(JsonWriter, CompactRecordWithOmittedFields) {
  std::string out;
  Writer w(out);
  // fieldOmitEmpty drops an empty text, zero, false and an empty list, while field writes year 0
  // all the same. The -1 counts as a value. Skipped members must leave no stray comma behind.
  w.beginObject()
      .field("id", "abc")
      .field("year", 0)
      .fieldOmitEmpty("original_title", "")
      .fieldOmitEmpty("season", 0)
      .fieldOmitEmpty("rating", 0.0)
      .fieldOmitEmpty("embedded", false)
      .fieldOmitEmpty("genres", std::vector<std::string>{})
      .fieldOmitEmpty("index", -1)
      .fieldOmitEmpty("rating2", 8.6)
      .fieldOmitEmpty("director", std::string("Zé"))
      .fieldOmitEmpty("actors", std::vector<std::string>{"A", "B"})
      .fieldOmitEmpty("embedded2", true)
      .key("subtitles")
      .null()
      .key("nested")
      .beginArray()
      .beginObject()
      .endObject()
      .beginArray()
      .endArray()
      .value(std::size_t{3})
      .endArray()
      .endObject();
  EXPECT_EQ(out, R"({"id":"abc","year":0,"index":-1,"rating2":8.6,"director":"Zé","actors":["A","B"],"embedded2":true,)"
                 R"("subtitles":null,"nested":[{},[],3]})");
}

TEST(JsonWriter, IndentedFormOfAConfigurationFile) {
  std::string out;
  // The second argument is the number of spaces for each level of nesting; without it the output
  // is compact.
  Writer w(out, 2);
  w.beginObject()
      .field("server_port", 8080)
      .field("media_folders", std::vector<std::string>{"C:\\Filmes", "./sample_media"})
      .field("empty", std::vector<std::string>{})
      .key("obj")
      .beginObject()
      .endObject()
      .key("nested")
      .beginObject()
      .field("a", true)
      .endObject()
      .field("server_name", "Tovira PC")
      .endObject();
  // Empty lists and objects stay closed on one line. The writer adds no line break after the last
  // brace, whereas the encoded configuration file ends with one.
  EXPECT_EQ(out,
            "{\n"
            "  \"server_port\": 8080,\n"
            "  \"media_folders\": [\n"
            "    \"C:\\\\Filmes\",\n"
            "    \"./sample_media\"\n"
            "  ],\n"
            "  \"empty\": [],\n"
            "  \"obj\": {},\n"
            "  \"nested\": {\n"
            "    \"a\": true\n"
            "  },\n"
            "  \"server_name\": \"Tovira PC\"\n"
            "}");
}

TEST(JsonWriter, RawValuesSitBetweenCommas) {
  std::string out;
  // raw copies its text unchanged but still counts as an element, so the commas around it are
  // right. The result stays in out after the temporary Writer is gone.
  Writer(out).beginArray().raw(R"({"x":1})").value(2.5).raw("null").endArray();
  EXPECT_EQ(out, R"([{"x":1},2.5,null])");
}

TEST(JsonKeySet, WritesKeysInAscendingByteOrder) {
  KeySet keys;
  // Sorting goes by bytes: "Zeta" comes first because capitals lie below small letters, and
  // "ébano" last because its first byte is above all of ASCII.
  keys.set("success", true)
      .set("message", "Pasta <removida>")
      .set("count", 3)
      .set("Zeta", 1.5)
      .set("ébano", "x")
      .set("folders", std::vector<std::string>{"/srv/a"})
      .setNull("error")
      .setRaw("item", R"({"id":"1"})")
      .set("count", std::int64_t{4});  // a second set replaces the value
  EXPECT_EQ(keys.str(), R"({"Zeta":1.5,"count":4,"error":null,"folders":["/srv/a"],"item":{"id":"1"},)"
                        R"("message":"Pasta \u003cremovida\u003e","success":true,"ébano":"x"})");
  EXPECT_EQ(KeySet().str(), "{}");
}

TEST(JsonKeySet, NestsInsideAWriter) {
  std::string out;
  Writer w(out, 2);
  KeySet keys;
  keys.set("b", 2).set("a", 1);
  w.beginArray();
  // The set takes on the depth of the open array: its braces are indented by two spaces and its
  // keys by four.
  keys.writeTo(w);
  w.endArray();
  EXPECT_EQ(out, "[\n  {\n    \"a\": 1,\n    \"b\": 2\n  }\n]");
}

}  // namespace
}  // namespace tovira::json
