/*
 * Runs the artwork warm-up against a scanner filled by hand and a generator whose ffmpeg is a
 * wrapper that logs its calls. Two tests run it on a thread, hold the first extraction at a gate
 * file, change something meanwhile, then write the gate and join. The thread borrows the scanner
 * and the generator by reference, so it must be joined before they go. The outcome is read from
 * the call log, the console text and the files in the cache folder.
 */
#include "thumbnails/warmup.h"

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "media/scanner.h"
#include "models/media_item.h"
#include "support/temp_dir.h"
#include "thumbnails/generator.h"
#include "thumbnails/thumbnail_fixture.h"
#include "tools/locate.h"

namespace tovira::thumbnails {
namespace {

using namespace std::chrono_literals;
using testing::ConsoleCapture;
using testing::FFmpegWrapper;
using tovira::testing::TempDir;

// Same host and port as the scanners below are given. A URL under this prefix marks an image to be
// made here, kTMDB one that is not.
constexpr const char* kLocal = "http://192.168.0.10:8080/thumbnails/";
constexpr const char* kTMDB = "https://image.tmdb.org/t/p/w500/poster.jpg";

models::MediaItem item(std::string id, std::string type, std::string video, std::string poster, std::string backdrop) {
  models::MediaItem m;
  m.ID = std::move(id);
  m.Type = std::move(type);
  m.Title = m.ID;
  m.Filename = m.ID + ".mp4";
  m.FilePath = std::move(video);
  m.PosterURL = std::move(poster);
  m.BackdropURL = std::move(backdrop);
  return m;
}

// The library folder of the test videos: only videos within one are read.
std::vector<std::string> videoFolders(const testing::TestVideos& videos) {
  return {videos.tenSeconds.substr(0, videos.tenSeconds.rfind('/'))};
}

// Looks before it sleeps, so a condition already met returns at once; otherwise it polls every 10
// ms and can overrun the timeout by about one round.
bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

TEST(WarmLocalArtworkTest, MakesTheLocalImagesOfMoviesAndEpisodesEvenAcrossARescan) {
  const auto& videos = testing::testVideos();
  TOVIRA_REQUIRE_VIDEOS(videos);
  TempDir dir;
  const std::string gate = dir.file("gate");
  FFmpegWrapper wrapper(gate);
  media::Scanner scanner(videoFolders(videos), "", "192.168.0.10", 8080);
  const std::string movie = "aaaaaaaaaaaaaaaa", episode = "bbbbbbbbbbbbbbbb", photo = "cccccccccccccccc",
                    official = "dddddddddddddddd";
  // One image for the movie, whose backdrop is at kTMDB, two for the episode, none for the photo
  // despite its local URLs, none for the last item: 3 images from 2 videos.
  scanner.replaceItems({
      item(movie, "movie", videos.tenSeconds, kLocal + movie + ".jpg", kTMDB),
      item(episode, "series", videos.fiveSeconds, kLocal + episode + ".jpg", kLocal + episode + "_backdrop.jpg"),
      item(photo, "photo", videos.threeSeconds, kLocal + photo + ".jpg", kLocal + photo + "_backdrop.jpg"),
      item(official, "movie", videos.threeSeconds, kTMDB, kTMDB),
  });
  // Started before the generator is built, so anything printed while building it is compared too.
  ConsoleCapture console;
  Generator g(dir.file("cache"), wrapper.path(), tools::lookBinary("ffprobe"));

  std::thread warm([&] { WarmLocalArtwork(scanner, g); });
  // With the first extraction held in flight, a rescan empties the library;
  // the warm-up goes on with the records it listed.
  const bool started = waitFor([&] { return !wrapper.calls().empty(); }, 20s);
  scanner.replaceItems({});
  (void)dir.write("gate", "");
  warm.join();
  const std::string out = console.text();

  // Asserted only after the join: returning while the thread is still joinable would end the whole
  // test process through std::terminate.
  ASSERT_TRUE(started);
  EXPECT_EQ(out, "[Artwork] FFmpeg detected: " + wrapper.path() +
                     "\n[Artwork] Generating thumbnails for 2 video(s) without official poster...\n");
  EXPECT_EQ(wrapper.calls().size(), 3u);
  // Red in the centre shows that a frame of the video was used; mere existence would also fit a
  // placeholder.
  EXPECT_TRUE(testing::isRedFrame(testing::decodeJpegFile(g.FilePath(movie, "poster"))));
  EXPECT_TRUE(testing::isRedFrame(testing::decodeJpegFile(g.FilePath(episode, "poster"))));
  EXPECT_TRUE(testing::isRedFrame(testing::decodeJpegFile(g.FilePath(episode, "backdrop"))));
  for (const std::string& absent :
       {g.FilePath(movie, "backdrop"), g.FilePath(photo, "poster"), g.FilePath(official, "poster")}) {
    EXPECT_FALSE(tovira::testing::fileExists(absent)) << absent;
  }
}

TEST(WarmLocalArtworkTest, AStopEndsTheWarmUpBeforeTheNextImage) {
  const auto& videos = testing::testVideos();
  TOVIRA_REQUIRE_VIDEOS(videos);
  TempDir dir;
  const std::string gate = dir.file("gate");
  FFmpegWrapper wrapper(gate);
  media::Scanner scanner(videoFolders(videos), "", "192.168.0.10", 8080);
  const std::string first = "aaaaaaaaaaaaaaaa", second = "bbbbbbbbbbbbbbbb";
  // The order matters: the first item is the one held at the gate, and the stop must keep the
  // second from starting.
  scanner.replaceItems({
      item(first, "movie", videos.tenSeconds, kLocal + first + ".jpg", kTMDB),
      item(second, "movie", videos.fiveSeconds, kLocal + second + ".jpg", kTMDB),
  });
  ConsoleCapture console;
  Generator g(dir.file("cache"), wrapper.path(), tools::lookBinary("ffprobe"));

  std::stop_source stop;
  std::thread warm([&] { WarmLocalArtwork(scanner, g, stop.get_token()); });
  const bool started = waitFor([&] { return !wrapper.calls().empty(); }, 20s);
  // Asked while the first image is being made: that one is finished, no other is begun.
  stop.request_stop();
  (void)dir.write("gate", "");
  warm.join();

  ASSERT_TRUE(started);
  EXPECT_EQ(wrapper.calls().size(), 1u);
  EXPECT_TRUE(tovira::testing::fileExists(g.FilePath(first, "poster")));
  EXPECT_FALSE(tovira::testing::fileExists(g.FilePath(second, "poster")));
}

TEST(WarmLocalArtworkTest, SaysNothingWhenNoItemNeedsLocalArtwork) {
  TempDir dir;
  media::Scanner scanner({}, "", "192.168.0.10", 8080);
  scanner.replaceItems({item("dddddddddddddddd", "movie", "/nowhere.mp4", kTMDB, kTMDB)});
  Generator g(dir.file("cache"), "", "");

  // Started after the generator is built, so only the warm-up's own output counts.
  ConsoleCapture console;
  WarmLocalArtwork(scanner, g);

  EXPECT_EQ(console.text(), "");
}

}  // namespace
}  // namespace tovira::thumbnails
