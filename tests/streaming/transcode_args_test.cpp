/*
 * Fixes the exact FFmpeg command line of a transcode, along with the helpers that read its query
 * numbers and print it for the console. Expected lists are not written out again for each case:
 * they are derived from kGolden by replacing one value, inserting a seek or cutting out the video
 * part. A deliberate change to the arguments therefore starts in kGolden, and the other cases
 * follow. The last tests check quoting and number parsing on their own.
 */
#include "streaming/streamer.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "streaming/query_numbers.h"
#include "streaming/quote.h"

namespace tovira::streaming {
namespace {

// The whole list for an H.264 source without a seek or an audio choice.
// clang-format off
const std::vector<std::string> kGolden = {
    "-hide_banner", "-loglevel", "warning",
    "-i", "file:/m/Filme.mkv", "-map", "0:V:0?", "-map", "0:a:0?",
    "-c:v", "libx264", "-preset", "veryfast", "-tune", "zerolatency", "-crf", "20",
    "-profile:v", "high", "-level", "4.1", "-pix_fmt", "yuv420p",
    "-force_key_frames", "expr:gte(t,n_forced*1)",
    "-c:a", "aac", "-b:a", "256k", "-ac", "2", "-af", "aresample=async=1:first_pts=0",
    "-avoid_negative_ts", "make_zero", "-movflags", "frag_keyframe+empty_moov+default_base_moof",
    "-f", "mp4", "pipe:1"};
// clang-format on

// `args` with the value after the `nth` (from 1) occurrence of `flag` replaced.
std::vector<std::string> withValue(std::vector<std::string> args, std::string_view flag, int nth,
                                   const std::string& value) {
  // The bound leaves out the last element, so there is always a value after a match. The counter
  // drops only on a match, because && skips the decrement otherwise: with "-map" and 2, the audio
  // map is replaced and the video map is left alone.
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == flag && --nth == 0) {
      args[i + 1] = value;
      return args;
    }
  }
  // Returning the list unchanged without a failure could let a comparison pass although nothing
  // was replaced.
  ADD_FAILURE() << "no " << flag;
  return args;
}

// `args` with `seek` put just before "-i".
std::vector<std::string> withSeek(std::vector<std::string> args, const std::vector<std::string>& seek) {
  // An empty seek inserts nothing, so the cases that expect no seek use the same call.
  args.insert(std::find(args.begin(), args.end(), "-i"), seek.begin(), seek.end());
  return args;
}

// The video-encoder part of `args`: from "-c:v" to "-c:a".
std::vector<std::string> videoPart(const std::vector<std::string>& args) {
  // The range is half open: "-c:v" is included and "-c:a" is not.
  return {std::find(args.begin(), args.end(), "-c:v"), std::find(args.begin(), args.end(), "-c:a")};
}

TEST(TranscodeArgs, GoldenListForAnH264SourceWithoutSeekOrAudioChoice) {
  EXPECT_EQ(transcodeArgs("/m/Filme.mkv", "h264", "", ""), kGolden);
}

