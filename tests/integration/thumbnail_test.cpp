// The artwork of the running server: the warm-up after the first scan and
// after a rescan, and the thumbnail endpoint, with frames cut by the real
// FFmpeg from videos made here.
#include <sys/stat.h>
#include <sys/time.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/text.h"
#include "http/client.h"
#include "platform/child_process.h"
#include "support/server_process.h"
#include "support/temp_dir.h"

namespace tovira {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using testing::ServerProcess;
using testing::TempDir;

// Runs FFmpeg or FFprobe from PATH; its standard output, or nothing when it failed.
std::optional<std::string> runTool(std::vector<std::string> argv) {
  // An empty result from the lookup means the tool is not on PATH, and the function then returns
  // before any process is started.
  argv[0] = platform::findOnPath(argv[0]);
  if (argv[0].empty()) return std::nullopt;
  // Standard output is kept because callers read text or raw pixel bytes from it. Standard error
  // is dropped, so a failed run shows only as an empty optional.
  auto run = platform::runProcess({argv, platform::Output::kCapture, platform::Output::kDiscard},
                                  std::chrono::steady_clock::now() + 60s);
  if (!run || run->exitCode != 0) return std::nullopt;
  return run->out;
}

// Every frame is the same flat red, so whichever moment the server cuts a picture from, inspect()
// can recognise it. At 10 frames a second, 10 seconds give 100 frames. Only the exit code decides
// success: FFmpeg writes nothing to standard output here, and an empty string still counts as a
// value.
bool makeRedVideo(const std::string& path, int seconds) {
  return runTool({"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                  "color=c=red:size=64x48:rate=10:duration=" + std::to_string(seconds), "-c:v", "libx264", "-preset",
                  "ultrafast", "-pix_fmt", "yuv420p", path})
      .has_value();
}

// "500x750" and whether the centre pixel is the red of the videos: a frame
// cut from the video, not a drawn placeholder (whose red stays below 110).
struct ImageFacts {
  // Stays empty when FFprobe fails, so a comparison with an expected size fails too.
  std::string size;
  bool red = false;
};
// The two tool runs are independent: when one fails, its field keeps the default and the other is
// still filled in.
ImageFacts inspect(const std::string& jpeg) {
  ImageFacts facts;
  // `p=0` leaves out the section name and `s=x` sets the separator, so 500 and 750 come out as
  // "500x750" plus a line end, which trimSpace() removes.
  if (auto size =
          runTool({"ffprobe", "-v", "error", "-show_entries", "stream=width,height", "-of", "csv=p=0:s=x", jpeg})) {
    facts.size = std::string(text::trimSpace(*size));
  }
  // Without a position, crop takes the middle of the picture. The 2x2 patch is scaled to one pixel
  // and written raw, which gives exactly three bytes: red, green, blue.
  if (auto pixel = runTool({"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-i", jpeg, "-vf",
                            "crop=2:2,scale=1:1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"})) {
    // The size is tested first because the indexes need three bytes. The casts matter where char
    // is signed: a red of 254 would otherwise read as -2 and fail the test. The limits leave room
    // for the small colour shifts of video and JPEG coding.
    facts.red = pixel->size() == 3 && static_cast<unsigned char>((*pixel)[0]) > 200 &&
                static_cast<unsigned char>((*pixel)[1]) < 70 && static_cast<unsigned char>((*pixel)[2]) < 70;
  }
  return facts;
}

// The condition is tested before the clock, so it runs at least once and a condition that already
// holds returns without sleeping. The wait can exceed the timeout by one 50 ms pause plus the time
// `done` itself takes.
bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// The floor of 200 bytes keeps a wait going while a file is absent or has been created but holds
// next to nothing.
bool fresh(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && st.st_size > 200;
}

// A working folder with config.json, a media folder and a fake xdg-open, so
// the browser launch at start-up goes nowhere.
struct Workspace {
  // Must stay the first member: members are initialised in the order of declaration, and `media`
  // and `bin` create their folders inside it.
  TempDir dir;
  // Picked once per workspace, so the configuration and url() agree on it.
  int port = testing::freePort();
  std::string media = dir.mkdir("media");
  std::string bin = dir.mkdir("bin");

