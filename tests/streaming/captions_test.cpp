/*
 * Runs the caption server and the transcoder's subtitle burning against real media over a local
 * HTTP server. The fixture builds a temporary library of two items, then starts a server that
 * sends caption paths to `Captions` and other paths to the transcode handler. Tests fetch a URL
 * and check either the reply text or a decoded frame, comparing grey pixels with and without a
 * subtitle. Library, streamer and captions share the same scanner, so it must be built first. The
 * last test needs no media: it checks the filter string alone.
 */
#include "streaming/captions.h"

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/stream.h"
#include "http/client.h"
#include "stream_fixture.h"
#include "support/temp_dir.h"

namespace tovira::streaming {
namespace {

using testdata::completeItem;

constexpr const char* kItemID = "00000000000000c1";
constexpr const char* kOtherID = "00000000000000c2";

// Writes each byte as two lower-case digits, high half first: "/m" becomes "2f6d". The loop
// variable is unsigned because a UTF-8 byte above 0x7f in a signed char would shift to a negative
// index.
std::string hexOf(std::string_view text) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : text) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

// Describes a subtitle file beside the video. The path itself is stored only as hexadecimal in the
// URL's `file` parameter, and `Index` is -1 because no stream inside the video is meant. Number 1
// of the first item gets the ID "00000000000000c1_sub_1", the form the request paths below rely
// on.
models::SubtitleTrack externalTrack(const std::string& itemID, int number, const std::string& path,
                                    const std::string& format) {
  models::SubtitleTrack track;
  track.ID = itemID + "_sub_" + std::to_string(number);
  track.Index = -1;
  track.URL = "http://127.0.0.1:8080/stream/subtitles/" + itemID + "?file=" + hexOf(path);
  track.Format = format;
  return track;
}

// Describes a subtitle stream inside the video. `index` counts subtitle streams from 0, not all
// streams of the file: the clip also has video and audio, yet 0 and 1 select its two subtitles.
models::SubtitleTrack embeddedTrack(const std::string& itemID, int index) {
  models::SubtitleTrack track;
  track.ID = itemID + "_sub_emb_" + std::to_string(index);
  track.Index = index;
  track.URL = "http://127.0.0.1:8080/stream/subtitles/embedded/" + itemID + "?index=" + std::to_string(index);
  track.Format = "vtt";
  track.Embedded = true;
  return track;
}

// A name with every character FFmpeg's filter syntax treats specially.
constexpr const char* kAwkwardFolder = "Legendas [it's: a, b; c\\d]";
constexpr const char* kAwkwardName = "Filme 'x': [1], (2); a\\b.srt";
constexpr const char* kCueText = "LEGENDA GRAVADA";

// A library folder holding: a black clip with an external SRT of an awkward
// name and a VTT and an ASS beside it; the fixture's clip with two embedded
// SRT streams; and a subtitle outside the library.
class CaptionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TOVIRA_REQUIRE_MEDIA(testdata::media());
    library_dir_ = dir_.mkdir("lib");
    const std::string awkward = dir_.mkdir(std::string("lib/") + kAwkwardFolder);
    black_ = library_dir_ + "/black.mp4";
    std::string failure;
    // A fatal failure here keeps the test body from running. At 10 frames a second, `-g 10` puts a
    // keyframe at least once a second over the 4-second clip.
    ASSERT_TRUE(testdata::runFfmpeg({"-f", "lavfi", "-i", "color=black:size=320x240:rate=10:duration=4", "-c:v",
                                     "libx264", "-preset", "ultrafast", "-g", "10", black_},
                                    failure))
        << failure;
    srt_ = awkward + "/" + kAwkwardName;
    // The cue covers the whole 4 seconds, so a frame taken anywhere in the clip should show the
    // text. The CRLF line ends let the pass-through test notice a rewritten file.
    srtText_ = std::string("1\r\n00:00:00,000 --> 00:00:04,000\r\n") + kCueText + "\r\n";
    // `write` takes a path relative to the temporary folder, so the folder's own path and the
    // slash after it are cut off.
    dir_.write(srt_.substr(dir_.path().size() + 1), srtText_);
    vtt_ = dir_.write("lib/black.vtt", "WEBVTT\n\n00:01.000 --> 00:02.500\nOlá <b>mundo</b>\n");
    ass_ = dir_.write("lib/black.ass",
                      "[Script Info]\nScriptType: v4.00+\n\n[V4+ Styles]\nFormat: Name, Fontname, Fontsize, "
                      "PrimaryColour, Bold, Italic, Alignment\nStyle: Default,Arial,20,&H00FFFFFF,0,0,2\n\n[Events]\n"
                      "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"
                      "Dialogue: 0,0:00:01.00,0:00:03.00,Default,,0,0,0,,Texto ASS\n");
    outside_ = dir_.write("outside.srt", "1\n00:00:00,000 --> 00:00:01,000\nfora\n");
    const std::string clip = library_dir_ + "/clip.mkv";
    std::filesystem::copy_file(testdata::media().clip, clip);

