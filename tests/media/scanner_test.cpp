/*
 * Fills a Scanner's item table directly through replaceItems, without a folder scan, and checks
 * what queries and completion make of it. The first tests need no media; the later ones point
 * records at generated files, so that GetByID, EnsureDuration, probeAllDurations or the task begun
 * by startCompletion must run ffprobe. Completion puts a new record in the table and leaves the
 * old one alone, which is why tests compare pointers as well as fields. Where the number or
 * overlap of probes matters, a ToolWrapper put ahead on the PATH logs the calls, and a gate file
 * can hold them until the test writes it.
 */
#include "media/scanner.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "generated_media.h"
#include "support/temp_dir.h"
#include "support/tool_wrapper.h"

namespace tovira::media {
namespace {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

constexpr const char* kHost = "192.168.0.10";
constexpr int kPort = 8080;

// Sets only the descriptive fields. Duration stays 0 and codec and tracks stay empty, which is the
// state completion tries to fill, so a test that wants a partly known record adds the fields
// itself.
models::MediaItem make(std::string id, std::string type, std::string title, std::string path = "") {
  models::MediaItem out;
  out.ID = std::move(id);
  out.Type = std::move(type);
  out.Title = std::move(title);
  out.Filename = out.Title + ".x";
  out.FilePath = std::move(path);
  return out;
}

// Keeps the order of the list, so callers can check sorting with it; tests that don't care about
// order wrap the result in UnorderedElementsAre.
std::vector<std::string> ids(const ItemList& items) {
  std::vector<std::string> out;
  for (const auto& item : items) out.push_back(item->ID);
  return out;
}

std::vector<std::string> labels(const std::vector<models::SubtitleTrack>& tracks) {
  std::vector<std::string> out;
  for (const auto& track : tracks) out.push_back(track.Label);
  return out;
}

// A track as the subtitle search returns it for a file beside the video: index -1 and not
// embedded. Completion has to keep such tracks and put the embedded ones after them.
models::SubtitleTrack externalSubtitle(const std::string& id, const std::string& label) {
  return {id + "_sub_1", -1,   label, "pt-BR", "http://192.168.0.10:8080/stream/subtitles/" + id + "?file=2f",
          "srt",         false};
}

class ScannerTest : public ::testing::Test {
 protected:
  // Built anew for each test, because GoogleTest makes a fixture object per TEST_F, so no table
  // carries over. Host and port matter later: they turn up in the URLs of embedded subtitles.
  std::unique_ptr<Scanner> scanner_ = NewScanner({"/srv/Filmes", "/srv/Música"}, "key", kHost, kPort);
};

TEST_F(ScannerTest, NewStoreIsEmptyAndKeepsWhatTheScanNeeds) {
  EXPECT_THAT(scanner_->Folders(), ElementsAre("/srv/Filmes", "/srv/Música"));
  EXPECT_EQ(scanner_->tmdbApiKey(), "key");
  EXPECT_EQ(scanner_->serverHost(), kHost);
  EXPECT_EQ(scanner_->serverPort(), kPort);
  // The sets are keyed by the extension with its leading dot, in lower case here.
  EXPECT_EQ(scanner_->videoExts().count(".webm"), 1u);
  EXPECT_EQ(scanner_->photoExts().count(".tiff"), 1u);
  EXPECT_EQ(scanner_->musicExts().count(".wma"), 1u);
  EXPECT_EQ(scanner_->videoExts().count(".tif"), 0u);
  EXPECT_EQ(scanner_->Count(), 0);
  const LibraryCounts counts = scanner_->Counts();
  EXPECT_EQ(counts.All + counts.Movies + counts.Series + counts.Photos + counts.Music, 0);
  // An empty library lists as [], a filter that matches nothing as null.
  EXPECT_TRUE(scanner_->GetAll().empty());
  EXPECT_FALSE(scanner_->GetByType("movie").has_value());
  EXPECT_EQ(scanner_->GetByID("0123456789abcdef"), nullptr);
}

TEST_F(ScannerTest, QueriesOverATable) {
  // Given out of order on purpose. The expected list groups by type (movie, music, photo, series)
  // and then sorts by title with digits read as numbers: "Filme 2" comes before "Filme 10", which
  // a byte comparison would reverse. That a2 ("Outro som") precedes a1 ("Som") shows that the
  // title decides, not the ID.
  scanner_->replaceItems({make("m2", "movie", "Filme 10"), make("m1", "movie", "Filme 2"), make("s1", "series", "Ep"),
                          make("p1", "photo", "Foto"), make("a1", "music", "Som"), make("a2", "music", "Outro som")});
  EXPECT_EQ(ids(scanner_->GetAll()), (std::vector<std::string>{"m1", "m2", "a2", "a1", "p1", "s1"}));
  auto movies = scanner_->GetByType("movie");
  ASSERT_TRUE(movies.has_value());
  EXPECT_EQ(ids(*movies), (std::vector<std::string>{"m1", "m2"}));
  // The type must match exactly: letter case counts, "video" is no umbrella for movies and series,
  // and an empty type does not mean all items.
  EXPECT_FALSE(scanner_->GetByType("Movie").has_value());
  EXPECT_FALSE(scanner_->GetByType("video").has_value());
  EXPECT_FALSE(scanner_->GetByType("").has_value());
  EXPECT_EQ(scanner_->Count(), 6);
  const LibraryCounts counts = scanner_->Counts();
  EXPECT_EQ(counts.All, 6);
  EXPECT_EQ(counts.Movies, 2);
  EXPECT_EQ(counts.Series, 1);
  EXPECT_EQ(counts.Photos, 1);
  EXPECT_EQ(counts.Music, 2);
}

TEST_F(ScannerTest, ReplacingTheTableKeepsTheLaterOfTwoEqualIDsAndLeavesOldRecordsAlone) {
  scanner_->replaceItems({make("x", "movie", "Old")});
  // Holding the pointer keeps the first record alive after its table is replaced, so a request
  // still working with it sees consistent data.
  const ItemPtr old = scanner_->GetAll().front();
  // The ID is the key of the table. Of two records with ID "y" the second wins, leaving one item,
  // not two.
  scanner_->replaceItems({make("y", "movie", "First"), make("y", "movie", "Second")});
  EXPECT_EQ(old->Title, "Old");
  const ItemList all = scanner_->GetAll();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0]->Title, "Second");
}

