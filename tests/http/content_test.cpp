/*
 * Checks how a file is served over HTTP: ranges, conditional requests, multipart replies and the
 * content type. Most tests open a small file, build a Request by hand and pass both to
 * serveContent() with a ResponseRecorder, then look at the status, headers and body it kept. The
 * large table covers one request per row, and the tests after it take up what a row cannot
 * express. The type lookup and the sniffing are also tested on their own. The last fixture repeats
 * the main rules over a real connection with an 8 MiB file.
 */
#include "http/content.h"

#include <fcntl.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/time_format.h"
#include "http/client.h"
#include "http_test_util.h"
#include "support/response_recorder.h"
#include "support/temp_dir.h"

namespace tovira::http {
namespace {

using std::chrono::seconds;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// 2024-03-15 20:41:07.5 UTC: a fraction of a second, as file systems give it.
const timefmt::TimePoint kModTime =
    timefmt::TimePoint(seconds(1710535267)) +
    std::chrono::duration_cast<timefmt::TimePoint::duration>(std::chrono::milliseconds(500));
// The header has whole seconds while kModTime has half a second more. A client that sends this
// text back must still count as up to date, so the fraction has to be dropped before comparing.
const std::string kModText = "Fri, 15 Mar 2024 20:41:07 GMT";
const std::string kHourEarlier = "Fri, 15 Mar 2024 19:41:07 GMT";
const std::string kHourLater = "Fri, 15 Mar 2024 21:41:07 GMT";

// Writes a file and keeps it open for reading while the object lives. The ContentFile from file()
// carries the bare descriptor number, so it must not be used after the OpenFile is gone.
class OpenFile {
 public:
  OpenFile(const tovira::testing::TempDir& dir, const std::string& name, const std::string& content) {
    // The file is written before it is opened, and its size is taken from the text, so the two
    // agree as long as nobody changes the file.
    fd_ = ::open(dir.write(name, content).c_str(), O_RDONLY | O_CLOEXEC);
    size_ = static_cast<std::int64_t>(content.size());
  }
  ~OpenFile() { ::close(fd_); }
  ContentFile file() const { return ContentFile{fd_, size_}; }