    models::MediaItem black = completeItem(kItemID, black_, 4);
    black.MimeType = "video/mp4";
    // Track 4 is listed on the item like the others although its file lies outside the library
    // folder. Refusing it therefore has to come from the location of the file, not from an unknown
    // ID.
    black.Subtitles = {externalTrack(kItemID, 1, srt_, "srt"), externalTrack(kItemID, 2, vtt_, "vtt"),
                       externalTrack(kItemID, 3, ass_, "ass"), externalTrack(kItemID, 4, outside_, "srt")};
    models::MediaItem other = completeItem(kOtherID, clip, 10);
    other.Subtitles = {embeddedTrack(kOtherID, 0), embeddedTrack(kOtherID, 1)};
    library_ = testdata::libraryWith({black, other}, {library_dir_});
    streamer_ = std::make_unique<Streamer>(*library_);
    cache_ = dir_.file("cache/captions");
    captions_ = std::make_unique<Captions>(*library_, defaultFFmpegLocator(), cache_);
    // The captions handler gets only what follows its prefix, such as
    // "00000000000000c1/00000000000000c1_sub_1.srt". The lambda reads the fixture's members when a
    // request arrives, so they must outlive the server.
    server_ = std::make_unique<testdata::LocalServer>([this](http::ResponseWriter& w, http::Request& r) {
      if (r.path.starts_with("/stream/captions/")) {
        captions_->Serve(w, r, r.path.substr(std::string_view("/stream/captions/").size()));
      } else {
        api::handleTranscodeStream(*streamer_, w, r);
      }
    });
  }
  // Runs before the fixture's members are destroyed, so FFmpeg children still running at the end
  // of a test are killed while the server and streamer exist.
  void TearDown() override {
    for (pid_t pid : testdata::childProcesses("ffmpeg")) ::kill(pid, SIGKILL);
  }

  // A failed fetch is recorded as a non-fatal failure and yields an empty response, so the caller
  // goes on and its own checks run on that. The long timeout leaves room for a whole transcode to
  // be read into the body.
  http::ClientResponse get(const std::string& target) {
    http::ClientRequest request;
    request.url = server_->url(target);
    request.timeout = std::chrono::seconds(120);
    auto response = http::fetch(request);
    EXPECT_TRUE(response.ok()) << (response.ok() ? "" : response.error().message);
    return response.ok() ? *response : http::ClientResponse{};
  }

  // One grey frame (320x240) at `second` of an MP4 made by the transcode.
  std::string frameAt(const std::string& mp4, double second) {
    const std::string input = dir_.write("frame-input.mp4", mp4);
    const std::string raw = dir_.file("frame.gray");
    std::string failure;
    EXPECT_TRUE(testdata::runFfmpeg(
        {"-ss", std::to_string(second), "-i", input, "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "gray", raw},
        failure))
        << failure;
    return testing::readFile(raw);
  }

  // Declaration order matters: members are destroyed in reverse, so the server goes first, then
  // the objects its handler uses, then the library they refer to, and the folder last.
  testing::TempDir dir_;
  std::string library_dir_, black_, srt_, srtText_, vtt_, ass_, outside_, cache_;
  std::unique_ptr<media::Scanner> library_;
  std::unique_ptr<Streamer> streamer_;
  std::unique_ptr<Captions> captions_;
  std::unique_ptr<testdata::LocalServer> server_;
};

