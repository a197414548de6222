// Direct streaming and live transcoding on loopback, through the real HTTP
// server and the stream handlers:
// - the throughput of one 1 GiB file sent whole by /stream/{id}, next to a
//   bare sendfile of the same file over a loopback socket (the ceiling);
// - the transcode's time to first byte through /stream/transcode/{id}, next
//   to FFmpeg's own time to first byte for the same arguments run directly.
//   The time to the first movie fragment ("moof"), which is what a player
//   waits for, is reported beside it.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/core.h>

#include "api/stream.h"
#include "http/server.h"
#include "media/scanner.h"
#include "models/media_item.h"
#include "streaming/streamer.h"
#include "tools/locate.h"
#include "tools/run.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t kBigFileBytes = std::int64_t{1} << 30;
constexpr const char* kBigID = "b16b16b16b16b16b";
constexpr const char* kClipID = "c11bc11bc11bc11b";
constexpr int kClipSeconds = 60;

struct Corpus {
  std::string root;
  std::string bigFile;
  std::string clip;
  std::string ffmpeg = tovira::tools::lookBinary("ffmpeg");
  std::string failure;

  Corpus() {
    std::string templ = (fs::temp_directory_path() / "tovira-stream-bench-XXXXXX").string();
    if (::mkdtemp(templ.data()) == nullptr || ffmpeg.empty()) {
      failure = "no temporary folder or FFmpeg";
      return;
    }
    root = templ;
    // Real bytes, not a sparse file: reading holes would skip the page cache.
    bigFile = root + "/big.mkv";
    const int fd = ::open(bigFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    std::vector<std::uint64_t> block(1 << 17);
    std::mt19937_64 random(42);
    for (std::int64_t written = 0; fd >= 0 && written < kBigFileBytes;) {
      for (auto& word : block) word = random();
      const std::size_t bytes = block.size() * sizeof(std::uint64_t);
      if (::write(fd, block.data(), bytes) != static_cast<ssize_t>(bytes)) break;
      written += static_cast<std::int64_t>(bytes);
    }
    if (fd < 0 || ::close(fd) != 0 || fs::file_size(bigFile) != static_cast<std::uintmax_t>(kBigFileBytes)) {
      failure = "could not write " + bigFile;
      return;
    }
    // A 720p H.264 film with stereo sound and a keyframe every 2 s.
    clip = root + "/clip.mkv";
    auto run =
        tovira::tools::runTool({ffmpeg,      "-hide_banner",
                                "-loglevel", "error",
                                "-nostdin",  "-y",
                                "-f",        "lavfi",
                                "-i",        fmt::format("testsrc2=size=1280x720:rate=25:duration={}", kClipSeconds),
                                "-f",        "lavfi",
                                "-i",        fmt::format("sine=frequency=440:duration={}", kClipSeconds),
                                "-c:v",      "libx264",
                                "-preset",   "ultrafast",
                                "-g",        "50",
                                "-pix_fmt",  "yuv420p",
                                "-c:a",      "aac",
                                "-ac",       "2",
                                "-shortest", clip},
                               300s);
    if (!run || run->exitCode != 0) failure = "could not make " + clip;
  }
  ~Corpus() {
    std::error_code ec;
    if (!root.empty()) fs::remove_all(root, ec);
  }
};

const Corpus& corpus() {
  static const Corpus c;
  return c;
}

tovira::models::MediaItem item(const std::string& id, const std::string& path, const std::string& mime) {
  tovira::models::MediaItem m;
  m.ID = id;
  m.Type = "movie";
  m.FilePath = path;
  m.Filename = fs::path(path).filename();
  m.MimeType = mime;
  // Complete, so no probe runs inside the measured requests.
  m.Duration = kClipSeconds;
  m.VideoCodec = "h264";
  m.AudioTracks.push_back({});
  return m;
}

// The stream routes on the real HTTP server, on an ephemeral loopback port.
class StreamServer {
 public:
  StreamServer()
      : scanner_({}, "", "127.0.0.1", 0),
        streamer_(scanner_),
        server_([this](tovira::http::ResponseWriter& w, tovira::http::Request& r) {
          if (r.path.rfind("/stream/transcode/", 0) == 0) {
            tovira::api::handleTranscodeStream(streamer_, w, r);
          } else {
            tovira::api::handleStream(streamer_, w, r);
          }
        }) {
    const Corpus& c = corpus();
    scanner_.replaceItems({item(kBigID, c.bigFile, "video/x-matroska"), item(kClipID, c.clip, "video/x-matroska")});
    auto fd = tovira::http::listenTCP("127.0.0.1", 0);
    port_ = tovira::http::boundPort(fd->get());
    thread_ = std::thread([this, listener = std::move(*fd)]() mutable { (void)server_.serve(std::move(listener)); });
  }
  ~StreamServer() {
    (void)server_.shutdown(10s);
    thread_.join();
  }
  int port() const { return port_; }

 private:
  tovira::media::Scanner scanner_;
  tovira::streaming::Streamer streamer_;
  tovira::http::Server server_;
  int port_ = 0;
  std::thread thread_;
};

int connectLoopback(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
  if (fd >= 0) ::close(fd);
  return -1;
}

bool sendRequest(int fd, const std::string& target) {
  const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  return ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size());
}

// Reads until the peer closes; returns the number of bytes received.
std::int64_t drain(int fd) {
  static thread_local std::vector<char> buffer(1 << 20);
  std::int64_t total = 0;
  for (;;) {
    const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (n <= 0) return total;
    total += n;
  }
}