TEST_F(ScannerTest, SetFoldersChangesTheListButNotTheItems) {
  scanner_->replaceItems({make("p1", "photo", "Foto")});
  // Changing the folders neither scans nor prunes: items stay until the next replaceItems.
  scanner_->SetFolders({"/novo"});
  EXPECT_THAT(scanner_->Folders(), ElementsAre("/novo"));
  EXPECT_EQ(ids(scanner_->GetAll()), std::vector<std::string>{"p1"});
}

TEST_F(ScannerTest, ItemsNeedingLocalArtworkAreVideosWithGeneratedImages) {
  // One local image is enough to qualify. This record has a generated poster but a remote
  // backdrop; the next one has it the other way round.
  models::MediaItem poster = make("v1", "movie", "A");
  poster.PosterURL = "http://h:1/thumbnails/v1.jpg";
  poster.BackdropURL = "https://images.example/b.jpg";
  models::MediaItem backdrop = make("v2", "series", "B");
  backdrop.PosterURL = "https://images.example/p.jpg";
  backdrop.BackdropURL = "http://h:1/thumbnails/v2_backdrop.jpg";
  models::MediaItem tmdb = make("v3", "movie", "C");
  tmdb.PosterURL = "https://images.example/p.jpg";
  // Has a generated poster like v1 but is left out, because the type is checked too; v3 is a video
  // but has only a remote image.
  models::MediaItem photo = make("p1", "photo", "D");
  photo.PosterURL = "http://h:1/thumbnails/p1.jpg";
  scanner_->replaceItems({poster, backdrop, tmdb, photo});
  EXPECT_THAT(ids(scanner_->ItemsNeedingLocalArtwork()), UnorderedElementsAre("v1", "v2"));
}

