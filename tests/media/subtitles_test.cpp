/*
 * Builds real folders of subtitle files in a temporary directory and checks which ones the search
 * attaches to a video, in what order and with what label, language and URL. findSubtitlesForVideo
 * reads the folders afresh at each call, while a SubtitleFinder keeps the listings it has read and
 * must otherwise give the same answer. The last tests cover the two helpers behind a track: the
 * language guess from the file name and the hex form of the path in the URL.
 */
#include "media/subtitles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "media/file_access.h"
#include "support/temp_dir.h"

namespace tovira::media {
namespace {

using testing::TempDir;

constexpr const char* kHost = "192.168.0.10";
constexpr int kPort = 8080;

// What a track says, the URL aside (checked on its own).
struct Seen {
  // The URL is left out because it contains the temporary folder's path, which cannot be written
  // down as a fixed expectation.
  std::string id, label, language, format;
  bool operator==(const Seen&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Seen;
// without it a mismatch would be hard to read.
void PrintTo(const Seen& s, std::ostream* os) {
  *os << s.id << " | " << s.label << " | " << s.language << " | " << s.format;
}

std::vector<Seen> seen(const std::vector<models::SubtitleTrack>& tracks) {
  std::vector<Seen> out;
  for (const auto& t : tracks) out.push_back({t.ID, t.Label, t.Language, t.Format});
  return out;
}

// A movie folder with subtitles beside the videos and in subtitle folders.
struct MovieFolder {
  // Must stay ahead of folder, whose initializer calls it: members are initialized in the order of
  // declaration.
  TempDir dir;
  std::string folder = dir.mkdir("Filmes");

  MovieFolder() {
    for (const char* name : {"Filme.mkv", "Filme.SRT", "Filme.forced.eng.srt", "Filme.legendas.srt", "Filme.pt-BR.srt",
                             "Filme.txt", "Outro.mkv", "Outro.srt", "Outro.pt.srt", "notas.vtt", "Subs/x.vtt",
                             "Legendas/Filme.spa.SSA", "Legendas/qualquer.ass", "Legendas/subtitles.srt"}) {
      // The names may contain a subfolder, as "Subs/x.vtt" does; write creates it when it is
      // missing.
      dir.write(std::string("Filmes/") + name, "1\n00:00:01,000 --> 00:00:02,000\nOi\n");
    }
    // A folder with a subtitle's name is no subtitle.
    dir.mkdir("Filmes/Extras.por.srt");
  }
  std::string video(const std::string& name) const { return folder + "/" + name; }
};

TEST(FindSubtitlesForVideoTest, TakesMatchingOrLanguageNamedFilesBesideTheVideoAndEveryFileOfSubtitleFolders) {
  MovieFolder f;
  // "Filme.SRT" comes first because byte order puts the capital S before the small f of
  // "Filme.forced.eng.srt"; the extension is matched without regard to case but reported in lower
  // case.
  const auto tracks = findSubtitlesForVideo(f.video("Filme.mkv"), kHost, kPort, "abc123");
  EXPECT_THAT(
      seen(tracks),
      ::testing::ElementsAre(
          // Beside the video, in byte order of the names; Outro.srt names neither
          // the video nor a language, notas.vtt neither.
          Seen{"abc123_sub_1", "Filme.SRT", "und", "srt"}, Seen{"abc123_sub_2", "Inglês", "en", "srt"},
          // "legendas" holds "en".
          Seen{"abc123_sub_3", "Inglês", "en", "srt"}, Seen{"abc123_sub_4", "Português (Brasil)", "pt-BR", "srt"},
          // Another video's file, taken for its language word.
          Seen{"abc123_sub_5", "Português", "pt", "srt"},
          // Subs before Legendas, every file whatever its name.
          Seen{"abc123_sub_6", "x.vtt", "und", "vtt"}, Seen{"abc123_sub_7", "Espanhol", "es", "ssa"},
          Seen{"abc123_sub_8", "qualquer.ass", "und", "ass"}, Seen{"abc123_sub_9", "Espanhol", "es", "srt"}));
  for (const auto& track : tracks) {
    EXPECT_EQ(track.Index, -1) << track.ID;
    EXPECT_FALSE(track.Embedded) << track.ID;
  }
  // The whole path goes into the query as hex digits, so slashes, blanks and accented letters need
  // no further escaping.
  EXPECT_EQ(tracks[0].URL, "http://192.168.0.10:8080/stream/subtitles/abc123?file=" + hexPath(f.video("Filme.SRT")));
  EXPECT_EQ(tracks[6].URL,
            "http://192.168.0.10:8080/stream/subtitles/abc123?file=" + hexPath(f.video("Legendas/Filme.spa.SSA")));

  // The same folder seen from the other video: "Outro.srt" now matches by name, while "Filme.SRT"
  // drops out, as it names neither this video nor a language. The rest comes along for its
  // language words or its folder, so there are nine again.
  const auto other = findSubtitlesForVideo(f.video("Outro.mkv"), kHost, kPort, "def");
  std::vector<std::string> labels;
  for (const auto& t : other) labels.push_back(t.Label);
  EXPECT_THAT(labels, ::testing::ElementsAre("Inglês", "Inglês", "Português (Brasil)", "Português", "Outro.srt",
                                             "x.vtt", "Espanhol", "qualquer.ass", "Espanhol"));
}

TEST(FindSubtitlesForVideoTest, SkipsWhatCannotBeListedAndFollowsLinkedSubtitleFolders) {
  MovieFolder f;
  f.dir.write("Compartilhadas/y.srt", "");
  // rmdir removes only empty folders, so the file goes first; the link then takes the folder's
  // name.
  ASSERT_EQ(::unlink(f.video("Subs/x.vtt").c_str()), 0);
  ASSERT_EQ(::rmdir(f.video("Subs").c_str()), 0);
  ASSERT_EQ(::symlink(f.dir.file("Compartilhadas").c_str(), f.video("Subs").c_str()), 0);
  // Two names for one folder, as Subs and subs are where letter case does not count.
  ASSERT_EQ(::symlink(f.dir.file("Compartilhadas").c_str(), f.video("subs").c_str()), 0);
  ASSERT_EQ(::chmod(f.video("Legendas").c_str(), 0), 0);

  // Has to stand before the search: root can list a folder whatever its mode bits say, and the
  // expected list has nothing from Legendas.
  testing::PermissionsApply permissions;
  std::vector<std::string> labels;
  for (const auto& t : findSubtitlesForVideo(f.video("Filme.mkv"), kHost, kPort, "id")) labels.push_back(t.Label);
  // "y.srt" appears once although two links lead to it, and the unreadable folder costs only its
  // own three tracks, not the whole result.
  EXPECT_THAT(labels,
              ::testing::ElementsAre("Filme.SRT", "Inglês", "Inglês", "Português (Brasil)", "Português", "y.srt"));
}

TEST(FindSubtitlesForVideoTest, GivesNothingForAVideoWithoutSubtitles) {
  TempDir dir;
  dir.write("Videos/Sozinho.mp4", "");
  dir.write("Videos/leia.txt", "");
  EXPECT_TRUE(findSubtitlesForVideo(dir.file("Videos/Sozinho.mp4"), kHost, kPort, "id").empty());
  // The folder itself does not exist here; that gives an empty list, just like a folder without
  // subtitles.
  EXPECT_TRUE(findSubtitlesForVideo(dir.file("Sumiu/Sumiu.mp4"), kHost, kPort, "id").empty());
}

TEST(SubtitleFinderTest, ListsEachFolderOnceAndGivesWhatAFreshSearchGives) {
  MovieFolder f;
  SubtitleFinder finder(kHost, kPort);
  for (const char* video : {"Filme.mkv", "Outro.mkv"}) {
    SCOPED_TRACE(video);
    const auto fresh = findSubtitlesForVideo(f.video(video), kHost, kPort, "id");
    // For the second video the listing is already there, but the matching must be done again: only
    // "Outro.srt" fits by name now, not "Filme.SRT".
    const auto reused = finder.find(f.video(video), "id");
    EXPECT_EQ(seen(reused), seen(fresh));
    ASSERT_EQ(reused.size(), fresh.size());
    for (size_t i = 0; i < fresh.size(); ++i) EXPECT_EQ(reused[i].URL, fresh[i].URL);
  }
  // The folder's listing is reused for the next video of the folder: a file
  // added since is not seen by this walk.
  f.dir.write("Filmes/Filme.pob.srt", "");
  // Nine tracks from the kept listing against ten from a fresh search. A finder therefore suits
  // one walk and must not be kept for later ones.
  EXPECT_EQ(finder.find(f.video("Filme.mkv"), "id").size(), 9u);
  EXPECT_EQ(findSubtitlesForVideo(f.video("Filme.mkv"), kHost, kPort, "id").size(), 10u);
}

// The order matters because the words overlap: "pt-BR" contains "pt" and has to be tried first.
// Plain substrings also hit by chance, as in "subtitles.srt", whose "es" makes it Spanish. Without
// a hit the file name itself becomes the label and the language is "und".
TEST(DetectSubtitleLanguageTest, TestsPlainSubstringsInRuleOrder) {
  struct Case {
    std::string name, label, language;
  };
  for (const Case& c : {
           Case{"Filme.pt-BR.srt", "Português (Brasil)", "pt-BR"},
           Case{"Filme.PORTUGUÊS.srt", "Português (Brasil)", "pt-BR"},
           Case{"Filme.pt.srt", "Português", "pt"},
           Case{"Filme.eng.srt", "Inglês", "en"},
           Case{"Filme.spa.srt", "Espanhol", "es"},
           Case{"Filme.srt", "Filme.srt", "und"},
           Case{"Filme.legendas.srt", "Inglês", "en"},
           Case{"subtitles.srt", "Espanhol", "es"},
       }) {
    const SubtitleLanguage got = detectSubtitleLanguage(c.name);
    EXPECT_EQ(got.Label, c.label) << c.name;
    EXPECT_EQ(got.Language, c.language) << c.name;
  }
}

TEST(HexPathTest, WritesEveryByteAsTwoLowercaseDigits) {
  // The digits stand for bytes, not characters: "Ç" is c3 87 in UTF-8, so eight characters give
  // nine bytes and 18 digits.
  EXPECT_EQ(hexPath("/a/Ç.srt"), "2f612fc3872e737274");
  EXPECT_EQ(hexPath(""), "");
}

}  // namespace
}  // namespace tovira::media
