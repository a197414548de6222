#include "streaming/streamer.h"

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "api/stream.h"
#include "http/client.h"
#include "stream_fixture.h"
#include "support/temp_dir.h"

namespace tovira::streaming {
namespace {

using testdata::childProcesses;
using testdata::completeItem;
using testdata::eventually;

constexpr const char* kClipID = "c11bc11bc11bc11b";
constexpr const char* kSilentID = "f1f0f1f0f1f0f1f0";

// The transcoding endpoint on a real HTTP server, over the generated clip and
// over a FIFO that never delivers a byte (FFmpeg then produces nothing).
class TranscodeOverHttp : public ::testing::Test {
 protected:
  void SetUp() override {
    TOVIRA_REQUIRE_MEDIA(testdata::media());
    fifo_ = dir_.file("silent.mkv");
    ASSERT_EQ(::mkfifo(fifo_.c_str(), 0600), 0);
    library_ =
        testdata::libraryWith({completeItem(kClipID, testdata::media().clip, 10), completeItem(kSilentID, fifo_)});
    streamer_ = std::make_unique<Streamer>(*library_);
    server_ = std::make_unique<testdata::LocalServer>(
        [this](http::ResponseWriter& w, http::Request& r) { api::handleTranscodeStream(*streamer_, w, r); });
  }
  void TearDown() override {
    // Whatever a test did, no FFmpeg may outlive its request.
    EXPECT_TRUE(eventually([] { return childProcesses("ffmpeg").empty(); }));
    // A leftover one would hold its request, and the server's stop, for ever.
    for (pid_t pid : childProcesses("ffmpeg")) ::kill(pid, SIGKILL);
  }

  http::ClientResponse fetch(const std::string& target, const std::string& method = "GET",
                             std::vector<std::pair<std::string, std::string>> headers = {}) {
    http::ClientRequest request;
    request.method = method;
    request.url = server_->url(target);
    request.headers = std::move(headers);
    request.timeout = std::chrono::seconds(60);
    auto response = http::fetch(request);
    EXPECT_TRUE(response.ok()) << (response.ok() ? "" : response.error().message);
    return response.ok() ? *response : http::ClientResponse{};
  }

  // Connects, asks for `target`, and returns the socket once FFmpeg runs.
  int startRequest(const std::string& target) {
    const int fd = testdata::connectLoopback(server_->port());
    EXPECT_GE(fd, 0);
    const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    EXPECT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    EXPECT_TRUE(eventually([] { return !childProcesses("ffmpeg").empty(); }));
    return fd;
  }

  testing::TempDir dir_;
  std::string fifo_;
  std::unique_ptr<media::Scanner> library_;
  std::unique_ptr<Streamer> streamer_;
  std::unique_ptr<testdata::LocalServer> server_;
};

TEST_F(TranscodeOverHttp, StreamsFragmentedMp4WithH264AndStereoAac) {
  // A Range header is ignored: the transcode has no byte ranges.
  http::ClientResponse response = fetch(std::string("/stream/transcode/") + kClipID, "GET", {{"Range", "bytes=0-1"}});
  ASSERT_EQ(response.status, 200);
  EXPECT_EQ(response.headers.get("Content-Type"), "video/mp4");
  EXPECT_EQ(response.headers.get("X-Content-Duration"), "10");
  EXPECT_EQ(response.headers.get("Cache-Control"), "no-cache");
  EXPECT_EQ(response.headers.get("Access-Control-Expose-Headers"), "Content-Length, X-Content-Duration");
  EXPECT_EQ(response.headers.get("Transfer-Encoding"), "chunked");
  EXPECT_FALSE(response.headers.has("Content-Length"));
  EXPECT_FALSE(response.headers.has("Content-Range"));
  EXPECT_FALSE(response.headers.has("Accept-Ranges"));
  EXPECT_FALSE(response.headers.has("transferMode.dlna.org"));
  // Fragmented: an empty moov up front, then movie fragments.
  EXPECT_NE(response.body.find("moov"), std::string::npos);
  EXPECT_NE(response.body.find("moof"), std::string::npos);

  const std::string out = dir_.write("out.mp4", response.body);
  const std::string summary = testdata::probeSummary(out);
  EXPECT_NE(summary.find("codec_name=h264\ncodec_type=video"), std::string::npos) << summary;
  EXPECT_NE(summary.find("codec_name=aac\ncodec_type=audio\nchannels=2"), std::string::npos) << summary;
  EXPECT_NE(summary.find("format_name=mov,mp4"), std::string::npos) << summary;
  EXPECT_NEAR(testdata::probedDuration(summary), 10, 0.6) << summary;
}

TEST_F(TranscodeOverHttp, StartOffsetAndAudioChoiceReachFfmpeg) {
  struct Case {
    std::string query;
    double duration;
    std::string language;
  };
  const std::vector<Case> cases = {
      {"?start=5", 5, "TAG:language=eng"},
      {"?audio=1", 10, "TAG:language=por"},
      {"?audio=x&start=abc", 10, "TAG:language=eng"},
  };
  for (const Case& c : cases) {
    http::ClientResponse response = fetch(std::string("/stream/transcode/") + kClipID + c.query);
    ASSERT_EQ(response.status, 200) << c.query;
    const std::string summary = testdata::probeSummary(dir_.write("out.mp4", response.body));
    EXPECT_NEAR(testdata::probedDuration(summary), c.duration, 0.6) << c.query << summary;
    EXPECT_NE(summary.find(c.language), std::string::npos) << c.query << summary;
  }
}

TEST_F(TranscodeOverHttp, ViewerLeavingAfterTheFirstBytesEndsFfmpeg) {
  const int fd = startRequest(std::string("/stream/transcode/") + kClipID);
  char buffer[4096];
  ASSERT_GT(::recv(fd, buffer, sizeof buffer, 0), 0);
  ::close(fd);
  // TearDown checks that FFmpeg is gone.
}

TEST_F(TranscodeOverHttp, ViewerLeavingWhileFfmpegProducesNothingEndsFfmpeg) {
  const int fd = startRequest(std::string("/stream/transcode/") + kSilentID);
  // FFmpeg waits for its input: not even the status line has gone out.
  pollfd p{fd, POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 300), 0);
  ::close(fd);
}

TEST_F(TranscodeOverHttp, HeadAnswersTheHeadersWithoutRunningTheWholeTranscode) {
  const auto started = std::chrono::steady_clock::now();
  http::ClientResponse response = fetch(std::string("/stream/transcode/") + kSilentID, "HEAD");
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.headers.get("Content-Type"), "video/mp4");
  EXPECT_EQ(response.headers.get("X-Content-Duration"), "10");
  EXPECT_TRUE(response.body.empty());
  // The silent input never ends: only a HEAD that stops FFmpeg returns at all.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
}

