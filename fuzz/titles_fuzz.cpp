// The file-name readers of the scan: series and episode detection, series
// name cleaning, episode titles, movie title/year/quality and the subtitle
// language guess, on the input as a full path. Text in valid UTF-8 comes out
// in valid UTF-8 (it goes into JSON replies and DIDL-Lite documents).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "media/series.h"
#include "media/subtitles.h"
#include "metadata/title.h"
#include "utf8_check.h"

namespace {

using tovira::fuzz::check;
using tovira::fuzz::validUtf8;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 4096) return 0;
  const std::string_view path(reinterpret_cast<const char*>(data), size);
  const std::size_t slash = path.find_last_of("/\\");
  const std::string_view fileName = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const bool utf8 = validUtf8(path);

  const tovira::media::SeriesDetectInfo info = tovira::media::detectSeriesInfo(fileName, path);
  if (info.IsSeries) {
    check(info.Season >= 0 && info.Season <= 99 && info.Episode >= 0 && info.Episode <= 999,
          "season and episode are what two and three digits hold");
  }
  const std::string episodeTitle = tovira::media::formatEpisodeTitle(info, fileName);
  const std::string seriesName = tovira::media::cleanSeriesName(fileName);
  check(seriesName.empty() || (seriesName.front() != ' ' && seriesName.back() != ' '), "a cleaned name is trimmed",
        seriesName);

  const tovira::metadata::TitleInfo movie = tovira::metadata::CleanMovieFilename(path);
  check(movie.year == 0 || (movie.year >= 1900 && movie.year <= 2099), "a year is 19xx or 20xx");
  check(!movie.quality.empty(), "a quality label is always given");

  const tovira::media::SubtitleLanguage language = tovira::media::detectSubtitleLanguage(fileName);
  check(!language.Language.empty() && (fileName.empty() || !language.Label.empty()),
        "a subtitle has a language and a label");

  if (utf8) {
    check(validUtf8(info.SeriesName), "series name is UTF-8", info.SeriesName);
    check(validUtf8(info.EpisodeTitle), "episode title is UTF-8", info.EpisodeTitle);
    check(validUtf8(episodeTitle), "formatted episode title is UTF-8", episodeTitle);
    check(validUtf8(seriesName), "cleaned series name is UTF-8", seriesName);
    check(validUtf8(movie.title), "movie title is UTF-8", movie.title);
    check(validUtf8(language.Label), "subtitle label is UTF-8", language.Label);
  }
  return 0;
}
