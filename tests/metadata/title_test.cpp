#include "metadata/title.h"

#include <ostream>
#include <string>

#include <gtest/gtest.h>

namespace tovira::metadata {
namespace {

struct TitleCase {
  std::string input;
  std::string title;
  int year;
  std::string quality;
};

std::ostream& operator<<(std::ostream& out, const TitleCase& c) { return out << c.input; }

class CleanMovieFilenameTest : public ::testing::TestWithParam<TitleCase> {};

TEST_P(CleanMovieFilenameTest, GivesTitleYearAndQuality) {
  const TitleCase& c = GetParam();
  TitleInfo info = CleanMovieFilename(c.input);
  EXPECT_EQ(info.title, c.title);
  EXPECT_EQ(info.year, c.year);
  EXPECT_EQ(info.quality, c.quality);
}

INSTANTIATE_TEST_SUITE_P(
    ReferenceNames, CleanMovieFilenameTest,
    ::testing::Values(TitleCase{R"(C:\Movies\Interstellar.2014.1080p.BluRay.x264.mkv)", "Interstellar", 2014, "1080P"},
                      TitleCase{"The.Matrix.1999.2160p.HDR.mkv", "The Matrix", 1999, "4K Ultra HD"},
                      TitleCase{"Some_Movie-720p.mp4", "Some Movie", 0, "720P"},
                      TitleCase{"Filme.mkv", "Filme", 0, "1080p"},
                      // The hyphen is a blank before the junk pattern runs, so "web dl" is no tag.
                      TitleCase{"Filme.WEB-DL.mkv", "Filme WEB DL", 0, "WEB-DL"},
                      // "hdtv" names a quality but is no junk word.
                      TitleCase{"Filme HDTV 2005.avi", "Filme HDTV", 2005, "HDTV"},
                      TitleCase{"Tropa de Elite 2 (2010) [720p] Dublado.avi", "Tropa de Elite 2 (", 2010, "720P"},
                      // The first year-like number has nothing before it: the whole name stays.
                      TitleCase{"1917 (2019).mkv", "1917 (2019)", 1917, "1080p"},
                      TitleCase{"2012.mkv", "2012", 2012, "1080p"},
                      // Nothing but junk: the bare name comes back, dots and all.
                      TitleCase{"x264.Something.mkv", "x264.Something", 0, "1080p"},
                      TitleCase{"Avatar - O Caminho da Água.mp4", "Avatar   O Caminho da Água", 0, "1080p"}));

INSTANTIATE_TEST_SUITE_P(
    SeriesNames, CleanMovieFilenameTest,
    ::testing::Values(TitleCase{"Breaking.Bad.S01E01.720p.WEB-DL.mkv", "Breaking Bad S01E01", 0, "720P"},
                      TitleCase{R"(D:\Series\Dark\Dark.S01E01.2017.1080p.WEBRip.mkv)", "Dark S01E01", 2017, "1080P"},
                      TitleCase{"/srv/media/The Office/The_Office_S02E03_HDTV.avi", "The Office S02E03 HDTV", 0,
                                "HDTV"}));

INSTANTIATE_TEST_SUITE_P(JunkAndQualityWords, CleanMovieFilenameTest,
                         ::testing::Values(TitleCase{"Filme Dublado.mkv", "Filme", 0, "1080p"},
                                           TitleCase{"Filme.Legendado.DUAL.AC3.mkv", "Filme", 0, "1080p"},
                                           TitleCase{"Movie.2019.x265.HEVC-RARBG.mkv", "Movie", 2019, "1080p"},
                                           TitleCase{"Movie.4K.Remux.mkv", "Movie", 0, "4K Ultra HD"},
                                           // Junk words need word boundaries; quality words do not.
                                           TitleCase{"Duality.mkv", "Duality", 0, "1080p"},
                                           TitleCase{"Hdrama.mkv", "Hdrama", 0, "HDR"},
                                           // The leftmost quality word wins, not the first alternative.
                                           TitleCase{"Filme.720p.2160p.mkv", "Filme", 0, "720P"},
                                           // A junk word at the start wipes the candidate; the bare name stays.
                                           TitleCase{"Galaxy.Quest.1999.mkv", "Galaxy.Quest.1999", 1999, "1080p"},
                                           // Years need word boundaries: 12019 is no year.
                                           TitleCase{"Filme 12019.mkv", "Filme 12019", 0, "1080p"}));

INSTANTIATE_TEST_SUITE_P(Paths, CleanMovieFilenameTest,
                         ::testing::Values(TitleCase{"/home/ana/Filmes/Filme.Bom.2001.mkv", "Filme Bom", 2001, "1080p"},
                                           TitleCase{R"(C:\Filmes/Sub\Filme.mkv)", "Filme", 0, "1080p"},
                                           // Trailing separators are dropped before the last element is taken.
                                           TitleCase{R"(C:\Filmes\Sem Extensao\\)", "Sem Extensao", 0, "1080p"},
                                           // A name starting with its only dot has an empty bare name.
                                           TitleCase{".mkv", "", 0, "1080p"}, TitleCase{"", "", 0, "1080p"}));

}  // namespace
}  // namespace tovira::metadata
