#pragma once

// Small media files made by the real FFmpeg when a test first asks for one,
// in a temporary folder shared by the tests of the process and removed at exit.

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "tools/locate.h"
#include "tools/run.h"

namespace tovira::media::testdata {

class GeneratedMedia {
 public:
  // 2 s of 64x64 H.264; audio 5.1 AC-3 tagged eng, then stereo AAC tagged por;
  // subtitles tagged eng titled Forced, then por without a title.
  const std::string& video() {
    return make("video.mkv", {"-f",
                              "lavfi",
                              "-i",
                              kVideo,
                              "-f",
                              "lavfi",
                              "-i",
                              kTone,
                              "-f",
                              "lavfi",
                              "-i",
                              kTone,
                              "-i",
                              englishSrt(),
                              "-i",
                              portugueseSrt(),
                              "-map",
                              "0:v",
                              "-map",
                              "1:a",
                              "-map",
                              "2:a",
                              "-map",
                              "3",
                              "-map",
                              "4",
                              "-c:v",
                              "libx264",
                              "-preset",
                              "ultrafast",
                              "-c:a:0",
                              "ac3",
                              "-ac:a:0",
                              "6",
                              "-c:a:1",
                              "aac",
                              "-ac:a:1",
                              "2",
                              "-c:s",
                              "srt",
                              "-metadata:s:a:0",
                              "language=eng",
                              "-metadata:s:a:1",
                              "language=por",
                              "-metadata:s:s:0",
                              "language=eng",
                              "-metadata:s:s:0",
                              "title=Forced",
                              "-metadata:s:s:1",
                              "language=por"});
  }
  // 2 s of stereo MP3 without tags, with a JPEG cover picture.
  const std::string& songWithCover() {
    return make("cover.mp3", {"-f",
                              "lavfi",
                              "-i",
                              kTone,
                              "-f",
                              "lavfi",
                              "-i",
                              "color=c=red:size=32x32:duration=1",
                              "-map",
                              "0:a",
                              "-map",
                              "1:v",
                              "-frames:v",
                              "1",
                              "-c:a",
                              "libmp3lame",
                              "-ac",
                              "2",
                              "-c:v",
                              "mjpeg",
                              "-disposition:v",
                              "attached_pic",
                              "-id3v2_version",
                              "3"});
  }
  // 2 s of stereo MP3 without a picture: never complete (no video codec).
  const std::string& songWithoutCover() {
    return make("plain.mp3", {"-f", "lavfi", "-i", kTone, "-c:a", "libmp3lame", "-ac", "2"});
  }
  // Audio and two untitled English subtitle streams, no video: never complete.
  const std::string& audioWithSubtitles() {
    return make("audio-subs.mkv", {"-f",
                                   "lavfi",
                                   "-i",
                                   kTone,
                                   "-i",
                                   englishSrt(),
                                   "-i",
                                   englishSrt(),
                                   "-map",
                                   "0:a",
                                   "-map",
                                   "1",
                                   "-map",
                                   "2",
                                   "-c:a",
                                   "aac",
                                   "-c:s",
                                   "srt",
                                   "-metadata:s:s:0",
                                   "language=eng",
                                   "-metadata:s:s:1",
                                   "language=eng"});
  }
  // MOV: AAC tagged eng, a timecode data stream, AC-3 tagged por.
  const std::string& dataBetweenAudio() {
    // The timecode track of a MOV is a data stream; a second pass puts it
    // between two audio streams.
    const std::string& timecoded =
        make("timecoded.mov",
             {"-f",   "lavfi", "-i",   kVideo,    "-f",      "lavfi",     "-i",   kTone, "-map",      "0:v",
              "-map", "1:a",   "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", "-timecode", "00:00:00:00"});
    if (timecoded.empty()) return timecoded;
    return make("data.mov", {"-i",
                             timecoded,
                             "-f",
                             "lavfi",
                             "-i",
                             kTone,
                             "-map",
                             "0:a",
                             "-map",
                             "0:d",
                             "-map",
                             "1:a",
                             "-c:a:0",
                             "copy",
                             "-c:d",
                             "copy",
                             "-c:a:1",
                             "ac3",
                             "-metadata:s:a:0",
                             "language=eng",
                             "-metadata:s:a:1",
                             "language=por"});
  }
  // A text file named like a video.
  std::string notMedia() { return dir_.write("notmedia.mkv", "this is not a video\n"); }

  const std::string& failure() const { return failure_; }

 private:
  static constexpr const char* kVideo = "testsrc=size=64x64:rate=10:duration=2";
  static constexpr const char* kTone = "sine=frequency=440:sample_rate=48000:duration=2";

  std::string englishSrt() { return dir_.write("en.srt", "1\n00:00:00,000 --> 00:00:01,000\nHello\n"); }
  std::string portugueseSrt() { return dir_.write("pt.srt", "1\n00:00:00,500 --> 00:00:01,500\nOla\n"); }

  // The path of `name`, made with the given input and output options on first
  // use; "" when FFmpeg failed (the reason is in failure()).
  const std::string& make(const std::string& name, const std::vector<std::string>& options) {
    auto found = made_.find(name);
    if (found != made_.end()) return found->second;
    std::string& path = made_[name];
    const std::string ffmpeg = tools::lookBinary("ffmpeg");
    if (ffmpeg.empty()) {
      failure_ = "ffmpeg not found";
      return path;
    }
    std::vector<std::string> argv = {ffmpeg, "-hide_banner", "-loglevel", "error", "-nostdin", "-y"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(dir_.file(name));
    auto run = tools::runTool(argv, std::chrono::seconds(60), platform::Output::kDiscard, platform::Output::kCapture);
    if (!run.ok()) {
      failure_ = run.error().message;
    } else if (run->exitCode != 0) {
      failure_ = "ffmpeg failed making " + name + ": " + run->err;
    } else {
      path = dir_.file(name);
    }
    return path;
  }

  testing::TempDir dir_;
  std::map<std::string, std::string> made_;
  std::string failure_;
};

inline GeneratedMedia& generatedMedia() {
  static GeneratedMedia media;
  return media;
}

// Declares `var` as the path of a generated file, or fails the test.
#define TOVIRA_MEDIA_FILE(var, which)                                          \
  const std::string var = ::tovira::media::testdata::generatedMedia().which(); \
  ASSERT_FALSE(var.empty()) << ::tovira::media::testdata::generatedMedia().failure()

}  // namespace tovira::media::testdata