// Clients that stop reading, with a stall time-out of one second: a transcode
// is ended once its client has taken no byte for that long, while a direct
// stream waits for its client however long it pauses.
class PausedClient : public ::testing::Test {
 protected:
  static constexpr std::chrono::seconds kStall{1};
  static constexpr int kTinyReceiveBuffer = 4096;

  void SetUp() override {
    // Noise: megabytes of transcode, far more than the socket and the pipe hold.
    noise_ = dir_.file("noise.mkv");
    std::string failure;
    ASSERT_TRUE(
        testdata::runFfmpeg({"-f", "lavfi", "-i", "nullsrc=s=160x120:r=25:d=20,geq=lum='random(1)*255':cb=128:cr=128",
                             "-c:v", "libx264", "-preset", "ultrafast", "-crf", "30", noise_},
                            failure))
        << failure;
    // Direct streams send any bytes as they are.
    big_ = dir_.write("big.mkv", std::string(std::size_t{8} << 20, 'x'));
    library_ = testdata::libraryWith({completeItem(kNoiseID, noise_, 20), completeItem(kBigID, big_)});
    streamer_ = std::make_unique<Streamer>(*library_, defaultFFmpegLocator(), TranscodeLimits{.stallTimeout = kStall});
    server_ = std::make_unique<testdata::LocalServer>([this](http::ResponseWriter& w, http::Request& r) {
      if (r.path.starts_with("/stream/transcode/")) {
        api::handleTranscodeStream(*streamer_, w, r);
      } else {
        api::handleStream(*streamer_, w, r);
      }
    });
  }
  void TearDown() override {
    EXPECT_TRUE(eventually([] { return childProcesses("ffmpeg").empty(); }));
    for (pid_t pid : childProcesses("ffmpeg")) ::kill(pid, SIGKILL);
  }

  // Asks for `target` over a connection that reads nothing yet.
  int request(const std::string& target) {
    const int fd = testdata::connectLoopback(server_->port(), kTinyReceiveBuffer);
    EXPECT_GE(fd, 0);
    const std::string text = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    EXPECT_EQ(::send(fd, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
    return fd;
  }

  // Everything the server sends until it closes; false when it is still
  // open after `timeout`.
  static bool readToEnd(int fd, std::string& out, std::chrono::seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    char buffer[65536];
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 200) <= 0) continue;
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) return true;
      out.append(buffer, static_cast<std::size_t>(n));
    }
    return false;
  }

  static constexpr const char* kNoiseID = "5a115a115a115a11";
  static constexpr const char* kBigID = "b16b16b16b16b16b";
  testing::TempDir dir_;
  std::string noise_;
  std::string big_;
  std::unique_ptr<media::Scanner> library_;
  std::unique_ptr<Streamer> streamer_;
  std::unique_ptr<testdata::LocalServer> server_;
};

TEST_F(PausedClient, ATranscodeWhoseClientTakesNoByteForTheStallTimeoutIsEnded) {
  const int fd = request(std::string("/stream/transcode/") + kNoiseID);
  ASSERT_TRUE(eventually([] { return !childProcesses("ffmpeg").empty(); }));
  // Without the time-out FFmpeg would wait on its full pipe for as long as the
  // connection stays open.
  EXPECT_TRUE(eventually([] { return childProcesses("ffmpeg").empty(); }, std::chrono::seconds(60)))
      << "FFmpeg still runs for a client that reads nothing";
  std::string reply;
  EXPECT_TRUE(readToEnd(fd, reply, std::chrono::seconds(30))) << "the connection stays open";
  ::close(fd);
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 OK\r\n")) << reply.substr(0, 200);
  // Cut short: the last chunk never came.
  EXPECT_FALSE(reply.ends_with("\r\n0\r\n\r\n"));
}

TEST_F(PausedClient, ADirectStreamWaitsForItsClientPastTheStallTimeout) {
  const int fd = request(std::string("/stream/") + kBigID);
  std::this_thread::sleep_for(3 * kStall);
  std::string reply;
  EXPECT_TRUE(readToEnd(fd, reply, std::chrono::seconds(60)));
  ::close(fd);
  const std::size_t body = reply.find("\r\n\r\n");
  ASSERT_NE(body, std::string::npos);
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 OK\r\n"));
  EXPECT_EQ(reply.size() - body - 4, std::size_t{8} << 20);
}

}  // namespace
}  // namespace tovira::streaming