 private:
  int fd_ = -1;
  std::int64_t size_ = 0;
};

// One request and the reply expected for it. The last two fields have defaults, so a row names
// them only when it needs an empty file or headers set beforehand.
struct Row {
  std::string name;
  std::string method;
  std::vector<std::pair<std::string, std::string>> requestHeaders;
  int status;
  std::string body;
  // Expected response headers; std::nullopt means "must be absent".
  std::map<std::string, std::optional<std::string>> headers;
  bool emptyFile = false;
  // Headers the handler has set before the call. On success a preset Content-Type wins over the
  // guessed one. A 416 has a text body, so it replaces video/mp4 with text/plain but keeps
  // Cache-Control and the DLNA header; a 412 keeps Cache-Control as well.
  std::vector<std::pair<std::string, std::string>> presetHeaders = {};
};

// GoogleTest finds this by its name and argument types and uses it to show the parameter, so a
// failure prints the row's name instead of its contents.
void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

// Gives the "must be absent" entries a readable name in the table.
const std::optional<std::string> kAbsent = std::nullopt;

class ServeContentTable : public ::testing::TestWithParam<Row> {};

// A condition is settled before the range. If-None-Match "*" matches the existing file: GET and
// HEAD get 304, POST gets 412. When If-None-Match is present, If-Modified-Since is not looked at,
// and If-Match likewise overrides If-Unmodified-Since. No Etag is preset, so a quoted tag in
// If-Match or If-None-Match matches nothing. If-Range with another date or a tag does not fail the
// request; it drops the range and sends the whole file.
TEST_P(ServeContentTable, AnswersAsTheRangeAndConditionalRulesSay) {
  const Row& row = GetParam();
  tovira::testing::TempDir dir;
  // Each digit equals its own offset, so a body shows at once which bytes were sent: "bytes=3-"
  // must give 3456789.
  OpenFile file(dir, "data.txt", row.emptyFile ? "" : "0123456789");
  Request r;
  r.method = row.method;
  for (const auto& [name, value] : row.requestHeaders) r.headers.add(name, value);
  ResponseRecorder w;
  for (const auto& [name, value] : row.presetHeaders) w.header().set(name, value);

  serveContent(w, r, "data.txt", kModTime, file.file());

  EXPECT_EQ(w.status(), row.status);
  EXPECT_EQ(w.body(), row.body);
  // Only the headers named in the row are checked, so a row with an empty map says nothing about
  // the others.
  for (const auto& [name, value] : row.headers) {
    if (value) {
      EXPECT_EQ(w.sentHeaders().get(name), *value) << name;
    } else {
      EXPECT_FALSE(w.sentHeaders().has(name)) << name << ": " << w.sentHeaders().get(name);
    }
  }
  EXPECT_FALSE(w.sentHeaders().has("Etag"));
}

const std::string kText = "text/plain; charset=utf-8";

INSTANTIATE_TEST_SUITE_P(
    Rows, ServeContentTable,
    ::testing::Values(
        Row{"WholeFile",
            "GET",
            {},
            200,
            "0123456789",
            {{"Content-Length", "10"},
             {"Accept-Ranges", "bytes"},
             {"Last-Modified", kModText},
             {"Content-Type", kText},
             {"Content-Range", kAbsent}}},
        Row{"FirstTwoBytes",
            "GET",
            {{"Range", "bytes=0-1"}},
            206,
            "01",
            {{"Content-Range", "bytes 0-1/10"}, {"Content-Length", "2"}, {"Content-Type", kText}}},
        Row{"OpenEnded",
            "GET",
            {{"Range", "bytes=3-"}},
            206,
            "3456789",
            {{"Content-Range", "bytes 3-9/10"}, {"Content-Length", "7"}}},
        Row{"EndPastSizeIsClamped",
            "GET",
            {{"Range", "bytes=5-100"}},
            206,
            "56789",
            {{"Content-Range", "bytes 5-9/10"}, {"Content-Length", "5"}}},
        Row{"Suffix",
            "GET",
            {{"Range", "bytes=-4"}},
            206,
            "6789",
            {{"Content-Range", "bytes 6-9/10"}, {"Content-Length", "4"}}},
        Row{"SuffixLongerThanFile",
            "GET",
            {{"Range", "bytes=-40"}},
            206,
            "0123456789",
            {{"Content-Range", "bytes 0-9/10"}}},
        Row{"BlanksAroundRange", "GET", {{"Range", "bytes= 2-3 "}}, 206, "23", {{"Content-Range", "bytes 2-3/10"}}},
        Row{"StartPastEnd",
            "GET",
            {{"Range", "bytes=20-"}},
            416,
            "invalid range: failed to overlap\n",
            {{"Content-Range", "bytes */10"},
             {"Content-Type", kText},
             {"Content-Length", kAbsent},
             {"X-Content-Type-Options", "nosniff"}}},
        Row{"EmptySuffixNeverOverlaps",
            "GET",
            {{"Range", "bytes=-0"}},
            416,
            "invalid range: failed to overlap\n",
            {{"Content-Range", "bytes */10"}}},
        Row{"OneOfTwoRangesOverlaps",
            "GET",
            {{"Range", "bytes=20-30,1-2"}},
            206,
            "12",
            {{"Content-Range", "bytes 1-2/10"}}},
        Row{"RangesLongerThanFileAreIgnored",
            "GET",
            {{"Range", "bytes=0-5,3-9"}},
            200,
            "0123456789",
            {{"Content-Range", kAbsent}, {"Content-Length", "10"}}},
        Row{"OverlappingRangesGetTheWholeFile",
            "GET",
            {{"Range", "bytes=0-3,2-5"}},
            200,
            "0123456789",
            {{"Content-Range", kAbsent}, {"Content-Length", "10"}, {"Content-Type", kText}}},
        Row{"RangesSharingOneByteGetTheWholeFile", "GET", {{"Range", "bytes=0-1,1-2"}}, 200, "0123456789", {}},
        Row{"SameRangeTwiceGetsTheWholeFile", "GET", {{"Range", "bytes=4-4,4-4"}}, 200, "0123456789", {}},
        Row{"SuffixOverlappingARangeGetsTheWholeFile", "GET", {{"Range", "bytes=7-8,-3"}}, 200, "0123456789", {}},
        Row{"NotBytes",
            "GET",
            {{"Range", "items=0-1"}},
            416,
            "invalid range\n",
            {{"Content-Type", kText}, {"Content-Range", kAbsent}}},
        Row{"Garbage", "GET", {{"Range", "bytes=abc"}}, 416, "invalid range\n", {}},
        Row{"Reversed", "GET", {{"Range", "bytes=5-2"}}, 416, "invalid range\n", {}},
        Row{"LoneDash", "GET", {{"Range", "bytes=-"}}, 416, "invalid range\n", {}},
        Row{"NegativeStart", "GET", {{"Range", "bytes=--3"}}, 416, "invalid range\n", {}},
        Row{"Overflow", "GET", {{"Range", "bytes=99999999999999999999-"}}, 416, "invalid range\n", {}},
        Row{"RangeOnEmptyFile",
            "GET",
            {{"Range", "bytes=0-1"}},
            200,
            "",
            {{"Content-Length", "0"}, {"Content-Range", kAbsent}},
            true},
        Row{"SuffixOnEmptyFile", "GET", {{"Range", "bytes=-5"}}, 200, "", {{"Content-Length", "0"}}, true},
        Row{"Head", "HEAD", {}, 200, "", {{"Content-Length", "10"}, {"Accept-Ranges", "bytes"}}},
        Row{"HeadWithRange",
            "HEAD",
            {{"Range", "bytes=0-1"}},
            206,
            "",
            {{"Content-Length", "2"}, {"Content-Range", "bytes 0-1/10"}}},
        Row{"NotModifiedAtSameSecond",
            "GET",
            {{"If-Modified-Since", kModText}},
            304,
            "",
            {{"Content-Type", kAbsent}, {"Content-Length", kAbsent}, {"Last-Modified", kModText}}},
        Row{"NotModifiedOnHead", "HEAD", {{"If-Modified-Since", kHourLater}}, 304, "", {}},
        Row{"ModifiedSince", "GET", {{"If-Modified-Since", kHourEarlier}}, 200, "0123456789", {}},
        Row{"IfModifiedSinceIgnoredOnPost", "POST", {{"If-Modified-Since", kModText}}, 200, "0123456789", {}},
        Row{"IfModifiedSinceUnparsable", "GET", {{"If-Modified-Since", "yesterday"}}, 200, "0123456789", {}},
        Row{"IfNoneMatchStarOnGet",
            "GET",
            {{"If-None-Match", "*"}},
            304,
            "",
            {{"Content-Type", kAbsent}, {"Content-Length", kAbsent}}},
        Row{"IfNoneMatchStarOnHead", "HEAD", {{"If-None-Match", "*"}}, 304, "", {}},
        Row{"IfNoneMatchStarOnPost", "POST", {{"If-None-Match", "*"}}, 412, "", {}},
        Row{"IfNoneMatchTagHidesIfModifiedSince",
            "GET",
            {{"If-None-Match", "\"abc\""}, {"If-Modified-Since", kModText}},
            200,
            "0123456789",
            {}},
        Row{"IfMatchTagNeverMatches", "GET", {{"If-Match", "\"abc\""}}, 412, "", {}},
        Row{"IfMatchStar", "GET", {{"If-Match", "*"}}, 200, "0123456789", {}},
        Row{"IfMatchWinsOverIfUnmodifiedSince",
            "GET",
            {{"If-Match", "*"}, {"If-Unmodified-Since", kHourEarlier}},
            200,
            "0123456789",
            {}},
        Row{"UnmodifiedSinceEarlier", "GET", {{"If-Unmodified-Since", kHourEarlier}}, 412, "", {}},
        Row{"UnmodifiedSinceSameSecond", "GET", {{"If-Unmodified-Since", kModText}}, 200, "0123456789", {}},
        Row{"IfRangeSameDate", "GET", {{"Range", "bytes=0-1"}, {"If-Range", kModText}}, 206, "01", {}},
        Row{"IfRangeOtherDate",
            "GET",
            {{"Range", "bytes=0-1"}, {"If-Range", kHourEarlier}},
            200,
            "0123456789",
            {{"Content-Range", kAbsent}}},
        Row{"IfRangeTag", "GET", {{"Range", "bytes=0-1"}, {"If-Range", "\"abc\""}}, 200, "0123456789", {}},
        Row{"HandlerTypeKept",
            "GET",
            {},
            200,
            "0123456789",
            {{"Content-Type", "video/mp4"}},
            false,
            {{"Content-Type", "video/mp4"}}},
        Row{"RangeErrorKeepsEarlierHeaders",
            "GET",
            {{"Range", "bytes=20-"}},
            416,
            "invalid range: failed to overlap\n",
            {{"Cache-Control", "public, max-age=3600"},
             {"Last-Modified", kModText},
             {"Content-Type", kText},
             {"Transfermode.dlna.org", "Streaming"}},
            false,
            {{"Cache-Control", "public, max-age=3600"},
             {"transferMode.dlna.org", "Streaming"},
             {"Content-Type", "video/mp4"}}},
        Row{"PreconditionKeepsEarlierHeaders",
            "GET",
            {{"If-Match", "\"x\""}},
            412,
            "",
            {{"Cache-Control", "public, max-age=3600"}, {"Last-Modified", kModText}},
            false,
            {{"Cache-Control", "public, max-age=3600"}}}),
    [](const ::testing::TestParamInfo<Row>& param_info) { return param_info.param.name; });

TEST(ServeContent, SeveralRangesGoOutAsMultipartWithExactLength) {
  tovira::testing::TempDir dir;
  OpenFile file(dir, "data.txt", "0123456789");
  Request r;
  r.method = "GET";
  r.headers.set("Range", "bytes=0-1,4-5");
  ResponseRecorder w;
  serveContent(w, r, "data.txt", kModTime, file.file());

  ASSERT_EQ(w.status(), 206);
  std::string type = w.sentHeaders().get("Content-Type");
  ASSERT_THAT(type, StartsWith("multipart/byteranges; boundary="));
  std::string boundary = type.substr(std::string("multipart/byteranges; boundary=").size());
  EXPECT_GE(boundary.size(), 30u);
  // The boundary is taken from the reply itself because it cannot be known beforehand. The first
  // delimiter starts the body without a line break; the later ones begin with one, which belongs
  // to the delimiter and not to the part's data. The final delimiter ends in two dashes.
  std::string expected = "--" + boundary +
                         "\r\nContent-Range: bytes 0-1/10\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n01"
                         "\r\n--" +
                         boundary +
                         "\r\nContent-Range: bytes 4-5/10\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n45"
                         "\r\n--" +
                         boundary + "--\r\n";
  EXPECT_EQ(w.body(), expected);
  // The length counts delimiters and part headers too, not just the four bytes of file data.
  EXPECT_EQ(w.sentHeaders().get("Content-Length"), std::to_string(expected.size()));
  // With several parts each range stands in its own part, so the reply as a whole has no
  // Content-Range.
  EXPECT_FALSE(w.sentHeaders().has("Content-Range"));

  // A fresh recorder, as the first still holds the headers and body of the earlier reply.
  ResponseRecorder again;
  serveContent(again, r, "data.txt", kModTime, file.file());
  EXPECT_NE(again.sentHeaders().get("Content-Type"), type) << "the boundary is random";
}

// A Range of many parts, or of parts that overlap, costs the server more
// than the whole file would: such a header is ignored and the file goes out
// whole.
TEST(ServeContent, ManyOrOverlappingPartsGetTheWholeFile) {
  tovira::testing::TempDir dir;
  std::string content;
  for (int i = 0; i < 100; ++i) content += static_cast<char>('a' + i % 26);
  OpenFile file(dir, "data.bin", content);
  // Builds a header of one-byte ranges spaced by step. singleBytes(3, 2) gives
  // "bytes=0-0,2-2,4-4", parts with gaps between them; step 0 repeats "0-0", so the parts overlap.
  auto singleBytes = [](int count, int step) {
    std::string header = "bytes=";
    for (int i = 0; i < count; ++i)
      header += (i == 0 ? "" : ",") + std::to_string(i * step) + "-" + std::to_string(i * step);
    return header;
  };
  struct Case {
    std::string range;
    int status;
  };
  // Overlap is judged on resolved offsets: "50-" is 50-99 and shares byte 50 with "0-50", and
  // "-10" is 90-99, which holds 95-96. Touching parts such as 0-1 and 2-3 share nothing and stay
  // separate.
  for (const Case& c : {
           // 32 parts are served and 33 are not. Those 33 end at offset 64, inside the 100 bytes,
           // so the count alone turns them away. In the last case "abc" replaces the first "0-0",
           // right after the six characters of "bytes=", and the syntax error gives 416 although
           // there are also too many parts.
           Case{singleBytes(32, 2), 206},
           Case{singleBytes(33, 2), 200},
           Case{singleBytes(33, 0), 200},
           Case{singleBytes(32, 0), 200},
           Case{singleBytes(32, 2) + ", ,,", 206},  // empty elements are no parts
           Case{"bytes=0-1,2-3", 206},              // adjacent, not overlapping
           Case{"bytes=50-,0-9", 206},
           Case{"bytes=50-,0-50", 200},
           Case{"bytes=-10,95-96", 200},
           Case{"bytes=200-300,0-0,0-0", 200},  // the satisfiable parts overlap
           Case{singleBytes(33, 2).replace(6, 3, "abc"), 416},
       }) {
    Request r;
    r.method = "GET";
    r.headers.set("Range", c.range);
    ResponseRecorder w;
    serveContent(w, r, "data.bin", kModTime, file.file());
    // With the wrong status the checks below would only add noise, so the case is reported once
    // and the loop goes on.
    if (w.status() != c.status) {
      ADD_FAILURE() << c.range << ": status " << w.status() << ", expected " << c.status;
      continue;
    }
    if (c.status == 200) {
      EXPECT_EQ(w.body(), content) << c.range;
      EXPECT_EQ(w.sentHeaders().get("Content-Length"), "100") << c.range;
      EXPECT_FALSE(w.sentHeaders().has("Content-Range")) << c.range;
    } else if (c.status == 206) {
      EXPECT_THAT(w.sentHeaders().get("Content-Type"), StartsWith("multipart/byteranges; boundary=")) << c.range;
    }
  }
}

TEST(ServeContent, BodyGoesOutThroughSendFile) {
  tovira::testing::TempDir dir;
  OpenFile file(dir, "data.txt", "0123456789");
  Request r;
  r.method = "GET";
  ResponseRecorder w;
  serveContent(w, r, "data.txt", kModTime, file.file());
  // The body has to go out as one sendFile call rather than through ordinary writes, which would
  // produce the same bytes.
  EXPECT_EQ(w.sendFileCalls(), 1);
  EXPECT_EQ(w.body(), "0123456789");
}

TEST(ServeContent, NoLastModifiedForZeroOrEpochTime) {
  tovira::testing::TempDir dir;
  OpenFile file(dir, "data.txt", "0123456789");
  for (timefmt::TimePoint t : {timefmt::TimePoint{}, timefmt::TimePoint(seconds(0))}) {
    SCOPED_TRACE(t == timefmt::TimePoint{} ? "zero time" : "the epoch");
    Request r;
    r.method = "GET";
    // The epoch is earlier than this date, so a plain comparison would answer 304. The expected
    // 200 shows that a file without a usable time skips the condition too.
    r.headers.set("If-Modified-Since", kModText);
    ResponseRecorder w;
    serveContent(w, r, "data.txt", t, file.file());
    EXPECT_EQ(w.status(), 200);
    EXPECT_FALSE(w.sentHeaders().has("Last-Modified"));
  }
}

TEST(ServeContent, TypeComesFromExtensionThenFromContent) {
  tovira::testing::TempDir dir;
  struct Case {
    std::string name;
    std::string content;
    std::string type;
  };
  // A known extension decides without a look at the content, in either case of letters: poster.JPG
  // holds plain words and is still image/jpeg, and the empty movie.mkv has its type as well. With
  // no extension, or an unknown one, the first bytes decide. The blob is built with an explicit
  // length because it starts with a zero byte, where a C string would end.
  for (const Case& c : std::vector<Case>{
           {"poster.JPG", "not really a jpeg", "image/jpeg"},
           {"page", "<!DOCTYPE html><title>x</title>", "text/html; charset=utf-8"},
           {"blob.unknownext", std::string("\x00\x01\x02\x03", 4), "application/octet-stream"},
           {"notes", "just words", "text/plain; charset=utf-8"},
           {"movie.mkv", "", "video/x-matroska"},
       }) {
    OpenFile file(dir, c.name, c.content);
    Request r;
    r.method = "GET";
    ResponseRecorder w;
    serveContent(w, r, c.name, kModTime, file.file());
    EXPECT_EQ(w.sentHeaders().get("Content-Type"), c.type) << c.name;
    EXPECT_EQ(w.body(), c.content) << "sniffing must not eat the first bytes of " << c.name;
  }
}

TEST(ContentType, ByExtension) {
  struct Case {
    std::string_view extension;
    std::string_view type;
  };
  // Letter case does not matter, as .JPEG shows. An unknown or empty extension gives an empty type
  // rather than a default, so the result can be told apart from a real match.
  for (const Case& c : std::vector<Case>{{".html", "text/html; charset=utf-8"},
                                         {".css", "text/css; charset=utf-8"},
                                         {".js", "text/javascript; charset=utf-8"},
                                         {".mjs", "text/javascript; charset=utf-8"},
                                         {".json", "application/json"},
                                         {".svg", "image/svg+xml"},
                                         {".png", "image/png"},
                                         {".jpg", "image/jpeg"},
                                         {".JPEG", "image/jpeg"},
                                         {".webp", "image/webp"},
                                         {".ico", "image/vnd.microsoft.icon"},
                                         {".txt", "text/plain; charset=utf-8"},
                                         {".wasm", "application/wasm"},
                                         {".woff2", "font/woff2"},
                                         {".mp4", "video/mp4"},
                                         {".webm", "video/webm"},
                                         {".mp3", "audio/mpeg"},
                                         {".vtt", "text/vtt; charset=utf-8"},
                                         {".nope", ""},
                                         {"", ""}}) {
    EXPECT_EQ(mimeTypeByExtension(c.extension), c.type) << c.extension;
  }
}

TEST(ContentType, Sniffing) {
  using namespace std::string_literals;
  struct Case {
    std::string head;
    std::string_view type;
  };
  // The opening box of an MP4 file, whose first four bytes give its length: 0x18 is 24, which is 4
  // + 8 + 4 + 8 here. The literal is split after \x18 because the "f" of "ftyp" would be read as
  // another hex digit. The s suffix applies to the joined literal and keeps the zero bytes.
  std::string mp4 =
      "\x00\x00\x00\x18"
      "ftypisom\x00\x00\x02\x00"
      "isommp41"s;
  // Leading white space is skipped and HTML tags match in either case. A tag name must end where
  // it seems to: "<a href" is HTML, but "<ab" is text. Where no signature fits, a control byte
  // such as \x01 makes the content binary, and otherwise it is text, the empty one included. Rows
  // with zero bytes carry the s suffix so they are not cut short.
  for (const Case& c : std::vector<Case>{
           {"", "text/plain; charset=utf-8"},
           {"  \n<HTML><body>", "text/html; charset=utf-8"},
           {"<!-- comment -->", "text/html; charset=utf-8"},
           {"<a href", "text/html; charset=utf-8"},
           {"<ab", "text/plain; charset=utf-8"},
           {"<?xml version=\"1.0\"?>", "text/xml; charset=utf-8"},
           {"%PDF-1.4", "application/pdf"},
           {"\x89PNG\r\n\x1a\n rest", "image/png"},
           {"\xFF\xD8\xFF\xE0", "image/jpeg"},
           {"GIF89a", "image/gif"},
           {"RIFF\x10\x00\x00\x00WEBPVP8 "s, "image/webp"},
           {"RIFF\x10\x00\x00\x00WAVEfmt "s, "audio/wave"},
           {"ID3\x03", "audio/mpeg"},
           {"OggS\x00\x02"s, "application/ogg"},
           {"\x1A\x45\xDF\xA3\x01", "video/webm"},
           {mp4, "video/mp4"},
           {"PK\x03\x04", "application/zip"},
           {"plain words\n", "text/plain; charset=utf-8"},
           {"\xEF\xBB\xBFwith bom", "text/plain; charset=utf-8"},
           {"abc\x01", "application/octet-stream"},
       }) {
    // PrintToString escapes the bytes that cannot be printed, so a failing row stays readable.
    EXPECT_EQ(sniffContentType(c.head), c.type) << ::testing::PrintToString(c.head);
  }
  // Only the first 512 bytes count.
  EXPECT_EQ(sniffContentType(std::string(512, 'a') + '\x01'), "text/plain; charset=utf-8");
}

// The same rules over a real connection, where sendfile carries the body.
class ServeContentOverHTTP : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fixed seed gives the same bytes in every run. Random content makes a piece sent from a
    // wrong offset show up, which a repeated pattern could hide.
    std::mt19937 random(42);
    // 8 << 20 is 8,388,608, the total that the expected Content-Range texts below spell out.
    big_.resize(8 << 20);
    for (char& c : big_) c = static_cast<char>(random());
    path_ = dir_.write("big.bin", big_);
  }