// --- Completion with the real FFprobe ---

TEST_F(ScannerTest, GetByIDCompletesAVideoAndKeepsExternalSubtitlesFirst) {
  TOVIRA_MEDIA_FILE(videoPath, video);
  models::MediaItem video = make("v", "movie", "Video", videoPath);
  video.Subtitles = {externalSubtitle("v", "Português (Brasil)")};
  scanner_->replaceItems({video});
  ItemPtr got = scanner_->GetByID("v");
  ASSERT_NE(got, nullptr);
  // The clip lasts two seconds and has an h264 stream, two audio tracks and two subtitle tracks.
  // The duration is kept twice, as whole seconds and as display text, and both must be filled.
  EXPECT_EQ(got->Duration, 2);
  EXPECT_EQ(got->DurationStr, "0:02");
  EXPECT_EQ(got->VideoCodec, "h264");
  ASSERT_EQ(got->AudioTracks.size(), 2u);
  EXPECT_EQ(got->AudioTracks[0].ID, "v_a_0");
  EXPECT_THAT(labels(got->Subtitles),
              ElementsAre("Português (Brasil)", "Inglês (Forced) [Embutida]", "Português [Embutida]"));
  // The index in the URL is not the position in the list: this track sits at position 2 but is the
  // second embedded one, counted from 0, since the external track ahead of it is not counted.
  EXPECT_EQ(got->Subtitles[2].URL, "http://192.168.0.10:8080/stream/subtitles/embedded/v?index=1");
  // The completed record is what every later query sees; a complete item is not probed again.
  EXPECT_EQ(scanner_->GetAll().front(), got);
  EXPECT_EQ(scanner_->GetByID("v"), got);
}

TEST_F(ScannerTest, CompletionFillsOnlyMissingFields) {
  TOVIRA_MEDIA_FILE(videoPath, video);
  models::MediaItem video = make("v", "movie", "Video", videoPath);
  // 5400 seconds is 1:30:00, far from the clip's real two seconds, so an overwritten field would
  // show at once. The codec is left empty, which keeps the record incomplete and makes the probe
  // run.
  video.Duration = 5400;
  video.DurationStr = "1:30:00";
  video.AudioTracks = {{"v_a_0", 0, "Já conhecida", "por", "opus", 2}};
  scanner_->replaceItems({video});
  ItemPtr got = scanner_->GetByID("v");
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(got->Duration, 5400);
  EXPECT_EQ(got->DurationStr, "1:30:00");
  ASSERT_EQ(got->AudioTracks.size(), 1u);
  EXPECT_EQ(got->AudioTracks[0].Label, "Já conhecida");
  EXPECT_EQ(got->VideoCodec, "h264");
  // No subtitles were known, so both embedded tracks are added, while the single known audio track
  // is not joined by the clip's two.
  EXPECT_EQ(got->Subtitles.size(), 2u);
}

TEST_F(ScannerTest, MusicLosesThePlaceholderDurationAndGetsItsCover) {
  TOVIRA_MEDIA_FILE(songWithCoverPath, songWithCover);
  models::MediaItem song = make("a", "music", "Canção", songWithCoverPath);
  // Text without a matching Duration, which is still 0, counts as a placeholder for music and
  // gives way to the probed value. The number is what tells a real duration from this text.
  song.DurationStr = "3:45";
  scanner_->replaceItems({song});
  ItemPtr got = scanner_->GetByID("a");
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(got->Duration, 2);
  EXPECT_EQ(got->DurationStr, "0:02");
  // ffprobe reports an attached cover picture as a video stream, so a song with a cover ends up
  // with the picture's codec here.
  EXPECT_EQ(got->VideoCodec, "mjpeg");
  ASSERT_EQ(got->AudioTracks.size(), 1u);
  EXPECT_EQ(got->AudioTracks[0].Label, "Original - MP3");
}

