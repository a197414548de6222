/*
 * Checks the JSON text that toJson and appendJson write for media items, against whole expected
 * strings where key order and omitted keys matter and against fragments elsewhere. A fixture pins
 * the local zone around each test, because created_at is rendered in local time. Tests fill an
 * item by hand, mostly at the instant march15 gives, and serialize it. Between them they fix which
 * keys vanish when empty, which stay, and how numbers, markup and lists are spelled.
 */
#include "models/media_item_json.h"

#include <cstdlib>
#include <ctime>

#include <gtest/gtest.h>

namespace tovira::models {
namespace {

using namespace std::chrono;

// The JSON form shows the file time in the local zone; fix the zone so the
// expected texts hold on any machine.
class MediaItemJsonTest : public ::testing::Test {
 protected:
  // The old value is copied before setenv runs, since the pointer from getenv may not stay valid
  // once the environment changes. tzset then makes the C library take up the new zone.
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    if (tz != nullptr) savedTz_ = tz;
    hadTz_ = tz != nullptr;
    ::setenv("TZ", "<-03>3", 1);  // a fixed -03:00 that needs no zone database
    ::tzset();
  }
  // Puts back the exact earlier state, then calls tzset again so later tests in the process don't
  // keep -03:00.
  void TearDown() override {
    if (hadTz_) {
      ::setenv("TZ", savedTz_.c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  std::string savedTz_;
  // Tells an unset TZ from one set to an empty string; savedTz_ is empty in both cases, so it
  // can't decide alone.
  bool hadTz_ = false;
};

// 2024-03-15T23:41:07Z, which is 20:41:07 in São Paulo (-03:00).
timefmt::TimePoint march15(nanoseconds fraction = nanoseconds(0)) {
  // The sum is in nanoseconds; duration_cast drops what is finer than the tick of TimePoint.
  return timefmt::TimePoint(duration_cast<timefmt::TimePoint::duration>(seconds(1710546067) + fraction));
}

// Leaves Year, Rating, Duration, the codec, the track lists and the series fields at their
// defaults, so their keys must be missing from the output. DurationStr is filled although Duration
// is not: each is written or left out on its own.
MediaItem unprobedMusic() {
  MediaItem item;
  item.ID = "0123456789abcdef";
  item.Type = std::string(kMusic);
  item.Filename = "Artista - Canção.mp3";
  item.FilePath = "/srv/media/Música/Artista - Canção.mp3";
  item.Title = "Canção";
  item.Overview = "Música em alta fidelidade: Canção.";
  item.Artist = "Artista";
  item.Album = "Biblioteca Pessoal";
  item.DurationStr = "3:45";
  item.Resolution = "Lossless / High Quality";
  // A zero size is still written as "file_size":0, unlike a zero year or duration, which drops its
  // key.
  item.FileSize = 0;
  item.FileSizeStr = "0 B";
  item.MimeType = "audio/mpeg";
  item.CreatedAt = march15();
  item.StreamURL = "http://192.168.0.10:8080/stream/0123456789abcdef";
  return item;
}

TEST_F(MediaItemJsonTest, UnprobedMusicKeepsOnlyFilledKeysInFieldOrder) {
  EXPECT_EQ(toJson(unprobedMusic()),
            R"j({"id":"0123456789abcdef","type":"music","filename":"Artista - Canção.mp3",)j"
            R"j("file_path":"/srv/media/Música/Artista - Canção.mp3","title":"Canção",)j"
            R"j("overview":"Música em alta fidelidade: Canção.","artist":"Artista","album":"Biblioteca Pessoal",)j"
            R"j("duration_str":"3:45","resolution":"Lossless / High Quality","file_size":0,"file_size_str":"0 B",)j"
            R"j("mime_type":"audio/mpeg","created_at":"2024-03-15T20:41:07-03:00",)j"
            R"j("stream_url":"http://192.168.0.10:8080/stream/0123456789abcdef"})j");
}

// An index of 0 is treated differently in the two lists. The audio track with index 0 writes
// "index":0, while the subtitle with index 0 has no index key; subtitles with -1 and 1 do write
// theirs. An empty codec, zero channels and a false embedded flag are left out too.
TEST_F(MediaItemJsonTest, ProbedEpisodeWritesTracksAndSubtitleIndexRules) {
  MediaItem item;
  item.ID = "fedcba9876543210";
  item.Type = std::string(kSeries);
  item.Filename = "Show S01E02.mkv";
  item.FilePath = "/m/Show S01E02.mkv";
  item.Title = "Show - T1E2";
  item.Year = 2019;
  item.PosterURL = "http://h:1/thumbnails/fedcba9876543210.jpg";
  item.PosterFromFile = true;
  item.Rating = 7.0;
  item.Genres = {"Drama"};
  item.Duration = 125;
  item.DurationStr = "2:05";
  item.VideoCodec = "h264";
  item.FileSize = 1536;
  item.FileSizeStr = "1.5 KB";
  item.MimeType = "video/x-matroska";
  // 551385200 ns must appear as .5513852: trailing zeros are cut, and with no fraction the point
  // goes as well.
  item.CreatedAt = march15(nanoseconds(551385200));
  item.StreamURL = "http://h:1/stream/fedcba9876543210";
  item.Season = 1;
  item.Episode = 2;
  item.SeriesName = "Show";
  item.AudioTracks = {{"fedcba9876543210_a_0", 0, "Inglês - 5.1 - AC3", "eng", "ac3", 6},
                      {"fedcba9876543210_a_1", 1, "Original", "und", "", 0}};
  item.Subtitles = {
      {"fedcba9876543210_sub_1", -1, "Português (Brasil)", "pt-BR", "http://h:1/stream/subtitles/x?file=2f", "srt",
       false},
      {"fedcba9876543210_sub_emb_0", 0, "Inglês [Embutida]", "eng", "http://h:1/e?index=0", "vtt", true},
      {"fedcba9876543210_sub_emb_1", 1, "Original [Embutida]", "und", "http://h:1/e?index=1", "vtt", true},
  };
  EXPECT_EQ(
      toJson(item),
      R"j({"id":"fedcba9876543210","type":"series","filename":"Show S01E02.mkv","file_path":"/m/Show S01E02.mkv",)j"
      R"j("title":"Show - T1E2","year":2019,"poster_url":"http://h:1/thumbnails/fedcba9876543210.jpg",)j"
      R"j("poster_from_file":true,"rating":7,"genres":["Drama"],"duration":125,"duration_str":"2:05",)j"
      R"j("video_codec":"h264","file_size":1536,"file_size_str":"1.5 KB","mime_type":"video/x-matroska",)j"
      R"j("created_at":"2024-03-15T20:41:07.5513852-03:00","stream_url":"http://h:1/stream/fedcba9876543210",)j"
      R"j("season":1,"episode":2,"series_name":"Show","audio_tracks":[)j"
      R"j({"id":"fedcba9876543210_a_0","index":0,"label":"Inglês - 5.1 - AC3","language":"eng","codec":"ac3",)j"
      R"j("channels":6},)j"
      R"j({"id":"fedcba9876543210_a_1","index":1,"label":"Original","language":"und"}],"subtitles":[)j"
      R"j({"id":"fedcba9876543210_sub_1","index":-1,"label":"Português (Brasil)","language":"pt-BR",)j"
      R"j("url":"http://h:1/stream/subtitles/x?file=2f","format":"srt"},)j"
      R"j({"id":"fedcba9876543210_sub_emb_0","label":"Inglês [Embutida]","language":"eng",)j"
      R"j("url":"http://h:1/e?index=0","format":"vtt","embedded":true},)j"
      R"j({"id":"fedcba9876543210_sub_emb_1","index":1,"label":"Original [Embutida]","language":"und",)j"
      R"j("url":"http://h:1/e?index=1","format":"vtt","embedded":true}]})j");
}

TEST_F(MediaItemJsonTest, RatingUsesTheShortestRoundTripForm) {
  struct Case {
    double rating;
    const char* text;
  };
  for (const Case& c : {Case{8.6, "8.6"}, Case{7.0, "7"}, Case{0.1 + 0.2, "0.30000000000000004"}, Case{6.55, "6.55"},
                        Case{1e-7, "1e-7"}}) {
    MediaItem item;
    item.Rating = c.rating;
    const std::string out = toJson(item);
    // The comma ends the number, so that "7" can't match 7.5. It is there because file_size and
    // other unconditional keys follow the rating.
    EXPECT_NE(out.find(std::string(R"j("rating":)j") + c.text + ","), std::string::npos) << out;
  }
}

TEST_F(MediaItemJsonTest, EscapesMarkupAndKeepsAccentedLetters) {
  MediaItem item;
  item.Title = "<Ação & \"Drama\">";
  item.CreatedAt = march15();
  const std::string out = toJson(item);
  EXPECT_NE(out.find(R"j("title":"\u003cAção \u0026 \"Drama\"\u003e")j"), std::string::npos) << out;
}

// Ten keys are written even when their value is empty or zero. Overview, artist, album,
// duration_str and resolution are not among them.
TEST_F(MediaItemJsonTest, PhotoWithEmptyFieldsStillWritesTheAlwaysPresentKeys) {
  MediaItem item;
  item.Type = std::string(kPhoto);
  item.CreatedAt = march15();
  EXPECT_EQ(toJson(item),
            R"j({"id":"","type":"photo","filename":"","file_path":"","title":"","file_size":0,"file_size_str":"",)j"
            R"j("mime_type":"","created_at":"2024-03-15T20:41:07-03:00","stream_url":""})j");
}

TEST_F(MediaItemJsonTest, ListIsAnArrayInListOrder) {
  MediaItem a;
  a.ID = "a";
  a.CreatedAt = march15();
  // The copy differs only in its ID, and b goes first in the list, so output sorted by ID would
  // fail.
  MediaItem b = a;
  b.ID = "b";
  std::string out;
  json::Writer w(out);
  appendJson(w, std::vector<std::shared_ptr<const MediaItem>>{std::make_shared<const MediaItem>(b),
                                                              std::make_shared<const MediaItem>(a)});
  EXPECT_EQ(out.substr(0, 10), R"j([{"id":"b")j");
  EXPECT_NE(out.find(R"j(},{"id":"a")j"), std::string::npos);
  EXPECT_EQ(out.back(), ']');

  std::string empty;
  json::Writer e(empty);
  // Passes items by value where the call above passes shared pointers, so both list forms are
  // used. An empty list gives [] and not null.
  appendJson(e, std::vector<MediaItem>{});
  EXPECT_EQ(empty, "[]");
}

}  // namespace
}  // namespace tovira::models
