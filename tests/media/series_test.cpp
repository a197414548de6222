#include "media/series.h"

#include <string>

#include <gtest/gtest.h>

namespace tovira::media {
namespace {

struct SeriesCase {
  std::string path;  // as the scan passes it; the file name is its last element
  bool isSeries;
  std::int64_t season;
  std::int64_t episode;
  std::string seriesName;
  std::string episodeTitle;
  std::string title;  // formatEpisodeTitle with the fallback "Fallback"
};

std::string lastElement(const std::string& path) { return path.substr(path.find_last_of("/\\") + 1); }

class DetectSeriesInfoTest : public ::testing::TestWithParam<SeriesCase> {};

TEST_P(DetectSeriesInfoTest, ReadsSeasonEpisodeAndNames) {
  const SeriesCase& c = GetParam();
  const SeriesDetectInfo info = detectSeriesInfo(lastElement(c.path), c.path);
  EXPECT_EQ(info.IsSeries, c.isSeries);
  EXPECT_EQ(info.Season, c.season);
  EXPECT_EQ(info.Episode, c.episode);
  EXPECT_EQ(info.SeriesName, c.seriesName);
  EXPECT_EQ(info.EpisodeTitle, c.episodeTitle);
  EXPECT_EQ(formatEpisodeTitle(info, "Fallback"), c.title);
}

INSTANTIATE_TEST_SUITE_P(
    WorkedExamplesAndEdgeCases, DetectSeriesInfoTest,
    ::testing::Values(
        // Pattern 1 with a series name before and an episode title after the code.
        SeriesCase{R"(D:\Series\Minha Serie\Minha.Serie.S02E05.O.Retorno.1080p.mkv)", true, 2, 5, "Minha Serie",
                   "O Retorno", "Minha Serie - S02E05 - O Retorno"},
        // Season folder, leading number, series name from the grandparent.
        SeriesCase{R"(D:\Series\Minha Serie\Temporada 1\03 - O Encontro.mp4)", true, 1, 3, "Minha Serie", "",
                   "Minha Serie - S01E03"},
        // Pattern 3; nothing before the code, so the parent folder names the series.
        SeriesCase{R"(D:\Videos\Serie X\1x07.avi)", true, 1, 7, "Serie X", "", "Serie X - S01E07"},
        // Season folder and the episode pattern.
        SeriesCase{R"(D:\Series\Outra\Season 2\Outra - Ep 4.mkv)", true, 2, 4, "Outra", "", "Outra - S02E04"},
        SeriesCase{R"(D:\Filmes\Um Filme (2019) 1080p.mkv)", false, 0, 0, "", "", "Fallback"},
        // A resolution reads as season 20, episode 108.
        SeriesCase{R"(D:\Filmes\Filme 1920x1080.mkv)", true, 20, 108, "Filme 19", "0", "Filme 19 - S20E108 - 0"},
        SeriesCase{R"(D:\Series\Serie\Serie.S00E05.mkv)", true, 1, 5, "Serie", "", "Serie - S01E05"},
        // Both numbers 0: a series, but the title falls back.
        SeriesCase{R"(D:\Videos\Serie\S00E00.mkv)", true, 0, 0, "Serie", "", "Fallback"},
        SeriesCase{R"(D:\Series\Minha Serie\S01E02.mkv)", true, 1, 2, "Minha Serie", "", "Minha Serie - S01E02"},
        SeriesCase{R"(D:\Series\Minha Serie\Season 1\S01E02.mkv)", true, 1, 2, "Minha Serie", "",
                   "Minha Serie - S01E02"},
        // A prefix that cleans to nothing leaves the name to the folders.
        SeriesCase{R"(D:\Series\Serie Y\720p S01E01.mkv)", true, 1, 1, "Serie Y", "", "Serie Y - S01E01"},
        SeriesCase{R"(D:\Series\Z\S1\E05.mkv)", true, 1, 5, "Z", "", "Z - S01E05"},
        SeriesCase{R"(D:\Series\Z\T 02\07 - Nome.mkv)", true, 2, 7, "Z", "", "Z - S02E07"},
        // The season-folder pattern is anchored at both ends.
        SeriesCase{R"(D:\Series\Z\Season 1 Extras\07 - Nome.mkv)", false, 0, 0, "", "", "Fallback"},
        // At most two season digits: S123E01 is no code.
        SeriesCase{R"(D:\Filmes\Show.S123E01.mkv)", false, 0, 0, "", "", "Fallback"},
        SeriesCase{R"(D:\Series\Serie\Serie T01E02.mkv)", true, 1, 2, "Serie", "", "Serie - S01E02"},
        SeriesCase{R"(D:\Novelas\Novela\Novela Temporada 2 Capítulo 5.mp4)", true, 2, 5, "Novela", "",
                   "Novela - S02E05"},
        // Unicode case folding: upper-case EPISÓDIO matches "Episódio".
        SeriesCase{R"(D:\X\Novela TEMPORADA 1 EPISÓDIO 3.mp4)", true, 1, 3, "Novela", "", "Novela - S01E03"},
        SeriesCase{R"(D:\X\Show Season 1 Episode 2.mkv)", true, 1, 2, "Show", "", "Show - S01E02"},
        SeriesCase{R"(D:\X\Show.s1.ep.12.Fim.mkv)", true, 1, 12, "Show", "Fim", "Show - S01E12 - Fim"},
        // No folder above the season folder: no series name.
        SeriesCase{"Temporada 1/03.mp4", true, 1, 3, "", "", "S01E03 - Fallback"},
        SeriesCase{"S01E02 - Titulo.mkv", true, 1, 2, "", "Titulo", "S01E02 - Titulo"},
        // POSIX paths, as the scan makes them on Linux.
        SeriesCase{"/srv/media/Series/Minha Serie/Temporada 1/01 - Piloto.mp4", true, 1, 1, "Minha Serie", "",
                   "Minha Serie - S01E01"},
        // A root is no series name.
        SeriesCase{"/S01E03.mkv", true, 1, 3, "", "", "S01E03 - Fallback"},
        SeriesCase{"/Season 1/E03.mkv", true, 1, 3, "", "", "S01E03 - Fallback"}));

TEST(FormatEpisodeTitleTest, WidensTheCodeForLongNumbers) {
  SeriesDetectInfo info{.IsSeries = true, .Season = 0, .Episode = 100, .SeriesName = "Novela", .EpisodeTitle = ""};
  EXPECT_EQ(formatEpisodeTitle(info, "x"), "Novela - S01E100");
  EXPECT_EQ(formatEpisodeTitle(SeriesDetectInfo{}, "Um Filme"), "Um Filme");
}

TEST(CleanSeriesNameTest, TurnsNameFragmentsIntoReadableNames) {
  struct Case {
    std::string in, out;
  };
  for (const Case& c : {
           Case{"Minha_Serie.1080p.x264", "Minha Serie"},
           // "." and "-" are blanks before the tags are removed, so these stay.
           Case{"Show.Blu-Ray", "Show Blu Ray"},
           Case{"Show 5.1", "Show 5 1"},
           Case{"Serie [2019]", "Serie"},
           Case{"Serie (2019)", "Serie"},
           Case{"Serie HD WEBRIP", "Serie"},
           // Inner runs of blanks are kept.
           Case{"A - B", "A   B"},
           Case{"720p", ""},
           Case{"  -Serie_  ", "Serie"},
       }) {
    EXPECT_EQ(cleanSeriesName(c.in), c.out) << c.in;
  }
}

}  // namespace
}  // namespace tovira::media
