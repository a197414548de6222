#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "metadata/endpoints.h"

namespace tovira::metadata {

// The trailer endpoint's reply. An error reply has only `error` set.
struct TrailerResult {
  bool success = false;
  std::string title;
  std::string year;
  std::string overview;
  std::string posterURL;
  std::string backdropURL;
  double rating = 0;
  std::vector<std::string> genres;  // written as null when empty
  std::int64_t runtime = 0;
  std::string director;
  std::vector<std::string> actors;  // at most five; written as null when empty
  std::string trailerKey;
  std::string trailerURL;
  std::string error;  // left out of the JSON when empty

  static TrailerResult failure(std::string message);
};

// Compact JSON with the keys in the record's order, no trailing line break.
std::string toJson(const TrailerResult& result);

// One video of a details answer.
struct TMDBVideo {
  std::string key;
  std::string type;
  std::string site;
  bool official = false;
};

// The video to show: an official YouTube trailer, else any YouTube trailer,
// else any YouTube video; the first of the list within each rank. nullptr
// when the list has no YouTube video.
const TMDBVideo* chooseTrailer(const std::vector<TMDBVideo>& videos);

// Details and trailer of a movie or TV series from TMDB, for the dashboard's
// detail view. No built-in fallback: failures come back as error texts.
// Apart from the key, which may change at any time (the dashboard's
// settings) and is read once per request, it holds nothing, so any number of
// lookups may run at once.
class TrailerLookup {
 public:
  // Bounds each TMDB request, so a TMDB that never answers cannot hold the
  // dashboard's request and its thread.
  static constexpr std::chrono::milliseconds kDefaultTimeout{10000};

  explicit TrailerLookup(std::string_view apiBase = kTMDBApiBase, std::string_view imageBase = kTMDBImageBase,
                         std::string_view watchURL = kVideoWatchURL,
                         std::chrono::milliseconds timeout = kDefaultTimeout);

  TrailerLookup(const TrailerLookup&) = delete;
  TrailerLookup& operator=(const TrailerLookup&) = delete;

  // Takes effect for the lookups that start afterwards.
  void setKey(std::string key);
  bool hasKey() const { return !key().empty(); }

  // The TMDB ID of the first search result. `type` is "movie" or "tv".
  Result<std::int64_t> searchTMDB(std::string_view title, std::string_view year, std::string_view type) const;
  // The details, videos and credits of one title, with `success` set.
  Result<TrailerResult> fetchTMDBDetails(std::int64_t id, std::string_view type) const;

  // The whole lookup for trimmed query values: checks the title and the
  // key, searches, fetches the details. Every failure is an error reply.
  TrailerResult Lookup(std::string_view title, std::string_view year, std::string_view type) const;

 private:
  std::string apiBase_;
  std::string imageBase_;
  std::string watchURL_;
  std::string key() const;

  std::chrono::milliseconds timeout_;
  mutable std::mutex keyMu_;
  std::string key_;  // guarded by keyMu_
};

}  // namespace tovira::metadata