void BM_DirectStream(benchmark::State& state) {
  const Corpus& c = corpus();
  if (!c.failure.empty()) return state.SkipWithError(c.failure.c_str());
  StreamServer server;
  for (auto _ : state) {
    const int fd = connectLoopback(server.port());
    if (fd < 0 || !sendRequest(fd, std::string("/stream/") + kBigID)) return state.SkipWithError("no connection");
    const std::int64_t received = drain(fd);
    ::close(fd);
    if (received < kBigFileBytes) return state.SkipWithError("short response");
  }
  state.SetBytesProcessed(state.iterations() * kBigFileBytes);
}

// The ceiling: the same file by sendfile over a loopback connection, no HTTP.
void BM_BareSendfile(benchmark::State& state) {
  const Corpus& c = corpus();
  if (!c.failure.empty()) return state.SkipWithError(c.failure.c_str());
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof addr;
  ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(listener, 4);
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &length);
  const int port = ntohs(addr.sin_port);
  for (auto _ : state) {
    std::thread sender([&] {
      const int conn = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      const int file = ::open(c.bigFile.c_str(), O_RDONLY | O_CLOEXEC);
      off_t offset = 0;
      while (offset<kBigFileBytes&& ::sendfile(conn, file, &offset, static_cast<std::size_t>(1) << 30)> 0) {
      }
      ::close(file);
      ::close(conn);
    });
    const int fd = connectLoopback(port);
    const std::int64_t received = drain(fd);
    ::close(fd);
    sender.join();
    if (received < kBigFileBytes) return state.SkipWithError("short transfer");
  }
  ::close(listener);
  state.SetBytesProcessed(state.iterations() * kBigFileBytes);
}

// Milliseconds since `start`.
double since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Reads from `fd` until `seen` holds more than `size` bytes; the time since
// `start` then, or -1 when the output ended first.
double timeUntilMoreThan(int fd, std::size_t size, Clock::time_point start, std::string& seen) {
  char buffer[64 * 1024];
  while (seen.size() <= size) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 60000) <= 0) return -1;
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) return -1;
    seen.append(buffer, static_cast<std::size_t>(n));
  }
  return since(start);
}

// Reads from `fd` until `needle` has been seen; the time it took, or -1.
double timeUntil(int fd, std::string_view needle, Clock::time_point start, std::string& seen) {
  while (seen.find(needle) == std::string::npos) {
    if (timeUntilMoreThan(fd, seen.size(), start, seen) < 0) return -1;
  }
  return since(start);
}

void reportFirstBytes(benchmark::State& state, const std::vector<double>& firstByte,
                      const std::vector<double>& firstFragment) {
  double byteSum = 0, fragmentSum = 0;
  for (double v : firstByte) byteSum += v;
  for (double v : firstFragment) fragmentSum += v;
  state.counters["first_byte_ms"] = firstByte.empty() ? 0 : byteSum / static_cast<double>(firstByte.size());
  state.counters["first_moof_ms"] = firstFragment.empty() ? 0 : fragmentSum / static_cast<double>(firstFragment.size());
}

// Through the server: request sent to first body byte received. The viewer
// then leaves, which ends FFmpeg.
void BM_TranscodeFirstByte(benchmark::State& state) {
  const Corpus& c = corpus();
  if (!c.failure.empty()) return state.SkipWithError(c.failure.c_str());
  StreamServer server;
  const std::string target = fmt::format("/stream/transcode/{}?start={}", kClipID, state.range(0));
  std::vector<double> firstByte, firstFragment;
  for (auto _ : state) {
    const auto start = Clock::now();
    const int fd = connectLoopback(server.port());
    if (fd < 0 || !sendRequest(fd, target)) return state.SkipWithError("no connection");
    std::string seen;
    // The status line and the first chunk leave together, with FFmpeg's first write.
    const double header = timeUntil(fd, "\r\n\r\n", start, seen);
    const double body = header < 0 ? -1 : timeUntilMoreThan(fd, seen.find("\r\n\r\n") + 4, start, seen);
    const double fragment = timeUntil(fd, "moof", start, seen);
    ::close(fd);
    if (header < 0 || body < 0 || fragment < 0) return state.SkipWithError("transcode failed");
    firstByte.push_back(body);
    firstFragment.push_back(fragment);
  }
  reportFirstBytes(state, firstByte, firstFragment);
}

// FFmpeg alone with the transcode's own arguments: start to first byte on
// its standard output.
void BM_FFmpegFirstByte(benchmark::State& state) {
  const Corpus& c = corpus();
  if (!c.failure.empty()) return state.SkipWithError(c.failure.c_str());
  std::vector<std::string> argv = {c.ffmpeg};
  for (std::string& arg : tovira::streaming::transcodeArgs(c.clip, "h264", std::to_string(state.range(0)), "")) {
    argv.push_back(std::move(arg));
  }
  std::vector<double> firstByte, firstFragment;
  for (auto _ : state) {
    const auto start = Clock::now();
    auto child = tovira::tools::startTool(argv, tovira::platform::Output::kPipe, tovira::platform::Output::kDiscard);
    if (!child) return state.SkipWithError(child.error().message.c_str());
    std::string seen;
    const double body = timeUntilMoreThan(child->stdoutFd(), 0, start, seen);
    const double fragment = timeUntil(child->stdoutFd(), "moof", start, seen);
    child->kill();
    child->wait();
    if (body < 0 || fragment < 0) return state.SkipWithError("ffmpeg failed");
    firstByte.push_back(body);
    firstFragment.push_back(fragment);
  }
  reportFirstBytes(state, firstByte, firstFragment);
}

BENCHMARK(BM_DirectStream)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_BareSendfile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_TranscodeFirstByte)
    ->ArgName("start")
    ->Arg(0)
    ->Arg(30)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(BM_FFmpegFirstByte)
    ->ArgName("start")
    ->Arg(0)
    ->Arg(30)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