std::string captionPath(const std::string& item, const std::string& subtitle) {
  return "/stream/captions/" + item + "/" + subtitle + ".srt";
}

TEST_F(CaptionsTest, AnExternalSrtIsServedAsItIs) {
  http::ClientResponse reply = get(captionPath(kItemID, std::string(kItemID) + "_sub_1"));
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, srtText_);
  EXPECT_EQ(reply.headers.get("Content-Type"), "text/srt; charset=utf-8");
}

TEST_F(CaptionsTest, OtherKindsAreConvertedOnceAndCached) {
  struct Case {
    std::string item, subtitle, expected;
  };
  const std::vector<Case> cases = {
      {kItemID, std::string(kItemID) + "_sub_2", "00:00:01,000 --> 00:00:02,500\nOlá"},
      {kItemID, std::string(kItemID) + "_sub_3", "00:00:01,000 --> 00:00:03,000\n<font size=\"20\">Texto ASS"},
      // Matroska starts its streams a few milliseconds late.
      {kOtherID, std::string(kOtherID) + "_sub_emb_0", "\nLast\n"},
      {kOtherID, std::string(kOtherID) + "_sub_emb_1", "\nTerceiro\n"},
  };
  for (const Case& c : cases) {
    http::ClientResponse reply = get(captionPath(c.item, c.subtitle));
    EXPECT_EQ(reply.status, 200) << c.subtitle << ": " << reply.body;
    EXPECT_NE(reply.body.find(c.expected), std::string::npos) << c.subtitle << ":\n" << reply.body;
    std::string cached;
    for (const auto& entry : std::filesystem::directory_iterator(cache_)) {
      const std::string name = entry.path().filename().string();
      // The underscore after the subtitle ID keeps "_sub_1" from matching a file of "_sub_10".
      // What stands between it and the extension is left open.
      if (name.starts_with(c.item + "_" + c.subtitle + "_") && name.ends_with(".srt")) cached = entry.path().string();
    }
    ASSERT_NE(cached, "") << "nothing cached for " << c.subtitle;
    EXPECT_EQ(testing::readFile(cached), reply.body);
    // Served again from the cache: a changed cache file shows.
    std::ofstream(cached, std::ios::trunc) << "1\n00:00:00,000 --> 00:00:01,000\ncached\n";
    EXPECT_NE(get(captionPath(c.item, c.subtitle)).body.find("cached"), std::string::npos) << c.subtitle;
  }
}

TEST_F(CaptionsTest, UnknownSubtitlesAnotherItemsAndFilesOutsideTheLibraryAreNotFound) {
  // The fourth path names an existing subtitle but ends in ".vtt", and the fifth names no subtitle
  // at all. Each gets the same reply, so a client can't tell the reasons apart.
  const std::vector<std::string> targets = {
      captionPath(kItemID, "nope"),
      captionPath(kItemID, std::string(kOtherID) + "_sub_emb_0"),  // another item's
      captionPath(kItemID, std::string(kItemID) + "_sub_4"),       // outside the library
      "/stream/captions/" + std::string(kItemID) + "/" + kItemID + "_sub_1.vtt",
      "/stream/captions/" + std::string(kItemID),
  };
  for (const std::string& target : targets) {
    http::ClientResponse reply = get(target);
    EXPECT_EQ(reply.status, 404) << target;
    EXPECT_EQ(reply.body, "Legenda não encontrada para esta mídia\n") << target;
  }
  EXPECT_EQ(get(captionPath("ffffffffffffffff", "x")).status, 404);
}