// Neither file has a video stream, so VideoCodec stays empty after a successful probe. Judged by
// its fields alone, each record would be probed again at every call, and every merge could append
// the embedded subtitles once more. Three rounds over two files must therefore cost two probes and
// leave the lists the same length.
TEST_F(ScannerTest, AnItemThatCanNeverBeCompleteIsProbedOnceAndNeverRepeatsSubtitles) {
  TOVIRA_MEDIA_FILE(audioWithSubtitlesPath, audioWithSubtitles);
  TOVIRA_MEDIA_FILE(songWithoutCoverPath, songWithoutCover);
  const testing::ToolWrapper ffprobe("ffprobe");
  // Needs the wrapper's directory, so the wrapper is declared first; locals go in reverse order,
  // so the prefix is gone before the wrapper is.
  const testing::ScopedPathPrefix path(ffprobe.binDir());
  models::MediaItem noVideo = make("n", "movie", "Sem vídeo", audioWithSubtitlesPath);
  noVideo.Subtitles = {externalSubtitle("n", "Português (Brasil)")};
  models::MediaItem plainSong = make("s", "music", "Sem capa", songWithoutCoverPath);
  plainSong.DurationStr = "3:45";
  scanner_->replaceItems({noVideo, plainSong});
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE("call " + std::to_string(i + 1));
    ItemPtr got = scanner_->GetByID("n");
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->VideoCodec, "");
    // Two untitled English streams share a label and are listed once.
    EXPECT_THAT(labels(got->Subtitles), ElementsAre("Português (Brasil)", "Inglês [Embutida]"));
    ItemPtr song = scanner_->GetByID("s");
    ASSERT_NE(song, nullptr);
    EXPECT_EQ(song->DurationStr, "0:02");
    EXPECT_TRUE(song->Subtitles.empty());
    EXPECT_EQ(song->AudioTracks.size(), 1u);
  }
  // What the one probe of each file said is remembered, also across a
  // rescan that brings fresh records of the same files.
  EXPECT_EQ(ffprobe.calls().size(), 2u);
  scanner_->replaceItems({noVideo, plainSong});
  EXPECT_EQ(scanner_->GetByID("s")->DurationStr, "0:02");
  EXPECT_EQ(ffprobe.calls().size(), 2u);
}

TEST_F(ScannerTest, AFileIsProbedAgainOnceItsSizeOrTimeChanges) {
  TOVIRA_MEDIA_FILE(songWithoutCoverPath, songWithoutCover);
  testing::TempDir dir;
  const std::string song = dir.file("song.mp3");
  // The test changes the file, so it works on a copy; the generated original is used by other
  // tests.
  std::filesystem::copy_file(songWithoutCoverPath, song);
  const testing::ToolWrapper ffprobe("ffprobe");
  const testing::ScopedPathPrefix path(ffprobe.binDir());
  scanner_->replaceItems({make("s", "music", "Som", song)});
  for (int i = 0; i < 3; ++i) (void)scanner_->GetByID("s");
  EXPECT_EQ(ffprobe.calls().size(), 1u);

  // A new modification time alone makes the file another one.
  const timespec times[2] = {{0, UTIME_OMIT}, {1234567890, 0}};
  // The first entry is the access time, left as it is by UTIME_OMIT; the second sets the
  // modification time to a fixed past second, unlike that of the fresh copy. The content and size
  // stay the same.
  ASSERT_EQ(::utimensat(AT_FDCWD, song.c_str(), times, 0), 0);
  for (int i = 0; i < 3; ++i) (void)scanner_->GetByID("s");
  EXPECT_EQ(ffprobe.calls().size(), 2u);
  // So does a new size; an unreadable file is remembered too.
  (void)dir.write("song.mp3", "not a song any more");
  // Nine calls in all have now led to three probes, one per state of the file. The failed probe
  // counts as an answer for this size and time, so the last two calls do not try again.
  for (int i = 0; i < 3; ++i) (void)scanner_->GetByID("s");
  EXPECT_EQ(ffprobe.calls().size(), 3u);
}

