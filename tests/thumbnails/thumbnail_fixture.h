#pragma once

// What the thumbnail tests share: small videos made by the real FFmpeg once
// per test process, an FFmpeg wrapper that logs every call, a JPEG decoder
// and a capture of the console.

#include <sys/stat.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/console_capture.h"
#include "support/temp_dir.h"
#include "tools/locate.h"
#include "tools/run.h"

namespace tovira::thumbnails::testing {

// Solid red videos, so a frame cut from one is told apart from a
// placeholder at a glance.
struct TestVideos {
  std::string threeSeconds;
  std::string fiveSeconds;
  std::string tenSeconds;
  // One second of sound without any picture: every extraction fails.
  std::string noPicture;
  bool ok = false;
  std::string failure;
};

inline bool makeVideo(const std::string& ffmpeg, std::vector<std::string> args, std::string& failure) {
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

inline std::string redVideo(const std::string& ffmpeg, const tovira::testing::TempDir& dir, int seconds,
                            std::string& failure) {
  const std::string path = dir.file("red-" + std::to_string(seconds) + "s.mp4");
  const bool made =
      makeVideo(ffmpeg,
                {"-f", "lavfi", "-i", "color=c=red:size=64x48:rate=10:duration=" + std::to_string(seconds), "-c:v",
                 "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", path},
                failure);
  return made ? path : "";
}

inline const TestVideos& testVideos() {
  static const tovira::testing::TempDir dir;
  static const TestVideos videos = [] {
    TestVideos v;
    const std::string ffmpeg = tools::lookBinary("ffmpeg");
    if (ffmpeg.empty()) {
      v.failure = "ffmpeg not found";
      return v;
    }
    v.threeSeconds = redVideo(ffmpeg, dir, 3, v.failure);
    v.fiveSeconds = redVideo(ffmpeg, dir, 5, v.failure);
    v.tenSeconds = redVideo(ffmpeg, dir, 10, v.failure);
    v.noPicture = dir.file("no-picture.mkv");
    v.ok = !v.threeSeconds.empty() && !v.fiveSeconds.empty() && !v.tenSeconds.empty() &&
           makeVideo(ffmpeg, {"-f", "lavfi", "-i", "sine=frequency=440:duration=1", "-c:a", "aac", v.noPicture},
                     v.failure);
    return v;
  }();
  return videos;
}

#define TOVIRA_REQUIRE_VIDEOS(v) ASSERT_TRUE((v).ok) << (v).failure

// One FFmpeg call as the wrapper logged it.
struct FFmpegCall {
  double start = 0;
  double end = 0;  // 0 when it never ended normally
  std::vector<std::string> args;

  // The value after "-ss", or "none" without one.
  std::string seek() const {
    auto it = std::find(args.begin(), args.end(), "-ss");
    return it != args.end() && it + 1 != args.end() ? *(it + 1) : "none";
  }
};

// A shell script named ffmpeg that logs each call with its start and end
// (date +%s.%N) and runs the real FFmpeg in between.
class FFmpegWrapper {
 public:
  // `gate`: when set, each call waits until that file exists before it runs
  // FFmpeg, so a test can hold extractions in flight.
  explicit FFmpegWrapper(std::string gate = "") {
    const std::string real = tools::lookBinary("ffmpeg");
    path_ = dir_.file("bin/ffmpeg");
    log_ = dir_.file("calls.log");
    std::string script = "#!/bin/sh\necho \"start $$ $(date +%s.%N) $*\" >> '" + log_ + "'\n";
    if (!gate.empty()) script += "while [ ! -e '" + gate + "' ]; do sleep 0.02; done\n";
    script += "'" + real + "' \"$@\"\nstatus=$?\necho \"end $$ $(date +%s.%N)\" >> '" + log_ + "'\nexit $status\n";
    dir_.write("bin/ffmpeg", script);
    ::chmod(path_.c_str(), 0755);
  }

  const std::string& path() const { return path_; }
  std::string binDir() const { return dir_.file("bin"); }

  // The calls in the order they started.
  std::vector<FFmpegCall> calls() const {
    std::vector<FFmpegCall> calls;
    std::vector<std::string> pids;
    std::istringstream lines(tovira::testing::readFile(log_));
    std::string line;
    while (std::getline(lines, line)) {
      std::istringstream words(line);
      std::string what, pid;
      double when = 0;
      words >> what >> pid >> when;
      if (what == "start") {
        FFmpegCall call;
        call.start = when;
        for (std::string arg; words >> arg;) call.args.push_back(arg);
        calls.push_back(std::move(call));
        pids.push_back(pid);
      } else if (what == "end") {
        for (std::size_t i = 0; i < pids.size(); ++i) {
          if (pids[i] == pid && calls[i].end == 0) calls[i].end = when;
        }
      }
    }
    return calls;
  }

  std::vector<std::string> seeks() const {
    std::vector<std::string> out;
    for (const FFmpegCall& call : calls()) out.push_back(call.seek());
    return out;
  }

  // The largest number of calls that ran at one moment.
  int maxConcurrent() const {
    std::vector<std::pair<double, int>> events;
    for (const FFmpegCall& call : calls()) {
      events.emplace_back(call.start, 1);
      if (call.end > 0) events.emplace_back(call.end, -1);
    }
    // At one instant an end comes before a start.
    std::sort(events.begin(), events.end());
    int running = 0, most = 0;
    for (const auto& [when, delta] : events) {
      running += delta;
      most = std::max(most, running);
    }
    return most;
  }

 private:
  tovira::testing::TempDir dir_;
  std::string path_;
  std::string log_;
};

struct DecodedJpeg {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;
  bool ok = false;

  const std::uint8_t* pixel(int x, int y) const { return &rgb[(static_cast<std::size_t>(y) * width + x) * 3]; }
};

inline DecodedJpeg decodeJpeg(const std::string& bytes) {
  DecodedJpeg out;
  tjhandle handle = tjInitDecompress();
  int subsampling = 0, colourspace = 0;
  auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  if (tjDecompressHeader3(handle, data, bytes.size(), &out.width, &out.height, &subsampling, &colourspace) == 0) {
    out.rgb.resize(static_cast<std::size_t>(out.width) * out.height * 3);
    out.ok = tjDecompress2(handle, data, bytes.size(), out.rgb.data(), out.width, 0, out.height, TJPF_RGB,
                           TJFLAG_ACCURATEDCT) == 0;
  }
  tjDestroy(handle);
  return out;
}

inline DecodedJpeg decodeJpegFile(const std::string& path) { return decodeJpeg(tovira::testing::readFile(path)); }

// Whether the centre of the image is the red of the test videos.
inline bool isRedFrame(const DecodedJpeg& image) {
  if (!image.ok) return false;
  const std::uint8_t* p = image.pixel(image.width / 2, image.height / 2);
  return p[0] > 200 && p[1] < 70 && p[2] < 70;
}

using tovira::testing::ConsoleCapture;

}  // namespace tovira::thumbnails::testing
