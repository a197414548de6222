#pragma once

// Small media files made by the real FFmpeg once per test process, in a
// temporary folder that goes away at exit.

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "tools/locate.h"
#include "tools/run.h"

namespace tovira::media::testdata {

struct GeneratedMedia {
  // 2 s of 64x64 H.264; audio 5.1 AC-3 tagged eng, then stereo AAC tagged por;
  // subtitles tagged eng titled Forced, then por without a title.
  std::string video;
  // 2 s of stereo MP3 without tags, with a JPEG cover picture.
  std::string songWithCover;
  // 2 s of stereo MP3 without a picture: never complete (no video codec).
  std::string songWithoutCover;
  // Audio and two untitled English subtitle streams, no video: never complete.
  std::string audioWithSubtitles;
  // MOV: AAC tagged eng, a timecode data stream, AC-3 tagged por.
  std::string dataBetweenAudio;
  // A text file named like a video.
  std::string notMedia;
  bool ok = false;
  std::string failure;
};

inline bool runFfmpeg(const std::string& ffmpeg, std::vector<std::string> args, std::string& failure) {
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

inline GeneratedMedia makeMedia(const testing::TempDir& dir) {
  GeneratedMedia m;
  const std::string ffmpeg = tools::lookBinary("ffmpeg");
  if (ffmpeg.empty()) {
    m.failure = "ffmpeg not found";
    return m;
  }
  const std::string english = dir.write("en.srt", "1\n00:00:00,000 --> 00:00:01,000\nHello\n");
  const std::string portuguese = dir.write("pt.srt", "1\n00:00:00,500 --> 00:00:01,500\nOla\n");
  const std::string video = "testsrc=size=64x64:rate=10:duration=2";
  const std::string tone = "sine=frequency=440:sample_rate=48000:duration=2";

  m.video = dir.file("video.mkv");
  m.songWithCover = dir.file("cover.mp3");
  m.songWithoutCover = dir.file("plain.mp3");
  m.audioWithSubtitles = dir.file("audio-subs.mkv");
  m.dataBetweenAudio = dir.file("data.mov");
  m.notMedia = dir.write("notmedia.mkv", "this is not a video\n");
  const std::string timecoded = dir.file("timecoded.mov");

  std::string& f = m.failure;
  m.ok = runFfmpeg(ffmpeg,
                   {"-f",
                    "lavfi",
                    "-i",
                    video,
                    "-f",
                    "lavfi",
                    "-i",
                    tone,
                    "-f",
                    "lavfi",
                    "-i",
                    tone,
                    "-i",
                    english,
                    "-i",
                    portuguese,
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
                    "language=por",
                    m.video},
                   f) &&
         runFfmpeg(ffmpeg,
                   {"-f",
                    "lavfi",
                    "-i",
                    tone,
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
                    "3",
                    m.songWithCover},
                   f) &&
         runFfmpeg(ffmpeg, {"-f", "lavfi", "-i", tone, "-c:a", "libmp3lame", "-ac", "2", m.songWithoutCover}, f) &&
         runFfmpeg(ffmpeg,
                   {"-f",
                    "lavfi",
                    "-i",
                    tone,
                    "-i",
                    english,
                    "-i",
                    english,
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
                    "language=eng",
                    m.audioWithSubtitles},
                   f) &&
         // The timecode track of a MOV is a data stream; a second pass puts it
         // between two audio streams.
         runFfmpeg(ffmpeg, {"-f",      "lavfi",     "-i",   video,  "-f",        "lavfi",       "-i",
                            tone,      "-map",      "0:v",  "-map", "1:a",       "-c:v",        "libx264",
                            "-preset", "ultrafast", "-c:a", "aac",  "-timecode", "00:00:00:00", timecoded},
                   f) &&
         runFfmpeg(ffmpeg,
                   {"-i",
                    timecoded,
                    "-f",
                    "lavfi",
                    "-i",
                    tone,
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
                    "language=por",
                    m.dataBetweenAudio},
                   f);
  return m;
}

// The files, made on first use and shared by every test of the process.
inline const GeneratedMedia& generatedMedia() {
  static const testing::TempDir dir;
  static const GeneratedMedia media = makeMedia(dir);
  return media;
}

#define TOVIRA_REQUIRE_MEDIA(m) ASSERT_TRUE((m).ok) << (m).failure

}  // namespace tovira::media::testdata
