/*
 * Pins down the text side of subtitles: SRT turned into WebVTT, timestamps read and written, cues
 * moved back for playback that starts midway, and the headers and FFmpeg arguments that go with
 * it. Parsing and formatting are tested alone first, then through shiftVttContent, which needs
 * both for each cue it moves. Expected texts are compared byte for byte, so line breaks and blank
 * lines are part of the contract.
 */
#include "streaming/subtitles.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "http/headers.h"

namespace tovira::streaming {
namespace {

TEST(SrtToVtt, ConvertsBomCrLfAndCommaTimes) {
  const std::string srt =
      "\xEF\xBB\xBF"
      "1\r\n00:00:01,500 --> 00:00:03,000\r\nOlá\r\n\r\n2\r\n00:01:02,003 --> 00:01:04,000\r\nFim\r\n";
  // The byte order mark goes, CR LF becomes LF, and the commas in the times become full stops. The
  // commas matter because WebVTT separates milliseconds with a full stop.
  EXPECT_EQ(srtToVtt(srt),
            "WEBVTT\n\n1\n00:00:01.500 --> 00:00:03.000\nOlá\n\n2\n00:01:02.003 --> 00:01:04.000\nFim\n");
}

TEST(SrtToVtt, HandlesMarksLoneCrAndExistingHeader) {
  struct Case {
    std::string in;
    std::string out;
  };
  // Without a header in the input, the result is "WEBVTT", a blank line, the trimmed text and one
  // line break. That is why the empty input ends in three line breaks: two from the header and one
  // from the end.
  const std::vector<Case> cases = {
      // Two marks (a file saved twice with one) both go.
      {"\xEF\xBB\xBF\xEF\xBB\xBF"
       "1\n00:00:01,000 --> 00:00:02,000\nA\n",
       "WEBVTT\n\n1\n00:00:01.000 --> 00:00:02.000\nA\n"},
      // Old Mac line ends, and surrounding blank lines trimmed.
      {"\n\n1\r00:00:01,000 --> 00:00:02,000\rA\r\r\r", "WEBVTT\n\n1\n00:00:01.000 --> 00:00:02.000\nA\n"},
      // Already WebVTT: the blanks before the header go (browsers read the
      // file only when WEBVTT comes first); the rest untrimmed, only the times touched.
      {"  WEBVTT\n\n00:00:01,000 --> 00:00:02,000\nA\n\n\n", "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\nA\n\n\n"},
      {"\xC2\x85\n WEBVTT\n\nA\n", "WEBVTT\n\nA\n"},
      // Only HH:MM:SS,mmm is rewritten, wherever it stands; shorter times are left alone.
      {"1\n01:02,500 --> 01:03,000\n12:34:56,789 in the text\n",
       "WEBVTT\n\n1\n01:02,500 --> 01:03,000\n12:34:56.789 in the text\n"},
      {"", "WEBVTT\n\n\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(srtToVtt(c.in), c.out) << c.in;
}

TEST(ParseVttTimestamp, ReadsTwoAndThreeFields) {
  struct Case {
    std::string in;
    double seconds;
  };
  // Two fields are minutes and seconds, three start with hours. A comma works like a full stop, so
  // "01:07,250" is 60 + 7.25 = 67.25, and hours may have more than two digits: 100 * 3600 =
  // 360000.
  const std::vector<Case> cases = {
      {"00:00:01.500", 1.5},     {"01:05.000", 65},         {"01:07,250", 67.25},
      {"1:00:00.001", 3600.001}, {"100:00:00.000", 360000}, {"00:00:09", 9},
  };
  for (const Case& c : cases) {
    auto parsed = parseVttTimestamp(c.in);
    ASSERT_TRUE(parsed.ok()) << c.in;
    EXPECT_DOUBLE_EQ(*parsed, c.seconds) << c.in;
  }
}

TEST(ParseVttTimestamp, RejectsOtherShapes) {
  // "1.5" has one field and "1:2:3:4" has four; the last three have the right number of fields but
  // one that is not a number.
  for (const std::string in : {"1.5", "1:2:3:4", "", "aa:00.000", "00:bb.000", "00:00:cc"}) {
    EXPECT_FALSE(parseVttTimestamp(in).ok()) << in;
  }
  EXPECT_EQ(parseVttTimestamp("12.5").error().message, "formato de tempo inválido: 12.5");
}

TEST(FormatVttTimestamp, RoundsToMillisecondsAndClampsNegatives) {
  struct Case {
    double in;
    std::string out;
  };
  // Rounding has to come before the split into fields: 59.9996 rounds to 60.000 and must carry
  // into the minutes, giving 00:01:00.000 and not 00:00:60.000. Hours grow past two digits instead
  // of wrapping.
  const std::vector<Case> cases = {
      {3661.0005, "01:01:01.001"}, {-2, "00:00:00.000"},      {360000, "100:00:00.000"}, {0, "00:00:00.000"},
      {2.5, "00:00:02.500"},       {59.9996, "00:01:00.000"}, {0.0004, "00:00:00.000"},  {3599.999, "00:59:59.999"},
  };
  for (const Case& c : cases) EXPECT_EQ(formatVttTimestamp(c.in), c.out) << c.in;
}

TEST(ShiftVttContent, MovesCuesBackAndDropsEndedOnes) {
  const std::string vtt =
      "WEBVTT\n\n"
      "1\n00:00:05.000 --> 00:00:08.000\nEnded before\n\n"
      "2\n00:00:07.000 --> 00:00:10.000\nEnds exactly at the offset\n\n"
      "3\n00:00:09.000 --> 00:00:12.500\nUnder way\n\n"
      "4\n00:01:10.000 --> 00:01:12.000 align:start\nLater\n";
  // With an offset of 10, cue 1 ends at 8 and cue 2 at exactly 10, so both go. Cue 3 would start
  // at -1 and is clamped to 0, while its end moves from 12.5 to 2.5. The cues that stay keep their
  // identifiers and any settings after the end time.
  EXPECT_EQ(shiftVttContent(vtt, 10),
            "WEBVTT\n\n"
            "3\n00:00:00.000 --> 00:00:02.500\nUnder way\n\n"
            "4\n00:01:00.000 --> 00:01:02.000 align:start\nLater\n");
}

TEST(ShiftVttContent, AddsHoursAndReadsCommas) {
  // 01:05 is 65 seconds and becomes 60; 67.25 becomes 62.25. Both are written back with hours and
  // a full stop, whatever form they came in.
  EXPECT_EQ(shiftVttContent("WEBVTT\n\n01:05.000 --> 01:07,250\nA\n", 5),
            "WEBVTT\n\n00:01:00.000 --> 00:01:02.250\nA\n");
}

TEST(ShiftVttContent, KeepsBlocksWithoutTimingsAndCollapsesBlankBlocks) {
  const std::string vtt =
      "WEBVTT\r\n\r\nNOTE about the file\r\n\r\n\r\n\r\n"
      "STYLE\n::cue { color: red }\n\n  \n\n"
      "00:00:20.000 --> 00:00:21.000\nA\n\n\n\n";
  // Blocks without a timing line stay even though they cannot be shifted, since NOTE and STYLE
  // blocks apply to the file as a whole. The block that holds only blanks is dropped, and CR LF
  // comes out as LF.
  EXPECT_EQ(shiftVttContent(vtt, 10),
            "WEBVTT\n\nNOTE about the file\n\nSTYLE\n::cue { color: red }\n\n"
            "00:00:10.000 --> 00:00:11.000\nA\n");
}

TEST(ShiftVttContent, CollapsesOddRunsOfBlankLinesAndEndsWithOneBreak) {
  // An odd number of line breaks leaves one over after splitting at blank lines; it must not end
  // up in front of the next cue.
  EXPECT_EQ(
      shiftVttContent("WEBVTT\n\n\n00:00:20.000 --> 00:00:21.000\nA\n\n\n\n\n00:00:30.000 --> 00:00:31.000\nB\n", 10),
      "WEBVTT\n\n00:00:10.000 --> 00:00:11.000\nA\n\n00:00:20.000 --> 00:00:21.000\nB\n");
  // When the only cue has ended, the header remains with a single line break.
  EXPECT_EQ(shiftVttContent("WEBVTT\n\n00:00:05.000 --> 00:00:06.000\nA\n", 10), "WEBVTT\n");
}

TEST(ShiftVttContent, TimingLineFoundAfterIdentifierAndTrimmed) {
  // The first matching line counts, with its surrounding blanks trimmed.
  EXPECT_EQ(shiftVttContent("cue-7\n  00:00:30.000 -->   00:00:31.000 line:0  \ntext\n", 10),
            "cue-7\n00:00:20.000 --> 00:00:21.000 line:0\ntext\n");
}

TEST(ShiftVttContent, NonPositiveOffsetReturnsTextUnchanged) {
  const std::string vtt = "WEBVTT\r\n\r\n00:00:01.000 --> 00:00:02.000\r\nA\r\n\r\n\r\n";
  // The CR LF and the trailing blank lines survive, which shows that the text skips the
  // normalising a real shift does. A negative offset does not push cues later either.
  EXPECT_EQ(shiftVttContent(vtt, 0), vtt);
  EXPECT_EQ(shiftVttContent(vtt, -3), vtt);
}

TEST(ExternalSubtitleText, ConvertsOnlySrtAndAddsMissingHeader) {
  struct Case {
    std::string path;
    std::string bytes;
    std::string out;
  };
  // The extension picks the treatment, in either letter case. Only SRT gets its times rewritten;
  // the comma in the .ass text stays, although a header is still put in front.
  const std::vector<Case> cases = {
      {"/m/Filme.SRT", "1\n00:00:01,000 --> 00:00:02,000\nA\n", "WEBVTT\n\n1\n00:00:01.000 --> 00:00:02.000\nA\n"},
      // A VTT file with its header comes back byte for byte.
      {"/m/Filme.vtt", "WEBVTT\r\n\r\n00:00:01.000 --> 00:00:02.000\r\nA\r\n",
       "WEBVTT\r\n\r\n00:00:01.000 --> 00:00:02.000\r\nA\r\n"},
      {"/m/Filme.vtt", "\xEF\xBB\xBFWEBVTT\n\nA\n", "WEBVTT\n\nA\n"},
      // Blanks before the header (a next-line character here) go: browsers want WEBVTT first.
      {"/m/Filme.vtt", "\xC2\x85 \r\nWEBVTT\r\n\r\nA\r\n", "WEBVTT\r\n\r\nA\r\n"},
      // Without a header: one is put in front of the untrimmed text.
      {"/m/Filme.vtt", "\n00:00:01.000 --> 00:00:02.000\nA\n", "WEBVTT\n\n\n00:00:01.000 --> 00:00:02.000\nA\n"},
      // Other formats pass through, times untouched.
      {"/m/Filme.ass", "[Script Info]\n00:00:01,000\n", "WEBVTT\n\n[Script Info]\n00:00:01,000\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(externalSubtitleText(c.path, c.bytes), c.out) << c.path << c.bytes;
}

TEST(SubtitleStartOffset, OnlyPositiveNumbersShift) {
  struct Case {
    std::string in;
    double offset;
    std::string cacheControl;
  };
  // Text that is not a finite positive number counts as no offset. Unshifted text may be cached
  // for an hour, while shifted text is marked no-cache.
  const std::vector<Case> cases = {
      {"", 0, "public, max-age=3600"},    {"0", 0, "public, max-age=3600"},   {"-3", 0, "public, max-age=3600"},
      {"abc", 0, "public, max-age=3600"}, {"inf", 0, "public, max-age=3600"}, {"0.5", 0.5, "no-cache"},
      {"12.5", 12.5, "no-cache"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("start=" + c.in);
    const double offset = subtitleStartOffset(c.in);
    EXPECT_DOUBLE_EQ(offset, c.offset);
    http::Headers h;
    // The headers take the parsed offset and not the query text, so "abc" is cached just like a
    // missing start.
    setSubtitleHeaders(h, offset);
    EXPECT_EQ(h.get("Cache-Control"), c.cacheControl);
    EXPECT_EQ(h.get("Content-Type"), "text/vtt; charset=utf-8");
    EXPECT_EQ(h.get("Access-Control-Allow-Origin"), "*");
  }
}

TEST(EmbeddedSubtitleArgs, SeeksOnlyWithAnOffsetAndDefaultsTheStream) {
  // "abc" is no stream number, so the first subtitle stream is used. The "file:" prefix keeps
  // FFmpeg from reading a colon in the path as a protocol.
  EXPECT_EQ(embeddedSubtitleArgs("/m/a.mkv", "abc", 0),
            (std::vector<std::string>{"-hide_banner", "-loglevel", "error", "-i", "file:/m/a.mkv", "-map", "0:s:0",
                                      "-c:s", "webvtt", "-f", "webvtt", "pipe:1"}));
  // "-ss" stands before "-i", which makes FFmpeg seek in the input rather than decode and discard
  // up to the offset.
  EXPECT_EQ(embeddedSubtitleArgs("/m/a.mkv", "2", 12.5),
            (std::vector<std::string>{"-hide_banner", "-loglevel", "error", "-ss", "12.500", "-i", "file:/m/a.mkv",
                                      "-map", "0:s:2", "-c:s", "webvtt", "-f", "webvtt", "pipe:1"}));
  // Index 6 is the value after "-map" in the list without a seek; with one it would sit two places
  // further on.
  EXPECT_EQ(embeddedSubtitleArgs("/m/a.mkv", "", 0)[6], "0:s:0");
}

}  // namespace
}  // namespace tovira::streaming
