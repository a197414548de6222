#pragma once

#include <string>
#include <string_view>

namespace tovira::metadata {

// What a movie's file name tells about it.
struct TitleInfo {
  std::string title;
  int year = 0;         // 0 when the name holds no year
  std::string quality;  // "1080p" when the name names no quality
};

// Title, release year and quality label of a movie file name or path
// ("C:\Movies\Interstellar.2014.1080p.BluRay.x264.mkv" -> "Interstellar",
// 2014, "1080P"). Both "/" and "\" separate path elements. Never fails.
TitleInfo CleanMovieFilename(std::string_view path);

}  // namespace tovira::metadata