  // The handler keeps a pointer to the fixture, so the fixture must outlive the server. It does,
  // because the tests create the server as a local variable.
  Handler handler() {
    return [this](ResponseWriter& w, Request& r) {
      // Opened anew for each request and closed when serveContent returns: the descriptor stays
      // with the caller and is needed only during the call.
      int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
      w.header().set("Content-Type", "video/mp4");
      w.header().set("transferMode.dlna.org", "Streaming");
      serveContent(w, r, "big.bin", kModTime, ContentFile{fd, static_cast<std::int64_t>(big_.size())});
      ::close(fd);
    };
  }

  tovira::testing::TempDir dir_;
  std::string big_;
  std::string path_;
};

TEST_F(ServeContentOverHTTP, WholeFileAndRangesArriveIntact) {
  testing::TestServer server(handler());
  // All requests share this connection. A reply longer or shorter than its Content-Length would
  // therefore spoil the reading of the next one.
  testing::RawConnection c(server.port());

  c.send(testing::requestText("GET", "/big"));
  testing::RawResponse whole = c.read();
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.header("Content-Length"), std::to_string(big_.size()));
  EXPECT_FALSE(whole.chunked);
  // Compared with == inside EXPECT_TRUE so that a failure does not print 8 MiB of bytes.
  EXPECT_TRUE(whole.body == big_) << "body differs";
  // The handler set transferMode.dlna.org; on the wire the name has a capital first letter and the
  // rest in lower case.
  EXPECT_THAT(whole.head, HasSubstr("\r\nTransfermode.dlna.org: Streaming\r\n"));

  c.send(testing::requestText("GET", "/big", "Range: bytes=1000000-1999999\r\n"));
  testing::RawResponse part = c.read();
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.header("Content-Range"), "bytes 1000000-1999999/" + std::to_string(big_.size()));
  // Both ends of a range count, so 1000000-1999999 is 1,000,000 bytes.
  EXPECT_TRUE(part.body == big_.substr(1000000, 1000000)) << "range differs";

  // The suffix "-2" stands for the last two bytes, 8388606-8388607, far from the first part, so
  // the reply has two parts.
  c.send(testing::requestText("GET", "/big", "Range: bytes=0-1,-2\r\n"));
  testing::RawResponse multi = c.read();
  EXPECT_EQ(multi.status, 206);
  EXPECT_THAT(multi.header("Content-Type"), StartsWith("multipart/byteranges; boundary="));
  EXPECT_EQ(multi.header("Content-Length"), std::to_string(multi.body.size()));
  // Each part carries the type the handler set, while the reply's own Content-Type is now the
  // multipart one.
  EXPECT_THAT(multi.body, HasSubstr("Content-Range: bytes 0-1/8388608\r\nContent-Type: video/mp4\r\n\r\n" +
                                    big_.substr(0, 2) + "\r\n--"));

  c.send(testing::requestText("HEAD", "/big", "Range: bytes=-4\r\n"));
  // A HEAD reply announces 4 bytes but sends none; waiting for them would hang, hence the
  // different read call.
  testing::RawResponse head = c.read(true);
  EXPECT_EQ(head.status, 206);
  EXPECT_EQ(head.header("Content-Length"), "4");

  c.send(testing::requestText("GET", "/big", "Range: bytes=99999999-\r\n"));
  testing::RawResponse refused = c.read();
  EXPECT_EQ(refused.status, 416);
  EXPECT_EQ(refused.header("Content-Range"), "bytes */8388608");
  EXPECT_EQ(refused.body, "invalid range: failed to overlap\n");
  // An error reply keeps the headers the handler had set, apart from those that describe the
  // file's body.
  EXPECT_EQ(refused.header("Transfermode.dlna.org"), "Streaming");

  c.send(testing::requestText("GET", "/big", "If-Modified-Since: " + kModText + "\r\n"));
  testing::RawResponse notModified = c.read();
  EXPECT_EQ(notModified.status, 304);
  // A 304 has no body, so the type the handler set is removed and no length is sent; Last-Modified
  // stays.
  EXPECT_FALSE(notModified.has("Content-Length"));
  EXPECT_FALSE(notModified.has("Content-Type"));
  EXPECT_EQ(notModified.header("Last-Modified"), kModText);
}

TEST_F(ServeContentOverHTTP, ClientThatLeavesMidBodyEndsTheCopy) {
  // Set after the wrapped handler returns, so it is true only if the copy has ended.
  std::atomic<bool> finished{false};
  testing::TestServer server([&](ResponseWriter& w, Request& r) {
    handler()(w, r);
    finished = true;
  });
  {
    testing::RawConnection c(server.port());
    c.send(testing::requestText("GET", "/big"));
    char some[1024];
    // Waits for the first bytes, so the reply is under way when the block ends and the connection
    // closes with most of the 8 MiB unread.
    ASSERT_GT(::recv(c.fd(), some, sizeof some, 0), 0);
  }
  // The stop has five seconds to succeed. A copy that went on waiting for the departed client
  // would use them up.
  EXPECT_TRUE(server.stop(std::chrono::seconds(5)).ok());
  EXPECT_TRUE(finished);
}

}  // namespace
}  // namespace tovira::http
