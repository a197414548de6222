/*
 * Checks how the thumbnail generator picks a seek point, runs FFmpeg, falls back to later attempts
 * and placeholders, and reuses what it has cached. Most tests build a Generator on a fresh cache
 * folder and hand it a script in place of FFmpeg: either a logging wrapper around the real tool or
 * a stub that fails in a chosen way. They then compare three traces of one request: the calls in
 * the wrapper's log, the captured console text, and the files left in the cache folder.
 */
#include "thumbnails/generator.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <barrier>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "thumbnails/thumbnail_fixture.h"
#include "tools/locate.h"

namespace tovira::thumbnails {
namespace {

using testing::ConsoleCapture;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::FFmpegWrapper;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using tovira::testing::ScopedPathPrefix;
using tovira::testing::TempDir;
using tovira::testing::ToolWrapper;
using namespace std::chrono_literals;

// Compared with the whole console output below, so its wording, line end and the fact that it
// appears once are all pinned.
constexpr const char* kNotFoundLine =
    "[Artwork] FFmpeg not found in PATH. Install FFmpeg to extract video frames; generated placeholders will be used "
    "for now.\n";

// Lists hidden names too, so a stray temporary file shows up in the comparisons. The result is
// sorted because readdir promises no order, and a folder that cannot be opened gives an empty
// list.
std::vector<std::string> folderEntries(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The expected values fit a tenth of the duration for a poster and 38 % for a backdrop: 30 s gives
// 3.00 and 10 s gives 3.80. Zero and negative durations both count as unknown.
TEST(SeekPointTest, FollowsTheDurationAndTheKind) {
  struct Case {
    const char* kind;
    double duration;
    const char* seek;
  };
  const Case cases[] = {
      {"poster", 10, "2.00"},                               // 1 s raised to the 2 s minimum
      {"backdrop", 10, "3.80"},                             //
      {"poster", 3, "0.30"},                                // not raised: the video is not above 4 s
      {"backdrop", 3, "1.14"},                              //
      {"poster", 4, "0.40"},                                // exactly 4 s is not above 4 s
      {"poster", 30, "3.00"},                               //
      {"poster", 0, "8.00"},                                // unknown duration: the kind's default
      {"backdrop", 0, "28.00"},                             //
      {"backdrop", -1, "28.00"}, {"anything", 10, "2.00"},  // any other kind is a poster
  };
  for (const Case& c : cases) {
    EXPECT_EQ(formatSeek(seekPoint(c.kind, c.duration)), c.seek) << c.kind << " " << c.duration;
  }
}

// Values are rounded, not cut off, so 12.3456 ends in 35; a negative point is raised to zero.
TEST(SeekPointTest, FormatSeekWritesTwoDecimals) {
  EXPECT_EQ(formatSeek(3.8), "3.80");
  EXPECT_EQ(formatSeek(2), "2.00");
  EXPECT_EQ(formatSeek(12.3456), "12.35");
  EXPECT_EQ(formatSeek(-5), "0.00");
}

// The kind is matched by exact case: "Backdrop" with a capital gets the poster's name, in line
// with any unknown kind being a poster.
TEST(FilePathTest, NamesTheFileByIDAndKind) {
  Generator g("/cache/thumbnails", "", "");
  EXPECT_EQ(g.FilePath("0123456789abcdef", "poster"), "/cache/thumbnails/0123456789abcdef.jpg");
  EXPECT_EQ(g.FilePath("0123456789abcdef", "backdrop"), "/cache/thumbnails/0123456789abcdef_backdrop.jpg");
  EXPECT_EQ(g.FilePath("0123456789abcdef", "Backdrop"), "/cache/thumbnails/0123456789abcdef.jpg");
}

// The seek points that reach the real FFmpeg, and the fall-back to 2 s when
// the first point lies past the end of the video.
TEST(EnsureTest, CutsTheFrameAtTheSeekPoint) {
  const auto& videos = testing::testVideos();
  TOVIRA_REQUIRE_VIDEOS(videos);
  const std::string ffprobe = tools::lookBinary("ffprobe");
  struct Case {
    const char* name;
    std::string video;
    bool withProbe;
    const char* kind;
    std::vector<std::string> seeks;
  };
  // Each list holds the -ss values as text, in the order tried. Without a duration a backdrop
  // starts at 28.00, past the end of the 10 s video, so a second run at 2 follows; a poster's 8.00
  // still lies inside 10 s but not inside 5 s. The retry is written as a bare 2, without decimals,
  // which tells it apart from a computed 2.00.
  const Case cases[] = {
      {"10 s poster", videos.tenSeconds, true, "poster", {"2.00"}},
      {"10 s backdrop", videos.tenSeconds, true, "backdrop", {"3.80"}},
      {"3 s poster", videos.threeSeconds, true, "poster", {"0.30"}},
      {"3 s backdrop", videos.threeSeconds, true, "backdrop", {"1.14"}},
      {"no FFprobe poster", videos.tenSeconds, false, "poster", {"8.00"}},
      {"no FFprobe backdrop", videos.tenSeconds, false, "backdrop", {"28.00", "2"}},
      {"no FFprobe 5 s poster", videos.fiveSeconds, false, "poster", {"8.00", "2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir cache;
    FFmpegWrapper wrapper;
    ConsoleCapture console;
    Generator g(cache.path(), wrapper.path(), c.withProbe ? ffprobe : "");

    auto path = g.Ensure("0123456789abcdef", c.video, c.kind);

    const std::string out = console.text();
    ASSERT_TRUE(path.ok()) << path.error().message;
    EXPECT_EQ(*path, g.FilePath("0123456789abcdef", c.kind));
    EXPECT_THAT(wrapper.seeks(), ElementsAreArray(c.seeks));
    EXPECT_THAT(out, Not(HasSubstr("Failed to extract")));
    const testing::DecodedJpeg image = testing::decodeJpegFile(*path);
    EXPECT_TRUE(testing::isRedFrame(image));
    EXPECT_EQ(image.width, kindInfo(c.kind).width);
    EXPECT_EQ(image.height, kindInfo(c.kind).height);
    // Exactly one entry may remain, so this also proves that a first attempt that gave no frame
    // left no temporary file beside the image.
    EXPECT_THAT(folderEntries(cache.path()), ElementsAre(::testing::EndsWith(kindInfo(c.kind).fileSuffix)));
  }
}

// Pins the whole command line for a backdrop of a 10 s video, where 38 % gives 3.80. The scale
// step enlarges or shrinks until both sides cover the target and the crop cuts the surplus: a
// 640x480 frame would become 1280x960 and lose 240 rows. The wrapper's log is split at spaces, so
// the comparison needs a video path without any.
TEST(EnsureTest, PassesTheFullArgumentList) {
  const auto& videos = testing::testVideos();
  TOVIRA_REQUIRE_VIDEOS(videos);
  TempDir cache;
  FFmpegWrapper wrapper;
  ConsoleCapture console;
  Generator g(cache.path(), wrapper.path(), tools::lookBinary("ffprobe"));

  const bool made = g.Ensure("abc", videos.tenSeconds, "backdrop").ok();
  console.text();

  ASSERT_TRUE(made);

  const auto calls = wrapper.calls();
  ASSERT_EQ(calls.size(), 1u);
  std::vector<std::string> args = calls[0].args;
  // Guards the back() and pop_back() below, which are undefined on an empty vector.
  ASSERT_FALSE(args.empty());
  // FFmpeg writes beside the cache file, which then takes its place whole.
  EXPECT_THAT(args.back(), StartsWith(g.FilePath("abc", "backdrop") + "."));
  EXPECT_THAT(args.back(), ::testing::EndsWith(".jpg"));
  args.pop_back();
  EXPECT_THAT(args, ElementsAre("-hide_banner", "-loglevel", "error", "-y", "-ss", "3.80", "-i",
                                "file:" + videos.tenSeconds, "-frames:v", "1", "-an", "-vf",
                                "scale=1280:720:force_original_aspect_ratio=increase,crop=1280:720", "-q:v", "4"));
}

// Two threads ask for the same image at the same moment; one extraction has to serve both, and
// both must get the same path.
TEST(EnsureTest, ConcurrentCallsForOneImageRunFFmpegOnce) {
  const auto& videos = testing::testVideos();
  TOVIRA_REQUIRE_VIDEOS(videos);
  TempDir cache;
  FFmpegWrapper wrapper;
  ConsoleCapture console;
  Generator g(cache.path(), wrapper.path(), tools::lookBinary("ffprobe"));

  // Holds each thread until the other has arrived, so that thread start-up time does not turn the
  // two requests into one after the other.
  std::barrier start(2);
  // Both start as errors, so a result that was never written fails the check below. Each thread
  // writes its own element, which needs no lock.
  Result<std::string> results[2] = {Error{"not run"}, Error{"not run"}};
  std::vector<std::thread> threads;
  for (auto& result : results) {
    threads.emplace_back([&] {
      start.arrive_and_wait();
      result = g.Ensure("0123456789abcdef", videos.tenSeconds, "poster");
    });
  }
  for (auto& t : threads) t.join();
  console.text();

  EXPECT_EQ(wrapper.calls().size(), 1u);
  for (const auto& result : results) {
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_EQ(*result, g.FilePath("0123456789abcdef", "poster"));
  }
  EXPECT_TRUE(testing::isRedFrame(testing::decodeJpegFile(*results[0])));
}

TEST(EnsureTest, NoMoreThanTwoExtractionsRunAtOnce) {
  const auto& videos = testing::testVideos();
  TOVIRA_REQUIRE_VIDEOS(videos);
  TempDir cache;
  // Every extraction waits at the gate, so they stay in flight together for
  // as long as the test wants.
  const std::string gate = cache.file("gate");
  // The wrapper logs a call's start before it waits for the gate, so two logged starts mean two
  // extractions in flight. The thumbnails go into a subfolder, apart from the gate file.
  FFmpegWrapper wrapper(gate);
  ConsoleCapture console;
  Generator g(cache.file("thumbs"), wrapper.path(), tools::lookBinary("ffprobe"));
  const std::vector<std::pair<std::string, std::string>> jobs = {
      {"1111111111111111", videos.threeSeconds},
      {"2222222222222222", videos.fiveSeconds},
      {"3333333333333333", videos.tenSeconds},
  };

  std::vector<std::thread> threads;
  // One whole element per thread: std::vector<bool> packs bits, so its
  // elements cannot be written from several threads.
  std::vector<int> ok(jobs.size());
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    threads.emplace_back([&, i] { ok[i] = g.Ensure(jobs[i].first, jobs[i].second, "backdrop").ok() ? 1 : 0; });
  }
  // Two extractions reach FFmpeg; the third waits for a slot, however long
  // it is given.
  const bool twoStarted = tovira::testing::waitFor([&] { return wrapper.calls().size() >= 2; }, 30s);
  // Proving that something does not happen needs a fixed wait: a third start has one second to
  // show up while the gate is still shut. It runs after the wait for two starts, so both slots are
  // taken by then.
  const bool thirdStarted = tovira::testing::waitFor([&] { return wrapper.calls().size() >= 3; }, 1s);
  (void)cache.write("gate", "");
  // The gate is open and the threads are joined before anything is checked. A failed ASSERT would
  // return from the test, and destroying a joinable thread ends the whole process.
  for (auto& t : threads) t.join();
  console.text();

  EXPECT_TRUE(twoStarted);
  EXPECT_FALSE(thirdStarted) << "a third extraction ran while two were in flight";
  EXPECT_THAT(ok, ElementsAre(1, 1, 1));
  EXPECT_EQ(wrapper.calls().size(), 3u);
  // Exactly two, not at most two: a generator that ran the jobs one by one would fail here as
  // well.
  EXPECT_EQ(wrapper.maxConcurrent(), 2);
  for (const auto& [id, video] : jobs)
    EXPECT_TRUE(testing::isRedFrame(testing::decodeJpegFile(g.FilePath(id, "backdrop")))) << id;
}

// A cached file of 200 bytes is made again and one of 201 is kept, so the limit itself is not
// fresh. The old content is a run of x, not a JPEG; that it comes back unchanged at 201 bytes
// shows that the content is not examined.
TEST(EnsureTest, FreshMeansLargerThan200Bytes) {
  const auto& videos = testing::testVideos();
  TOVIRA_REQUIRE_VIDEOS(videos);
  struct Case {
    std::size_t size;
    bool regenerated;
  };
  for (const Case c : {Case{200, true}, Case{201, false}, Case{0, true}}) {
    SCOPED_TRACE(c.size);
    TempDir cache;
    FFmpegWrapper wrapper;
    ConsoleCapture console;
    Generator g(cache.path(), wrapper.path(), tools::lookBinary("ffprobe"));
    const std::string old(c.size, 'x');
    cache.write("0123456789abcdef.jpg", old);

    auto path = g.Ensure("0123456789abcdef", videos.tenSeconds, "poster");
    console.text();

    ASSERT_TRUE(path.ok());
    // Zero calls for the fresh file prove that it was served without starting FFmpeg, not merely
    // rebuilt with an equal result.
    EXPECT_EQ(wrapper.calls().size(), c.regenerated ? 1u : 0u);
    const std::string now = tovira::testing::readFile(*path);
    if (c.regenerated) {
      EXPECT_TRUE(testing::isRedFrame(testing::decodeJpeg(now)));
    } else {
      EXPECT_EQ(now, old);
    }
  }
}

// The cache folder is two levels deep and does not exist yet, so the placeholders also show that
// missing parents are created.
TEST(EnsureTest, WithoutFFmpegDrawsPlaceholders) {
  const auto& videos = testing::testVideos();
  TOVIRA_REQUIRE_VIDEOS(videos);
  TempDir cache;
  ConsoleCapture console;
  Generator g(cache.file("nested/thumbnails"), "", tools::lookBinary("ffprobe"));
  auto poster = g.Ensure("a", videos.tenSeconds, "poster");
  auto backdrop = g.Ensure("a", videos.tenSeconds, "backdrop");
  const std::string out = console.text();

  // Two images were asked for, yet the notice is there once and nothing else is printed: a
  // placeholder drawn for lack of FFmpeg is not reported as a failed extraction.
  EXPECT_EQ(out, kNotFoundLine);
  ASSERT_TRUE(poster.ok()) << poster.error().message;
  ASSERT_TRUE(backdrop.ok()) << backdrop.error().message;
  const testing::DecodedJpeg posterImage = testing::decodeJpegFile(*poster);
  const testing::DecodedJpeg backdropImage = testing::decodeJpegFile(*backdrop);
  EXPECT_EQ(posterImage.width, 500);
  EXPECT_EQ(posterImage.height, 750);
  EXPECT_EQ(backdropImage.width, 1280);
  EXPECT_EQ(backdropImage.height, 720);
  EXPECT_FALSE(testing::isRedFrame(posterImage));
  // Compared byte by byte, which relies on drawing and encoding giving the same bytes for the same
  // ID and kind.
  EXPECT_EQ(tovira::testing::readFile(*poster), *encodeJpeg(placeholderImage("a", "poster"), kPlaceholderQuality));
}

TEST(EnsureTest, AFileWithoutPictureEndsInAPlaceholderAndTheFailureLine) {
  const auto& videos = testing::testVideos();
  TOVIRA_REQUIRE_VIDEOS(videos);
  TempDir cache;
  FFmpegWrapper wrapper;
  ConsoleCapture console;
  Generator g(cache.path(), wrapper.path(), tools::lookBinary("ffprobe"));

  auto path = g.Ensure("0123456789abcdef", videos.noPicture, "poster");
  const std::string out = console.text();

  ASSERT_TRUE(path.ok()) << path.error().message;
  // The probe's 1 s puts the first point at 0.10 s; then 2 s, then the first frame.
  EXPECT_THAT(wrapper.seeks(), ElementsAre("0.10", "2", "none"));
  EXPECT_THAT(out, HasSubstr("[Artwork] Failed to extract frame from no-picture.mkv (poster): exit status 1 "));
  // FFmpeg's own complaint, trimmed, ends the line.
  const std::size_t at = out.find("exit status 1 ");
  ASSERT_NE(at, std::string::npos);
  // 14 is the length of "exit status 1 ", so reason starts at the first character of FFmpeg's own
  // text and runs to the end of the console output. The checks that follow ask for more than a
  // bare line end, no leading space, and a single newline, which means the failure is reported on
  // one line and nothing is printed after it.
  const std::string reason = out.substr(at + 14);
  EXPECT_GT(reason.size(), 1u);
  EXPECT_NE(reason.front(), ' ');
  EXPECT_THAT(reason, ::testing::EndsWith("\n"));
  EXPECT_EQ(std::count(reason.begin(), reason.end(), '\n'), 1) << reason;
  EXPECT_EQ(tovira::testing::readFile(*path),
            *encodeJpeg(placeholderImage("0123456789abcdef", "poster"), kPlaceholderQuality));
  // Nothing of the failed attempts is left behind.
  EXPECT_THAT(folderEntries(cache.path()), ElementsAre("0123456789abcdef.jpg"));
}

// Even when no attempt yields a frame, Ensure succeeds, because the placeholder takes the image's
// place. The seeks show the full ladder: the backdrop's default for an unknown duration, then 2 s,
// then a run without -ss.
TEST(EnsureTest, AFileThatIsNoVideoFailsEveryAttempt) {
  TempDir cache;
  FFmpegWrapper wrapper;
  ConsoleCapture console;
  const std::string notVideo = cache.write("broken.mp4", std::string(4096, 'z'));
  Generator g(cache.file("thumbs"), wrapper.path(), "");

  const bool made = g.Ensure("broken", notVideo, "backdrop").ok();
  const std::string out = console.text();

  ASSERT_TRUE(made);

  EXPECT_THAT(wrapper.seeks(), ElementsAre("28.00", "2", "none"));
  EXPECT_THAT(out, StartsWith("[Artwork] FFmpeg detected: " + wrapper.path() + "\n"));
  EXPECT_THAT(out, HasSubstr("[Artwork] Failed to extract frame from broken.mp4 (backdrop): exit status 1 "));
  EXPECT_EQ(tovira::testing::readFile(g.FilePath("broken", "backdrop")),
            *encodeJpeg(placeholderImage("broken", "backdrop"), kPlaceholderQuality));
}

// FFmpeg may end well without writing a frame (a seek past the end does);
// an FFmpeg that always does so shows how such a first attempt is reported.
TEST(EnsureTest, AnAttemptThatEndsWellWithoutAFrameIsReportedAsNil) {
  TempDir cache;
  // The stub ignores its arguments, so the film named below need not exist.
  const std::string silent = cache.write("bin/ffmpeg", "#!/bin/sh\nexit 0\n");
  ::chmod(silent.c_str(), 0755);
  ConsoleCapture console;
  Generator g(cache.file("thumbs"), silent, "");

  const bool made = g.Ensure("0123456789abcdef", "/media/Some Film.mkv", "poster").ok();
  const std::string out = console.text();

  ASSERT_TRUE(made);

  // The line is made of the status, a space and FFmpeg's trimmed error text. The stub writes no
  // such text, which leaves the space just before the line end. Only the file's name is shown, not
  // its folder.
  EXPECT_THAT(out, HasSubstr("[Artwork] Failed to extract frame from Some Film.mkv (poster): <nil> \n"));
  EXPECT_THAT(folderEntries(cache.file("thumbs")), ElementsAre("0123456789abcdef.jpg"));
}

// One budget covers all three attempts: an FFmpeg that hangs is killed when
// it runs out, and the attempts after it fail without starting.
TEST(EnsureTest, OneDeadlineCoversEveryAttempt) {
  TempDir cache;
  const std::string log = cache.file("calls.log");
  // exec makes sleep take over the shell's process, so the kill reaches the sleeper itself.
  // Without it the shell would die and sleep would live on, holding the error stream open.
  const std::string hanging =
      cache.write("bin/ffmpeg", "#!/bin/sh\necho call >> '" + log + "'\necho 'stuck on input' >&2\nexec sleep 30\n");
  ::chmod(hanging.c_str(), 0755);
  ConsoleCapture console;
  // A budget of 300 ms against a stub that sleeps 30 s: the first attempt uses it up.
  Generator g(cache.file("thumbs"), hanging, "", std::chrono::milliseconds(300));

  const bool made = g.Ensure("0123456789abcdef", "/media/Stuck.mkv", "poster").ok();
  const std::string out = console.text();

  EXPECT_TRUE(made);
  // One line in the log means one start, although three attempts are allowed. The report below
  // still carries that first attempt's signal and error text, not the reason why the later ones
  // did not start.
  EXPECT_EQ(tovira::testing::readFile(log), "call\n");
  EXPECT_THAT(out,
              HasSubstr("[Artwork] Failed to extract frame from Stuck.mkv (poster): signal: killed stuck on input\n"));
  EXPECT_EQ(tovira::testing::readFile(g.FilePath("0123456789abcdef", "poster")),
            *encodeJpeg(placeholderImage("0123456789abcdef", "poster"), kPlaceholderQuality));
}

TEST(EnsureTest, FailsOnlyWhenNotEvenThePlaceholderCanBeWritten) {
  TempDir dir;
  const std::string file = dir.write("plain-file", "x");
  ConsoleCapture console;
  // The cache folder would have to lie inside a regular file, which the system refuses to any
  // user. A read-only folder would not do, since root may write there.
  Generator g(file + "/thumbnails", "", "");

  auto path = g.Ensure("a", "/nowhere.mp4", "poster");
  console.text();

  EXPECT_FALSE(path.ok());
}

// A still image made by the real FFmpeg from one of its test sources.
std::string makePhoto(const TempDir& dir, const std::string& name, const std::string& size) {
  // -update 1 has FFmpeg take the output name literally, so a name with %03d in it is not expanded
  // as a numbered sequence. A failure is recorded with EXPECT because ASSERT returns without a
  // value, which a function returning a string cannot do.
  std::string failure;
  const std::string path = dir.file(name);
  const bool made = testing::makeVideo(
      tools::lookBinary("ffmpeg"),
      {"-f", "lavfi", "-i", "testsrc2=size=" + size + ":duration=1", "-frames:v", "1", "-update", "1", path}, failure);
  EXPECT_TRUE(made) << failure;
  return path;
}

TEST(EnsurePhotoTest, MakesACopyAtMost400PixelsWideOnce) {
  TempDir photos;
  struct Case {
    const char* name;
    const char* size;
    int width;
    int height;
  };
  // The width is capped at 400 and the height follows the ratio: 1200x600 is divided by three to
  // 400x200. At 400 or less the size stays, so the 300x400 photo is not enlarged. The names with
  // spaces and with %03d check that a photo's path is read as one plain file.
  const Case cases[] = {
      {"wide.jpg", "1200x600", 400, 200},
      {"panorama.png", "1600x400", 400, 100},
      {"exactly.jpg", "400x300", 400, 300},
      {"retrato pequeno.jpg", "300x400", 300, 400},
      {"a name read as a sequence %03d.jpg", "800x600", 400, 300},
      {"animation.gif", "640x480", 400, 300},
      {"bitmap.bmp", "800x200", 400, 100},
      {"image.webp", "1000x500", 400, 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir cache;
    FFmpegWrapper wrapper;
    Generator g(cache.path(), wrapper.path(), "");
    const std::string photo = makePhoto(photos, c.name, c.size);

    auto path = g.EnsurePhoto("0123456789abcdef", photo);
    ASSERT_TRUE(path.ok()) << path.error().message;
    EXPECT_EQ(*path, cache.file("0123456789abcdef_photo.jpg"));
    const testing::DecodedJpeg image = testing::decodeJpegFile(*path);
    ASSERT_TRUE(image.ok);
    EXPECT_EQ(image.width, c.width);
    EXPECT_EQ(image.height, c.height);

    // Made once: later requests are served from the cache.
    const std::size_t runs = wrapper.calls().size();
    // The number of runs is compared with the count before, so the test does not depend on how
    // many the first request took. Ensure with kPhoto must find the same cached copy as
    // EnsurePhoto.
    EXPECT_TRUE(g.EnsurePhoto("0123456789abcdef", photo).ok());
    EXPECT_TRUE(g.Ensure("0123456789abcdef", photo, kPhoto).ok());
    EXPECT_EQ(wrapper.calls().size(), runs);
    EXPECT_THAT(folderEntries(cache.path()), ElementsAre("0123456789abcdef_photo.jpg"));
  }
}

TEST(EnsurePhotoTest, AChangedPhotoIsMadeAgainAndABrokenOneIsNotRetriedUntilItChanges) {
  TempDir photos;
  TempDir cache;
  FFmpegWrapper wrapper;
  ConsoleCapture console;
  Generator g(cache.path(), wrapper.path(), "");
  const std::string photo = makePhoto(photos, "foto.jpg", "1200x600");
  auto first = g.EnsurePhoto("0123456789abcdef", photo);
  ASSERT_TRUE(first.ok()) << first.error().message;
  EXPECT_EQ(testing::decodeJpegFile(*first).height, 200);

  // Edited after its copy was made: the copy is made again.
  makePhoto(photos, "foto.jpg", "1600x400");
  // Sets the copy's access and modification times back an hour, so the edited photo is clearly the
  // newer of the two. Both were written moments apart, and their order could otherwise be lost in
  // the file system's time resolution.
  const timespec anHourAgo[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, first->c_str(), anHourAgo, 0), 0);
  auto second = g.EnsurePhoto("0123456789abcdef", photo);
  ASSERT_TRUE(second.ok());
  // 1600x400 shrinks to 400x100, so a height of 100 instead of 200 proves that the copy comes from
  // the edited photo.
  EXPECT_EQ(testing::decodeJpegFile(*second).height, 100);

  // Not a picture: no placeholder, one failure line, and no second try.
  const std::string broken = photos.write("quebrada.jpg", std::string(4096, 'x'));
  // The checks ask that the count grows on the first request and stands still on the second,
  // without fixing how many attempts a broken photo gets.
  const std::size_t before = wrapper.calls().size();
  EXPECT_FALSE(g.EnsurePhoto("1111111111111111", broken).ok());
  const std::size_t tried = wrapper.calls().size();
  EXPECT_GT(tried, before);
  EXPECT_FALSE(g.EnsurePhoto("1111111111111111", broken).ok());
  EXPECT_EQ(wrapper.calls().size(), tried);
  EXPECT_FALSE(tovira::testing::fileExists(g.FilePath("1111111111111111", kPhoto)));
  EXPECT_THAT(console.text(), HasSubstr("[Artwork] Failed to make a thumbnail of the photo quebrada.jpg: exit status"));

  // Replaced by a photo: tried again.
  makePhoto(photos, "quebrada.jpg", "300x200");
  // Same ID and same path as the failed requests, so the remembered failure must give way once the
  // file has changed. The new photo is narrower than 400 and keeps its width of 300.
  auto repaired = g.EnsurePhoto("1111111111111111", broken);
  ASSERT_TRUE(repaired.ok()) << repaired.error().message;
  EXPECT_EQ(testing::decodeJpegFile(*repaired).width, 300);
}

TEST(EnsurePhotoTest, WithoutFFmpegThereIsNoCopyAndNoPlaceholder) {
  TempDir photos;
  TempDir cache;
  // The source photo is still made by the real FFmpeg; it is the generator below that gets none.
  const std::string photo = makePhoto(photos, "foto.jpg", "1200x600");
  ConsoleCapture console;
  Generator g(cache.path(), "", "");
  EXPECT_FALSE(g.EnsurePhoto("0123456789abcdef", photo).ok());
  EXPECT_THAT(folderEntries(cache.path()), ::testing::IsEmpty());
}

// The cleaning belongs to the constructor: no image is requested before the folder is listed.
// Leftovers carry their target's full name followed by a suffix that ends in .part.jpg, and an
// empty one goes as well.
TEST(GeneratorTest, StartingRemovesTheTemporaryFilesAnEarlierRunLeft) {
  TempDir cache;
  // What extractions cut short by a killed server leave beside their targets.
  (void)cache.write("1111111111111111_backdrop.jpg.4242-0.part.jpg", "half a JPEG");
  (void)cache.write("2222222222222222.jpg.77-13.part.jpg", "");
  // Finished images, and a folder that merely has the name, stay.
  (void)cache.write("1111111111111111.jpg", std::string(300, 'x'));
  (void)cache.write("3333333333333333_backdrop.jpg", std::string(300, 'x'));
  (void)cache.mkdir("odd.part.jpg");
  ConsoleCapture console;
  Generator g(cache.path(), "", "");
  EXPECT_THAT(folderEntries(cache.path()),
              ElementsAre("1111111111111111.jpg", "3333333333333333_backdrop.jpg", "odd.part.jpg"));
}

// The tools are looked up while New runs, and later changes of PATH must not matter. Two pairs of
// wrappers make this visible: one in front while the generator is made, the other in front while
// it works.
TEST(NewTest, CreatesTheFolderAndLooksFFmpegUpOnce) {
  const auto& videos = testing::testVideos();
  TOVIRA_REQUIRE_VIDEOS(videos);
  TempDir dir;
  // The tools on PATH when the generator is made...
  FFmpegWrapper ffmpeg;
  // Made before PATH is changed, because a ToolWrapper looks up the real tool when it is
  // constructed.
  ToolWrapper ffprobe("ffprobe");
  std::unique_ptr<Generator> g;
  std::string out;
  {
    const ScopedPathPrefix tools(ffmpeg.binDir() + ":" + ffprobe.binDir());
    ConsoleCapture console;
    g = New(dir.file("cache/thumbnails"));
    out = console.text();
  }
  // ...and others that come first on PATH afterwards, which it never asks for.
  FFmpegWrapper laterFFmpeg;
  // Made after the first prefix is gone from PATH. Inside that scope this wrapper would have found
  // the first one and forwarded to it, and its calls would have been counted there.
  ToolWrapper laterFFprobe("ffprobe");
  const ScopedPathPrefix later(laterFFmpeg.binDir() + ":" + laterFFprobe.binDir());
  ConsoleCapture console;
  // Two IDs, so neither request is served from the cache. The seek points, 0.30 for the 3 s poster
  // and 1.90 for the 5 s backdrop, lie inside the videos, so one extraction each is enough.
  ASSERT_TRUE(g->Ensure("1111111111111111", videos.threeSeconds, "poster").ok());
  ASSERT_TRUE(g->Ensure("2222222222222222", videos.fiveSeconds, "backdrop").ok());
  console.text();

  struct stat st {};
  EXPECT_EQ(::stat(dir.file("cache/thumbnails").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(g->ffmpeg(), ffmpeg.path());
  EXPECT_EQ(g->ffprobe(), ffprobe.path());
  EXPECT_EQ(out, "[Artwork] FFmpeg detected: " + ffmpeg.path() + "\n");
  // Two runs for two images also show that making the generator ran neither tool; it just looked
  // for them.
  EXPECT_EQ(ffmpeg.calls().size(), 2u);
  EXPECT_EQ(ffprobe.calls().size(), 2u);
  EXPECT_TRUE(laterFFmpeg.calls().empty());
  EXPECT_TRUE(laterFFprobe.calls().empty());
}

}  // namespace
}  // namespace tovira::thumbnails
