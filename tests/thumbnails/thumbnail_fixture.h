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
#include "support/tool_wrapper.h"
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

using FFmpegCall = tovira::testing::ToolCall;

// The tool wrapper of the test support library, named ffmpeg.
class FFmpegWrapper : public tovira::testing::ToolWrapper {
 public:
  explicit FFmpegWrapper(const std::string& gate = "") : ToolWrapper("ffmpeg", gate, tools::lookBinary("ffmpeg")) {}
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
