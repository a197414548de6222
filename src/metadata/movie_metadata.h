#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "metadata/endpoints.h"

namespace tovira::metadata {

// Descriptive metadata of a movie, as the folder scan stores it.
struct MovieMetadata {
  std::string overview;
  std::string posterURL;    // absolute image URL, or empty
  std::string backdropURL;  // absolute image URL, or empty
  std::vector<std::string> genres;
  double rating = 0;
  std::vector<std::string> actors;  // at most four names
  std::string director;
};

// Scan-time movie lookup: TMDB when a key is given, else (and on every TMDB
// failure) the built-in table. Holds nothing but its settings, so one
// instance may serve any number of threads at once.
class MetadataFetcher {
 public:
  static constexpr std::chrono::milliseconds kDefaultTimeout{5000};

  explicit MetadataFetcher(std::string_view apiBase = kTMDBApiBase, std::string_view imageBase = kTMDBImageBase,
                           std::chrono::milliseconds timeout = kDefaultTimeout);

  // Never fails: a missing key, a network error, a time-out, a status other
  // than 200, an undecodable answer or no search result all give the
  // built-in answer, silently. `year` <= 0 means none.
  MovieMetadata FetchMovieMetadata(std::string_view title, int year, std::string_view apiKey) const;

  // The built-in answer for `title` (the first table row whose key the
  // lower-cased title contains, else the generic row).
  MovieMetadata fallbackMetadata(std::string_view title) const;

 private:
  std::string apiBase_;
  std::string imageBase_;
  std::chrono::milliseconds timeout_;
};

// True when `url`, trimmed, is empty or points to the stock-image host: such
// artwork says nothing about the item and is replaced by a generated thumbnail.
bool IsGenericArtwork(std::string_view url);

}  // namespace tovira::metadata
