#pragma once

// Shared by the streaming tests: media made by the real FFmpeg once per test
// process, a library over it, a real HTTP server on 127.0.0.1, and a look at
// the process table for FFmpeg children.

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "http/handler.h"
#include "http/server.h"
#include "media/scanner.h"
#include "models/media_item.h"
#include "support/temp_dir.h"
#include "tools/locate.h"
#include "tools/run.h"

namespace tovira::streaming::testdata {

struct Media {
  // 10 s of 160x120 H.264 at 10 fps, a keyframe every second; audio 0 stereo AAC tagged eng, audio 1
  // stereo AAC tagged por; subtitle 0 tagged eng (cues at 1-2 s and 8-9 s),
  // subtitle 1 tagged por (one cue at 3-4 s).
  std::string clip;
  bool ok = false;
  std::string failure;
};

inline bool runFfmpeg(std::vector<std::string> args, std::string& failure) {
  const std::string ffmpeg = tools::lookBinary("ffmpeg");
  if (ffmpeg.empty()) {
    failure = "ffmpeg not found";
    return false;
  }
  std::vector<std::string> argv = {ffmpeg, "-hide_banner", "-loglevel", "error", "-nostdin", "-y"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto run = tools::runTool(argv, std::chrono::seconds(60), platform::Output::kDiscard, platform::Output::kCapture);
  if (!run.ok()) {
    failure = run.error().message;
    return false;
  }
  if (run->exitCode != 0) {
    failure = "ffmpeg failed: " + run->err;
    return false;
  }
  return true;
}

inline const Media& media() {
  static const testing::TempDir dir;
  static const Media made = [] {
    Media m;
    const std::string english =
        dir.write("en.srt", "1\n00:00:01,000 --> 00:00:02,000\nFirst\n\n2\n00:00:08,000 --> 00:00:09,000\nLast\n");
    const std::string portuguese = dir.write("pt.srt", "1\n00:00:03,000 --> 00:00:04,000\nTerceiro\n");
    m.clip = dir.file("clip.mkv");
    const std::string tone = "sine=frequency=440:sample_rate=48000:duration=10";
    m.ok = runFfmpeg(
        {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=10:duration=10", "-f", "lavfi", "-i", tone, "-f", "lavfi",
         "-i", tone, "-i", english, "-i", portuguese, "-map", "0:v", "-map", "1:a", "-map", "2:a", "-map", "3", "-map",
         "4", "-c:v", "libx264", "-preset", "ultrafast",
         // A keyframe every second, so an input seek lands where it was asked.
         "-g", "10", "-c:a", "aac", "-ac", "2", "-c:s", "srt", "-metadata:s:a:0", "language=eng", "-metadata:s:a:1",
         "language=por", "-metadata:s:s:0", "language=eng", "-metadata:s:s:1", "language=por", m.clip},
        m.failure);
    return m;
  }();
  return made;
}

#define TOVIRA_REQUIRE_MEDIA(m) ASSERT_TRUE((m).ok) << (m).failure

// A library item that needs no probe (duration, codec and audio known), so
// tests control exactly what the handlers see.
inline models::MediaItem completeItem(std::string id, std::string path, std::int64_t duration = 10) {
  models::MediaItem item;
  item.ID = std::move(id);
  item.Type = std::string(models::kMovie);
  item.FilePath = std::move(path);
  item.Filename = item.FilePath.substr(item.FilePath.rfind('/') + 1);
  item.MimeType = "video/x-matroska";
  item.Duration = duration;
  item.VideoCodec = "h264";
  models::AudioTrack audio;
  audio.ID = item.ID + "_a_0";
  audio.Label = "Inglês";
  item.AudioTracks.push_back(audio);
  return item;
}

// A library over `items` whose folders are `folders`, or, when none are
// given, the folders that hold the items (only files within a library folder
// are ever opened).
inline std::unique_ptr<media::Scanner> libraryWith(std::vector<models::MediaItem> items,
                                                   std::vector<std::string> folders = {}) {
  if (folders.empty()) {
    for (const models::MediaItem& item : items) folders.push_back(item.FilePath.substr(0, item.FilePath.rfind('/')));
  }
  auto scanner = media::NewScanner(std::move(folders), "", "127.0.0.1", 8080);
  scanner->replaceItems(std::move(items));
  return scanner;
}

// The real HTTP server with one handler, on an ephemeral port of 127.0.0.1.
class LocalServer {
 public:
  explicit LocalServer(http::Handler handler) : server_(std::move(handler)) {
    auto fd = http::listenTCP("127.0.0.1", 0);
    if (!fd) throw std::runtime_error(fd.error().message);
    port_ = http::boundPort(fd->get());
    thread_ = std::thread([this, listener = std::move(*fd)]() mutable { (void)server_.serve(std::move(listener)); });
  }
  ~LocalServer() {
    (void)server_.shutdown(std::chrono::seconds(10));
    thread_.join();
  }
  int port() const { return port_; }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  http::Server server_;
  int port_ = 0;
  std::thread thread_;
};

// Children of this process whose command is `name` ("ffmpeg"), from /proc.
inline std::vector<pid_t> childProcesses(const std::string& name) {
  std::vector<pid_t> found;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return found;
  while (dirent* entry = ::readdir(proc)) {
    const std::string pid = entry->d_name;
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat("/proc/" + pid + "/stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // pid (comm) state ppid ...: comm may hold blanks, so read around its parentheses.
    const auto open = line.find('(');
    const auto close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    const std::string comm = line.substr(open + 1, close - open - 1);
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    pid_t ppid = 0;
    rest >> state >> ppid;
    // A zombie has been killed but not reaped yet: it still counts as left behind.
    if (comm == name && ppid == ::getpid()) found.push_back(static_cast<pid_t>(std::stol(pid)));
  }
  ::closedir(proc);
  return found;
}

// Polls `condition` until it holds or `timeout` passes.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return condition();
}

// A plain TCP connection to 127.0.0.1:`port`, for clients that leave early;
// -1 on failure. A `receiveBuffer` above zero shrinks the socket's receive
// buffer first, so that a client that stops reading soon stops taking bytes.
inline int connectLoopback(int port, int receiveBuffer = 0) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (receiveBuffer > 0 && ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer) != 0) {
    ::close(fd);
    return -1;
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// What FFprobe reads in a file: "key=value" lines for the format's duration
// and name and each stream's type, codec, channels and language.
inline std::string probeSummary(const std::string& path) {
  const std::string ffprobe = tools::lookBinary("ffprobe");
  auto run = tools::runTool({ffprobe, "-v", "error", "-show_entries",
                             "format=duration,format_name:stream=codec_type,codec_name,channels:stream_tags=language",
                             "-of", "default=noprint_wrappers=1", path},
                            std::chrono::seconds(30));
  return run.ok() ? run->out : "ffprobe failed: " + run.error().message;
}

// The number after "duration=" in a probe summary, -1 when there is none.
inline double probedDuration(const std::string& summary) {
  const auto at = summary.find("duration=");
  if (at == std::string::npos) return -1;
  try {
    return std::stod(summary.substr(at + 9));
  } catch (...) {
    return -1;
  }
}

}  // namespace tovira::streaming::testdata