TEST_F(ScannerTest, ConcurrentRequestsShareOneProbePerFileAndRunTwoProbesAtMost) {
  TOVIRA_MEDIA_FILE(songWithoutCoverPath, songWithoutCover);
  testing::TempDir dir;
  // The gate file does not exist yet, so every probe started through this wrapper blocks until the
  // test writes it.
  const testing::ToolWrapper ffprobe("ffprobe", dir.file("gate"));
  const testing::ScopedPathPrefix path(ffprobe.binDir());
  constexpr int kFiles = 5;
  constexpr int kRequestsPerFile = 8;
  std::vector<models::MediaItem> items;
  // All five items name the same path, yet five probes are expected at the end: requests share a
  // probe by item, not by path.
  for (int i = 0; i < kFiles; ++i) items.push_back(make("s" + std::to_string(i), "music", "Som", songWithoutCoverPath));
  scanner_->replaceItems(items);

  std::vector<std::thread> requests;
  std::atomic<int> completed{0};
  for (int i = 0; i < kFiles * kRequestsPerFile; ++i) {
    requests.emplace_back([&, i] {
      // The remainder spreads the 40 requests evenly: numbers 0, 5, 10 and so on ask for s0, which
      // gives each item eight. A request counts only if it received the probed duration, so one
      // that returned early with the unfinished record would be missed.
      if (scanner_->GetByID("s" + std::to_string(i % kFiles))->DurationStr == "0:02") ++completed;
    });
  }
  // EXPECT rather than ASSERT, because returning here would destroy joinable threads, which ends
  // the whole process.
  EXPECT_TRUE(testing::waitFor([&] { return ffprobe.calls().size() >= 2; }, std::chrono::seconds(10)));
  // That a third probe does not start cannot be waited for, so the test gives it some time to show
  // up in the log while the first two are held.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(ffprobe.calls().size(), 2u) << "only two probes may run at once";
  (void)dir.write("gate", "");
  // The gate has to be open before this, or the requests would stay blocked in their probes and
  // the join would not return.
  for (std::thread& t : requests) t.join();

  EXPECT_EQ(completed.load(), kFiles * kRequestsPerFile);
  EXPECT_EQ(ffprobe.calls().size(), static_cast<std::size_t>(kFiles));
  EXPECT_LE(ffprobe.maxConcurrent(), 2);
}