  // Everything the server reads at start-up is written here, so a Workspace has to exist before
  // the ServerProcess. Declared in that order in a test, the server object is also destroyed
  // first, while its folder still exists.
  Workspace() {
    testing::writeConfig(dir.path(), port, {media});
    dir.write("web/index.html", "<!doctype html><title>Tovira</title>");
    // The script does nothing and reports success; the mode set next is needed for it to be run
    // through PATH.
    dir.write("bin/xdg-open", "#!/bin/sh\nexit 0\n");
    ::chmod(dir.file("bin/xdg-open").c_str(), 0755);
  }
  // The fake folder comes first, so its xdg-open is found before a real one, while the rest of
  // PATH still leads to FFmpeg. HOME points into the temporary folder, away from the home of
  // whoever runs the test.
  std::vector<std::string> env() const {
    const char* path = std::getenv("PATH");
    return {"PATH=" + bin + ":" + (path ? path : "/usr/bin:/bin"), "HOME=" + dir.path()};
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
  std::string cached(const std::string& name) const { return dir.file("cache/thumbnails/" + name); }
};

// A failed transfer is recorded as a test failure, but the function still returns, with a default
// response, because a fatal assertion cannot be used in a function that returns a value.
http::ClientResponse request(const std::string& method, const std::string& url,
                             std::vector<std::pair<std::string, std::string>> headers = {}) {
  http::ClientRequest req;
  req.method = method;
  req.url = url;
  req.headers = std::move(headers);
  // Long enough for a reply that has to wait for FFmpeg, as the first request for a photo's copy
  // does.
  req.timeout = 60s;
  auto response = http::fetch(req);
  EXPECT_TRUE(response.ok()) << (response.ok() ? "" : response.error().message);
  return response.ok() ? *response : http::ClientResponse{};
}

// The IDs whose poster URL points to the server's own thumbnails.
std::set<std::string> localArtworkIDs(const std::string& mediaJSON) {
  // The ID must follow /thumbnails/ directly and be 16 lower-case hexadecimal digits, so a poster
  // hosted elsewhere does not match. `[^"]*` keeps the match inside one JSON string.
  static const std::regex poster(R"re("poster_url":"http://[^"]*/thumbnails/([0-9a-f]{16})\.jpg")re");
  std::set<std::string> ids;
  for (auto it = std::sregex_iterator(mediaJSON.begin(), mediaJSON.end(), poster); it != std::sregex_iterator(); ++it) {
    ids.insert((*it)[1].str());
  }
  return ids;
}

class ThumbnailServerTest : public ::testing::Test {
 protected:
  // Runs once, before the first test of the suite sends a request.
  static void SetUpTestSuite() { http::initClientLibrary(); }
};

// The first two videos are made before the server starts, so the first scan finds them; the third
// is added while it runs and needs the rescan.
TEST_F(ThumbnailServerTest, WarmUpCutsEveryLocalImageAndTheEndpointServesIt) {
  ASSERT_FALSE(platform::findOnPath("ffmpeg").empty() || platform::findOnPath("ffprobe").empty())
      << "FFmpeg and FFprobe are needed (scripts/install-deps.sh installs them)";
  Workspace ws;
  ASSERT_TRUE(makeRedVideo(ws.media + "/Filme Vermelho (2020).mp4", 10));
  ASSERT_TRUE(makeRedVideo(ws.media + "/Serie Teste S01E02.mp4", 5));
  ServerProcess server(ws.dir.path(), ws.env());
  ASSERT_TRUE(server.waitReady()) << server.stdoutText() << server.stderrText();

  const http::ClientResponse list = request("GET", ws.url("/api/media"));
  ASSERT_EQ(list.status, 200);
  const std::set<std::string> ids = localArtworkIDs(list.body);
  // Fatal on purpose: the code below takes the first ID of the set without testing whether there
  // is one.
  ASSERT_EQ(ids.size(), 2u) << list.body;

  // Shortly after start-up every poster and backdrop is in the cache, cut
  // from its video.
  const bool warmed = waitFor(
      [&] {
        // Each round looks at all the files again, and one that is absent or too small ends the
        // round; success needs both images of both videos at once.
        for (const std::string& id : ids) {
          if (!fresh(ws.cached(id + ".jpg")) || !fresh(ws.cached(id + "_backdrop.jpg"))) return false;
        }
        return true;
      },
      60s);
  ASSERT_TRUE(warmed) << server.stdoutText();
  for (const std::string& id : ids) {
    SCOPED_TRACE(id);
    const ImageFacts poster = inspect(ws.cached(id + ".jpg"));
    const ImageFacts backdrop = inspect(ws.cached(id + "_backdrop.jpg"));
    // The videos are 64x48, so these sizes can only come from the server's own scaling, tall for
    // the poster and wide for the backdrop.
    EXPECT_EQ(poster.size, "500x750");
    EXPECT_TRUE(poster.red);
    EXPECT_EQ(backdrop.size, "1280x720");
    EXPECT_TRUE(backdrop.red);
  }
  // Read after the images are complete, so the lines of the warm-up, and any failure it reported
  // for them, are already printed.
  const std::string out = server.stdoutText();
  EXPECT_THAT(out, HasSubstr("[Artwork] FFmpeg detected: "));
  EXPECT_THAT(out, HasSubstr("[Artwork] Generating thumbnails for 2 video(s) without official poster...\n"));
  EXPECT_THAT(out, ::testing::Not(HasSubstr("Failed to extract")));

  // The endpoint answers with the cached file.
  const std::string id = *ids.begin();
  const http::ClientResponse poster = request("GET", ws.url("/thumbnails/" + id + ".jpg"));
  EXPECT_EQ(poster.status, 200);
  EXPECT_EQ(poster.headers.get("Content-Type"), "image/jpeg");
  EXPECT_EQ(poster.headers.get("Cache-Control"), "public, max-age=86400");
  EXPECT_EQ(poster.body, testing::readFile(ws.cached(id + ".jpg")));
  // Sending the date of the first reply back unchanged asks for the file only if it is newer; it
  // is not, so the answer is 304 without the picture.
  const http::ClientResponse again = request("GET", ws.url("/thumbnails/" + id + ".jpg"),
                                             {{"If-Modified-Since", poster.headers.get("Last-Modified")}});
  EXPECT_EQ(again.status, 304);
  EXPECT_EQ(request("GET", ws.url("/thumbnails/" + id + ".JPG")).status, 404);
  EXPECT_EQ(request("GET", ws.url("/thumbnails/")).body, "Capa inválida\n");

  // A rescan starts the warm-up again for what it found new.
  ASSERT_TRUE(makeRedVideo(ws.media + "/Outro Filme (2021).mp4", 3));
  // The listing is fetched right after this reply with no wait between, so the test relies on the
  // rescan having added the new video by the time it answers.
  ASSERT_EQ(request("POST", ws.url("/api/rescan")).status, 200);
  const std::set<std::string> after = localArtworkIDs(request("GET", ws.url("/api/media")).body);
  ASSERT_EQ(after.size(), 3u);
  std::string added;
  // The earlier IDs are expected to survive the rescan, so of the three exactly one is not in
  // `ids`.
  for (const std::string& each : after) {
    if (!ids.count(each)) added = each;
  }
  ASSERT_TRUE(
      waitFor([&] { return fresh(ws.cached(added + ".jpg")) && fresh(ws.cached(added + "_backdrop.jpg")); }, 60s))
      << server.stdoutText();
  EXPECT_TRUE(inspect(ws.cached(added + ".jpg")).red);
}

// The extension of `path` selects JPEG or PNG. `-update 1` writes a single picture under a plain
// name instead of a numbered series, and `-y` lets a test replace a photo at the same path.
bool makePhoto(const std::string& path, const std::string& size) {
  return runTool({"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                  "testsrc2=size=" + size + ":duration=1", "-frames:v", "1", "-update", "1", path})
      .has_value();
}

// `struct` is required in the type because stat is also the name of the function.
std::optional<struct stat> statOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return st;
}

// The small copies of photos: 400 px wide at most, made once by the real
// FFmpeg and then served from the cache, made again when the photo changes;
// anything but a photo of the library is not found.
TEST_F(ThumbnailServerTest, PhotoThumbnailsAreAtMost400PixelsWideAndMadeOnce) {
  ASSERT_FALSE(platform::findOnPath("ffmpeg").empty()) << "FFmpeg is needed (scripts/install-deps.sh installs it)";
  Workspace ws;
  ASSERT_TRUE(makePhoto(ws.media + "/Paisagem Larga.jpg", "1600x800"));
  ASSERT_TRUE(makePhoto(ws.media + "/Retrato Estreito.png", "240x320"));
  ASSERT_TRUE(makeRedVideo(ws.media + "/Filme Vermelho (2020).mp4", 3));
  ServerProcess server(ws.dir.path(), ws.env());
  ASSERT_TRUE(server.waitReady()) << server.stdoutText() << server.stderrText();

  const http::ClientResponse list = request("GET", ws.url("/api/media"));
  ASSERT_EQ(list.status, 200);
  std::map<std::string, std::string> ids;  // file name -> ID
  // Relies on id, type and filename standing next to each other in this order in the listing.
  static const std::regex item(R"re("id":"([0-9a-f]{16})","type":"[a-z]+","filename":"([^"]+)")re");
  for (auto it = std::sregex_iterator(list.body.begin(), list.body.end(), item); it != std::sregex_iterator(); ++it) {
    ids[(*it)[2].str()] = (*it)[1].str();
  }
  // Stops the test here because ids[...] below would quietly insert an empty ID for a name that
  // was not found.
  ASSERT_EQ(ids.size(), 3u) << list.body;

  struct Case {
    std::string name;
    std::string size;
  };
  // One photo on each side of the limit: 1600x800 is divided by 4 to 400x200, while 240x320 is
  // already narrower than 400 and keeps its size.
  for (const Case& c : {Case{"Paisagem Larga.jpg", "400x200"}, Case{"Retrato Estreito.png", "240x320"}}) {
    SCOPED_TRACE(c.name);
    const std::string id = ids[c.name];
    const std::string cached = ws.cached(id + "_photo.jpg");
    const http::ClientResponse first = request("GET", ws.url("/thumbnails/photo/" + id + ".jpg"));
    ASSERT_EQ(first.status, 200) << first.body;
    EXPECT_EQ(first.headers.get("Content-Type"), "image/jpeg");
    EXPECT_EQ(first.headers.get("Cache-Control"), "public, max-age=86400");
    EXPECT_EQ(first.body, testing::readFile(cached));
    EXPECT_EQ(inspect(cached).size, c.size);

    // Served from the cache: the file is not written again.
    const std::optional<struct stat> before = statOf(cached);
    ASSERT_TRUE(before.has_value());
    const http::ClientResponse second = request("GET", ws.url("/thumbnails/photo/" + id + ".jpg"));
    EXPECT_EQ(second.status, 200);
    EXPECT_EQ(second.body, first.body);
    const std::optional<struct stat> after = statOf(cached);
    ASSERT_TRUE(after.has_value());
    // A copy replaced by a new file would normally show another inode, and one rewritten in place
    // another modification time, so both are compared.
    EXPECT_EQ(after->st_ino, before->st_ino);
    EXPECT_EQ(after->st_mtim.tv_nsec, before->st_mtim.tv_nsec);
    EXPECT_EQ(request("GET", ws.url("/thumbnails/photo/" + id + ".jpg"),
                      {{"If-Modified-Since", first.headers.get("Last-Modified")}})
                  .status,
              304);
  }

  // The photo is edited: its copy is made again.
  const std::string wide = ids["Paisagem Larga.jpg"];
  // The path stays the same and `wide` is used again below, so the edited photo must keep its ID.
  ASSERT_TRUE(makePhoto(ws.media + "/Paisagem Larga.jpg", "1600x400"));
  // Setting the copy back by 3600 seconds makes the photo clearly newer, whatever the resolution
  // of the file times and however quickly the test ran.
  const timeval anHourAgo[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
  ASSERT_EQ(::utimes(ws.cached(wide + "_photo.jpg").c_str(), anHourAgo), 0);
  EXPECT_EQ(request("GET", ws.url("/thumbnails/photo/" + wide + ".jpg")).status, 200);
  // 1600x400 divided by 4 is 400x100; the old copy was 400x200, so the height proves that it was
  // made again.
  EXPECT_EQ(inspect(ws.cached(wide + "_photo.jpg")).size, "400x100");

  // Only photos of the library; the video's poster route is unchanged.
  const std::string video = ids["Filme Vermelho (2020).mp4"];
  // One ID exists but belongs to a video, the other is well formed but unknown; both get the same
  // answer.
  for (const std::string& id : {video, std::string("0123456789abcdef")}) {
    const http::ClientResponse refused = request("GET", ws.url("/thumbnails/photo/" + id + ".jpg"));
    EXPECT_EQ(refused.status, 404);
    EXPECT_EQ(refused.body, "Mídia não encontrada\n");
  }
  // The refusal must also leave no file behind in the cache.
  EXPECT_FALSE(fresh(ws.cached(video + "_photo.jpg")));
  EXPECT_EQ(request("GET", ws.url("/thumbnails/" + ids["Paisagem Larga.jpg"] + ".jpg")).body, "Mídia não encontrada\n");
  // Covers the refused requests as well: they are answered without being logged as failed
  // conversions.
  EXPECT_THAT(server.stdoutText(), ::testing::Not(HasSubstr("Failed to make a thumbnail")));
}

}  // namespace
}  // namespace tovira
