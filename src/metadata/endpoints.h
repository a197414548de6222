#pragma once

#include <string_view>

namespace tovira::metadata {

// Addresses of the outside services the metadata lookups and the built-in
// artwork depend on, kept together so that a move of any of them is one edit.
// The TMDB clients take their base URLs as constructor arguments (tests point
// them at a local server); these are the values the running server passes.

// TMDB API version 3 lives below this base ("/3/search/movie", ...).
inline constexpr std::string_view kTMDBApiBase = "https://api.themoviedb.org";
// TMDB image service; a size path ("/t/p/w500") and the file path follow.
inline constexpr std::string_view kTMDBImageBase = "https://image.tmdb.org";
// Where a user obtains a TMDB API key.
inline constexpr std::string_view kTMDBKeyPageURL = "https://www.themoviedb.org/settings/api";
// Host of the stock images used as music artwork. Artwork on this host counts
// as generic, so the scan replaces it with a generated thumbnail.
inline constexpr std::string_view kStockImageHost = "images.unsplash.com";
// Watch page of the video site; the video key follows.
inline constexpr std::string_view kVideoWatchURL = "https://www.youtube.com/watch?v=";

}  // namespace tovira::metadata