TEST_F(ScannerTest, RescansWhileTheCompletionRunsStartNoSecondTask) {
  TOVIRA_MEDIA_FILE(songWithoutCoverPath, songWithoutCover);
  TOVIRA_MEDIA_FILE(videoPath, video);
  testing::TempDir dir;
  const testing::ToolWrapper ffprobe("ffprobe", dir.file("gate"));
  const testing::ScopedPathPrefix path(ffprobe.binDir());
  scanner_->replaceItems({make("s", "music", "Som", songWithoutCoverPath), make("v", "movie", "Video", videoPath)});
  scanner_->startCompletion();
  // From here the task is known to be inside its first probe, so both rescans below fall in the
  // middle of a running completion.
  ASSERT_TRUE(testing::waitFor([&] { return !ffprobe.calls().empty(); }, std::chrono::seconds(10)));
  // Two quick rescans, each with another file.
  for (const std::string more : {"w", "x"}) {
    scanner_->replaceItems({make("s", "music", "Som", songWithoutCoverPath), make("v", "movie", "Video", videoPath),
                            make(more, "movie", "Outro", videoPath)});
    scanner_->startCompletion();
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // One call, not two, is the point: up to two probes may run at the same time, so a second task
  // would have been able to start its own.
  EXPECT_EQ(ffprobe.calls().size(), 1u) << "a second completion task runs";
  (void)dir.write("gate", "");

  // A duration of 0 marks an unfinished item. This works only because the table holds no photo,
  // whose duration stays 0.
  auto allComplete = [&] {
    for (const ItemPtr& item : scanner_->GetAll()) {
      if (item->Duration == 0) return false;
    }
    return true;
  };
  // "x" came with the last rescan while the task was held, and no second task was started for it,
  // so this succeeds only if the running task moves on to the current table.
  EXPECT_TRUE(testing::waitFor(allComplete, std::chrono::seconds(30)));
  EXPECT_EQ(ffprobe.maxConcurrent(), 1);
  EXPECT_THAT(ids(scanner_->GetAll()), UnorderedElementsAre("s", "v", "x"));
  // At most each item of each table once; "w" may have gone with the second rescan unprobed.
  EXPECT_LE(ffprobe.calls().size(), 4u);
}

TEST_F(ScannerTest, PhotosAndUnreadableFilesStayAsTheyWere) {
  TOVIRA_MEDIA_FILE(videoPath, video);
  TOVIRA_MEDIA_FILE(notMediaPath, notMedia);
  // A photo is never probed, even when its path is a video.
  models::MediaItem photo = make("p", "photo", "Foto", videoPath);
  models::MediaItem broken = make("b", "movie", "Quebrado", notMediaPath);
  broken.DurationStr = "kept";
  scanner_->replaceItems({photo, broken});
  // Photos sort after movies, so the last item is the photo.
  const ItemPtr photoBefore = scanner_->GetAll().back();
  // The same pointer, not just equal fields: a photo does not even get a new record.
  EXPECT_EQ(scanner_->GetByID("p"), photoBefore);
  EXPECT_EQ(photoBefore->Duration, 0);
  EXPECT_EQ(photoBefore->VideoCodec, "");
  ItemPtr got = scanner_->GetByID("b");
  ASSERT_NE(got, nullptr);
  // The text is replaced only by a successful probe; a failed one leaves the record's own value
  // standing.
  EXPECT_EQ(got->DurationStr, "kept");
  EXPECT_EQ(got->Duration, 0);
  // Null passes straight through, so the result of a failed lookup can be handed on without a
  // check.
  EXPECT_EQ(scanner_->EnsureDuration(nullptr), nullptr);
}

TEST_F(ScannerTest, TwoConcurrentCompletionsOfOneItemLeaveItConsistent) {
  TOVIRA_MEDIA_FILE(videoPath, video);
  models::MediaItem video = make("v", "movie", "Video", videoPath);
  video.Subtitles = {externalSubtitle("v", "Português (Brasil)")};
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round + 1));
    // Puts the unfinished record back, so each round races from the same starting point.
    scanner_->replaceItems({video});
    const ItemPtr original = scanner_->GetAll().front();
    ItemPtr first;
    ItemPtr second;
    // One thread starts from the record and the other from the ID, so both entry points meet on
    // the same table entry.
    std::thread a([&] { first = scanner_->EnsureDuration(original); });
    std::thread b([&] { second = scanner_->GetByID("v"); });
    // Readers meanwhile only ever see whole records.
    for (int i = 0; i < 50; ++i) {
      for (const ItemPtr& item : scanner_->GetAll()) {
        // One subtitle before completion and three after: the external one plus two embedded. Two
        // would be a half-merged record, five the embedded tracks added twice.
        EXPECT_TRUE(item->Subtitles.size() == 1 || item->Subtitles.size() == 3) << item->Subtitles.size();
        // Audio tracks and codec come from the same probe, so a record has both or neither.
        EXPECT_EQ(item->AudioTracks.empty(), item->VideoCodec.empty()) << item->VideoCodec;
      }
    }
    // Both joins come before first and second are read, since the threads write them without a
    // lock.
    a.join();
    b.join();
    const ItemPtr stored = scanner_->GetAll().front();
    for (const auto& [name, item] : {std::pair{"completed", first}, {"asked for", second}, {"stored", stored}}) {
      SCOPED_TRACE(name);
      ASSERT_NE(item, nullptr);
      EXPECT_EQ(item->Duration, 2);
      EXPECT_EQ(item->AudioTracks.size(), 2u);
      EXPECT_THAT(labels(item->Subtitles),
                  ElementsAre("Português (Brasil)", "Inglês (Forced) [Embutida]", "Português [Embutida]"));
    }
    // The record handed out before the completion is untouched.
    EXPECT_EQ(original->Duration, 0);
    EXPECT_EQ(original->Subtitles.size(), 1u);
  }
}

