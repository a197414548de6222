#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tovira::media {

// Whether a video file is an episode, and which one.
struct SeriesDetectInfo {
  bool IsSeries = false;
  std::int64_t Season = 0;
  std::int64_t Episode = 0;
  std::string SeriesName;    // may stay empty even for an episode
  std::string EpisodeTitle;  // only ever taken from the file name
};

// Reads season and episode from the file name ("Serie.S02E05.Titulo.mkv",
// "1x07.avi", "Temporada 2 Capítulo 5.mp4") or, failing that, from a season
// folder ("Season 2/Ep 4.mkv", "Temporada 1/03 - Nome.mp4"). `fullPath` is
// used only for its folders; "\" and "/" both separate them. Pure text work.
SeriesDetectInfo detectSeriesInfo(std::string_view fileName, std::string_view fullPath);

// A fragment of a file or folder name made readable: separators to blanks,
// release tags (1080p, x264, ...) and bracketed years removed, ends trimmed.
std::string cleanSeriesName(std::string_view name);

// "Serie - S01E02 - Titulo", "Serie - S01E02", "S01E02 - Titulo" or
// "S01E02 - <fallback>"; the fallback alone for anything that is no episode.
std::string formatEpisodeTitle(const SeriesDetectInfo& info, std::string_view fallbackTitle);

}  // namespace tovira::media