TEST(TranscodeArgs, StartOffsetSeeksOnlyWhenItRoundsAboveZero) {
  struct Case {
    std::string start;
    std::vector<std::string> seek;
  };
  // The decision is made on the value rounded to milliseconds: 0.0004 becomes 0.000 and gives no
  // seek, while 0.0005 becomes 0.001 and does. "5abc" is refused whole, not read as 5.
  const std::vector<Case> cases = {
      {"", {}},
      {"0", {}},
      {"0.0", {}},
      {"0.0004", {}},
      {"-5", {}},
      {"abc", {}},
      {"5abc", {}},
      {"inf", {}},
      {"NaN", {}},
      {"90", {"-ss", "90.000", "-accurate_seek"}},
      {"12.3456", {"-ss", "12.346", "-accurate_seek"}},
      {"0.0005", {"-ss", "0.001", "-accurate_seek"}},
      {"+7.5", {"-ss", "7.500", "-accurate_seek"}},
      {"1e2", {"-ss", "100.000", "-accurate_seek"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(transcodeArgs("/m/Filme.mkv", "h264", c.start, ""), withSeek(kGolden, c.seek)) << "start=" << c.start;
  }
}

TEST(TranscodeArgs, AudioChoiceIsAnIntegerTextUsedUnchanged) {
  struct Case {
    std::string audio;
    std::string map;
  };
  // A valid integer is passed on as typed, so the sign in "+1" and the zeros in "007" survive. The
  // twenty-digit number does not fit in 64 bits and falls back to the first track.
  const std::vector<Case> cases = {
      {"", "0:a:0?"},    {"x", "0:a:0?"},   {"1.5", "0:a:0?"},   {"2", "0:a:2?"},
      {"+1", "0:a:+1?"}, {"-1", "0:a:-1?"}, {"007", "0:a:007?"}, {"99999999999999999999", "0:a:0?"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(transcodeArgs("/m/Filme.mkv", "h264", "", c.audio), withValue(kGolden, "-map", 2, c.map))
        << "audio=" << c.audio;
  }
}

TEST(TranscodeVideoArgs, PresetFollowsTheSourceCodec) {
  struct Case {
    std::string codec;
    std::string preset;
    std::string crf;
  };
  // The codec name is compared whole and without regard to case: "H264" and "AVC" count as H.264,
  // but "h2640" does not.
  const std::vector<Case> cases = {
      {"h264", "veryfast", "20"}, {"H264", "veryfast", "20"}, {"AVC", "veryfast", "20"}, {"hevc", "fast", "22"},
      {"mpeg4", "fast", "22"},    {"", "fast", "22"},         {"h2640", "fast", "22"},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> expected =
        withValue(withValue(videoPart(kGolden), "-preset", 1, c.preset), "-crf", 1, c.crf);
    EXPECT_EQ(transcodeVideoArgs(c.codec), expected) << "codec=" << c.codec;
    // The full list must carry the same video part, so the two functions cannot drift apart.
    EXPECT_EQ(videoPart(transcodeArgs("/m/Filme.mkv", c.codec, "", "")), expected) << "codec=" << c.codec;
  }
}

TEST(ConsoleLine, ArgumentListAndQuotedCodec) {
  // The argument with a blank is not quoted, so this text is for reading and cannot be split back
  // into arguments.
  EXPECT_EQ(argumentListText({"-i", "/m/Meu Filme.mkv", "pipe:1"}), "[-i /m/Meu Filme.mkv pipe:1]");
  EXPECT_EQ(argumentListText({}), "[]");
  struct Case {
    std::string in;
    std::string out;
  };
  // A lone 0xFF is not valid UTF-8 and is shown as a byte, while the no-break space and the line
  // separator are valid but invisible and appear as code points. Ordinary accented letters stay as
  // they are.
  const std::vector<Case> cases = {
      {"h264", "\"h264\""},
      {"", "\"\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\n\t\x01\x7f", "\"\\n\\t\\x01\\x7f\""},
      {"ção", "\"ção\""},
      {"\xff", "\"\\xff\""},
      {"a\u00a0b\u2028", "\"a\\u00a0b\\u2028\""},
  };
  for (const Case& c : cases) EXPECT_EQ(quotedText(c.in), c.out) << c.in;
}

TEST(QueryNumbers, DecimalAndIntegerForms) {
  EXPECT_EQ(parseDecimal("12.5"), 12.5);
  EXPECT_EQ(parseDecimal(".5"), 0.5);
  EXPECT_EQ(parseDecimal("5."), 5.0);
  // Zero and negative zero compare equal, so this does not check the sign.
  EXPECT_EQ(parseDecimal("-0"), -0.0);
  EXPECT_EQ(parseDecimal("1e-400"), 0.0);  // underflow reads as zero
  // 1e400 is refused because it overflows, unlike the underflow above.
  for (const std::string bad : {"", " 1", "1 ", ".", "e5", "1e", "0x10", "1_000", "1e400", "infinity", "--1"}) {
    EXPECT_FALSE(parseDecimal(bad).has_value()) << bad;
  }
  // The last value is the largest signed 64-bit integer; one more is refused below.
  for (const std::string good : {"0", "-0", "+3", "-12", "9223372036854775807"}) {
    EXPECT_TRUE(isDecimalInteger(good)) << good;
  }
  for (const std::string bad : {"", "+", "-", "+-1", "1.0", " 1", "9223372036854775808", "0x1"}) {
    EXPECT_FALSE(isDecimalInteger(bad)) << bad;
  }
}

}  // namespace
}  // namespace tovira::streaming