TEST_F(ScannerTest, ProbeAllDurationsCompletesEveryItem) {
  TOVIRA_MEDIA_FILE(videoPath, video);
  TOVIRA_MEDIA_FILE(songWithCoverPath, songWithCover);
  scanner_->replaceItems({make("v", "movie", "Video", videoPath), make("a", "music", "Som", songWithCoverPath),
                          make("p", "photo", "Foto", videoPath)});
  // Returns when the work is done, so the results are checked at once without polling, unlike
  // after startCompletion.
  scanner_->probeAllDurations();
  for (const ItemPtr& item : scanner_->GetAll()) {
    // The photo's path is the same two-second clip, so a 0 shows that it was skipped, not that
    // there was nothing to measure.
    EXPECT_EQ(item->Duration, item->Type == "photo" ? 0 : 2) << item->ID;
  }
}

TEST_F(ScannerTest, CompletionOfARecordThatARescanDroppedDoesNotBringItBack) {
  TOVIRA_MEDIA_FILE(videoPath, video);
  scanner_->replaceItems({make("v", "movie", "Video", videoPath)});
  // Keeps the record of "v" usable after the next replaceItems takes it out of the table, as a
  // slow request would.
  const ItemPtr dropped = scanner_->GetAll().front();
  scanner_->replaceItems({make("other", "photo", "Foto")});
  ItemPtr got = scanner_->EnsureDuration(dropped);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(got->Duration, 2);  // the caller still gets what the probe learned
  EXPECT_EQ(ids(scanner_->GetAll()), std::vector<std::string>{"other"});
}

TEST_F(ScannerTest, BackgroundCompletionFillsTheTable) {
  TOVIRA_MEDIA_FILE(videoPath, video);
  TOVIRA_MEDIA_FILE(songWithCoverPath, songWithCover);
  scanner_->replaceItems({make("v", "movie", "Video", videoPath), make("a", "music", "Som", songWithCoverPath)});
  scanner_->startCompletion();
  // The steady clock is not moved by changes of the system time, so the limit holds.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  auto completed = [&] {
    for (const ItemPtr& item : scanner_->GetAll()) {
      if (item->Duration == 0) return false;
    }
    return true;
  };
  while (!completed() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Asks once more after the loop, so running into the deadline fails the test instead of passing
  // silently.
  EXPECT_TRUE(completed());
}

TEST_F(ScannerTest, DestroyingTheStoreStopsAndJoinsRunningCompletions) {
  TOVIRA_MEDIA_FILE(videoPath, video);
  testing::TempDir dir;
  // Every probe waits at the gate, so the task is held inside its first
  // probe until the store is being destroyed.
  const testing::ToolWrapper ffprobe("ffprobe", dir.file("gate"));
  const testing::ScopedPathPrefix path(ffprobe.binDir());
  std::vector<models::MediaItem> items;
  // Twenty different IDs on one clip are twenty separate probes, enough to tell a task that stops
  // from one that works through its list.
  for (int i = 0; i < 20; ++i) items.push_back(make("v" + std::to_string(i), "movie", "Video", videoPath));
  scanner_->replaceItems(items);
  scanner_->startCompletion();
  const bool held = testing::waitFor([&] { return !ffprobe.calls().empty(); }, std::chrono::seconds(30));
  EXPECT_TRUE(held);

  std::atomic<bool> destroying{false};
  // The reset waits for the task, and the task waits for a probe held at the gate. On the main
  // thread it would block before the gate could be opened, so it runs on its own thread. For the
  // same reason the flag is set before the reset, not after it.
  std::thread destroyer([&] {
    destroying = true;
    scanner_.reset();
  });
  while (!destroying) std::this_thread::yield();
  (void)dir.write("gate", "");
  // Once this returns the store is gone, so the number of calls below is final, and the fixture
  // has nothing left to destroy.
  destroyer.join();
  // The task ends after the probe it is running (one more at most, if the
  // gate opened before the stop reached it) instead of probing all 20 items.
  EXPECT_LE(ffprobe.calls().size(), 2u);
}

}  // namespace
}  // namespace tovira::media