// How many of two grey frames' pixels differ clearly.
int differingPixels(const std::string& a, const std::string& b) {
  int count = 0;
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    if (std::abs(static_cast<int>(static_cast<unsigned char>(a[i])) - static_cast<unsigned char>(b[i])) > 64) ++count;
  }
  return count;
}

TEST_F(CaptionsTest, BurningDrawsTheSubtitleIntoThePictureWhateverItsFileIsCalled) {
  const std::string plain = frameAt(get(std::string("/stream/transcode/") + kItemID).body, 2);
  ASSERT_EQ(plain.size(), 320u * 240u);
  const http::ClientResponse burned =
      get(std::string("/stream/transcode/") + kItemID + "?subtitle=" + kItemID + "_sub_1");
  ASSERT_EQ(burned.status, 200);
  const std::string frame = frameAt(burned.body, 2);
  ASSERT_EQ(frame.size(), plain.size());
  EXPECT_GT(differingPixels(plain, frame), 200) << "no subtitle drawn";
  // The text sits at the bottom of the picture; the top stays black.
  EXPECT_EQ(differingPixels(plain.substr(0, 320 * 100), frame.substr(0, 320 * 100)), 0);

  // A seeking transcode draws the subtitle of the moment it starts at.
  const std::string seeked =
      frameAt(get(std::string("/stream/transcode/") + kItemID + "?start=1&subtitle=" + kItemID + "_sub_1").body, 1);
  EXPECT_GT(differingPixels(plain, seeked), 200);
}

TEST_F(CaptionsTest, BurningAnEmbeddedStreamUsesItsIndex) {
  // Stream 1 has its one cue at 3-4 s, stream 0 none then.
  const std::string base = std::string("/stream/transcode/") + kOtherID;
  const std::string plain = frameAt(get(base).body, 3.5);
  // 3.5 s lies inside the cue of stream 1 and outside those of stream 0. A wrong index would swap
  // the two results below.
  const std::string second = frameAt(get(base + "?subtitle=" + kOtherID + "_sub_emb_1").body, 3.5);
  const std::string first = frameAt(get(base + "?subtitle=" + kOtherID + "_sub_emb_0").body, 3.5);
  // The clip is small (160x120), and so is the text.
  EXPECT_GT(differingPixels(plain, second), 30);
  EXPECT_LT(differingPixels(plain, first), 5);
}

// The subtitle exists, but on the other item. The request is refused instead of being transcoded
// without a subtitle.
TEST_F(CaptionsTest, BurningAnUnknownSubtitleIsNotFound) {
  http::ClientResponse reply =
      get(std::string("/stream/transcode/") + kItemID + "?subtitle=" + kOtherID + "_sub_emb_0");
  EXPECT_EQ(reply.status, 404);
  EXPECT_EQ(reply.body, "Legenda não encontrada para esta mídia\n");
}

TEST(BurnSubtitleFilterTest, EscapesBothLevelsOfTheFilterSyntax) {
  // Escaping is done twice, for the option value and then for the filter graph. A quote becomes \'
  // and then \\\', and a colon becomes \: and then \\: since only the first level treats it
  // specially. Brackets, commas and semicolons matter to the second level alone and get one
  // backslash. The index -1 leaves out `si`.
  SubtitleSource source{"/m/a'b:c[d],e;f\\g.srt", -1, "srt"};
  EXPECT_EQ(burnSubtitleFilter(source, ""), R"(subtitles=filename=/m/a\\\'b\\:c\[d\]\,e\;f\\\\g.srt)");
  source.streamIndex = 2;
  // With an offset, the first `setpts` moves frames to source time, so the frame at 0 counts as
  // 12.5 s and a cue at 13 s is drawn 0.5 s into the output. The last one brings the times back to
  // zero.
  EXPECT_EQ(burnSubtitleFilter(source, "12.500"),
            R"(setpts=PTS+12.500/TB,subtitles=filename=/m/a\\\'b\\:c\[d\]\,e\;f\\\\g.srt:si=2,setpts=PTS-STARTPTS)");
}

}  // namespace
}  // namespace tovira::streaming
