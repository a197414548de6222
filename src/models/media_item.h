/*
 * Plain records for the indexed library: a media item owns its audio and subtitle tracks by value,
 * so copying an item copies its tracks, and no member keeps the fields consistent with each other.
 */
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/time_format.h"

namespace tovira::models {

// The kind of a library item: "movie", "series", "photo" or "music".
using MediaType = std::string;
// MediaType is a plain string, so the compiler accepts other values too; code that sets or tests a
// kind depends on these exact spellings.
inline constexpr std::string_view kMovie = "movie";
inline constexpr std::string_view kSeries = "series";
inline constexpr std::string_view kPhoto = "photo";
inline constexpr std::string_view kMusic = "music";

struct AudioTrack {
  std::string ID;
  // Written to JSON even at 0, unlike the subtitle track's Index.
  std::int64_t Index = 0;
  std::string Label;
  std::string Language;
  std::string Codec;
  // 0 leaves the key out of the JSON.
  std::int64_t Channels = 0;
};

struct SubtitleTrack {
  std::string ID;
  std::int64_t Index = 0;  // -1 for an external file
  std::string Label;
  std::string Language;
  std::string URL;
  std::string Format;
  bool Embedded = false;
};

// One indexed file. Fields in the order of their JSON form.
struct MediaItem {
  std::string ID;
  MediaType Type;
  std::string Filename;
  std::string FilePath;
  std::string Title;
  std::string OriginalTitle;
  // 0 leaves the year out of the JSON, so a reader cannot tell it from a year never set.
  std::int64_t Year = 0;
  std::string Overview;
  std::string PosterURL;
  std::string BackdropURL;
  bool PosterFromFile = false;
  double Rating = 0;
  std::vector<std::string> Genres;
  std::vector<std::string> Actors;
  std::string Director;
  std::string Artist;
  std::string Album;
  std::int64_t Duration = 0;
  std::string DurationStr;
  std::string Resolution;
  std::string VideoCodec;
  std::int64_t FileSize = 0;
  std::string FileSizeStr;
  std::string MimeType;
  timefmt::TimePoint CreatedAt{};
  std::string StreamURL;
  std::int64_t Season = 0;
  std::int64_t Episode = 0;
  std::string SeriesName;
  std::vector<AudioTrack> AudioTracks;
  std::vector<SubtitleTrack> Subtitles;
};

}  // namespace tovira::models
