/*
 * Finds a title's trailer and details on TMDB in two steps: a search gives an ID, then one details
 * request brings videos and credits along. The inner steps return a Result, and Lookup turns each
 * of their errors into a failed TrailerResult, so its caller handles a single shape that toJson
 * can write. The API key may be replaced while lookups run; it is guarded by keyMu_ and copied out
 * for each use.
 */
#include "metadata/trailer.h"

#include <utility>

#include <fmt/core.h>

#include "core/json_read.h"
#include "core/json_writer.h"
#include "http/client.h"
#include "metadata/tmdb_json.h"

namespace tovira::metadata {
namespace {

constexpr std::size_t kMaxActors = 5;

std::string imageURL(std::string_view base, std::string_view size, std::string_view filePath) {
  // Details without an image get an empty URL here, not an address that stops at the size.
  if (filePath.empty()) return "";
  return fmt::format("{}{}{}", base, size, filePath);
}

// The year of a date text "YYYY-MM-DD", or "" when it is too short.
std::string_view yearOf(std::string_view date) { return date.size() >= 4 ? date.substr(0, 4) : std::string_view(); }

Result<std::vector<TMDBVideo>> readVideos(const boost::json::object& details) {
  std::vector<TMDBVideo> videos;
  auto container = childObject(details, "videos");
  if (!container) return container.error();
  // Details without videos are no error; the empty list later means that no trailer is chosen.
  if (*container == nullptr) return videos;
  auto list = objectList(**container, "results");
  if (!list) return list.error();
  for (const boost::json::object* element : *list) {
    TMDBVideo video;
    json::ObjectReader reader(*element);
    reader.read("key", video.key).read("type", video.type).read("site", video.site).read("official", video.official);
    if (reader.typeError()) return wrongType("videos");
    videos.push_back(std::move(video));
  }
  return videos;
}

// Decodes one details answer into a result. A wrong type in any field read here, even in a video
// that would not be chosen, fails the whole answer, so a partly filled result is not returned.
Result<TrailerResult> decodeDetails(std::string_view body, std::string_view imageBase, std::string_view watchURL) {
  auto answer = decodeObject(body);
  if (!answer) return answer.error();

  std::string title, name, posterPath, backdropPath, releaseDate, firstAirDate;
  TrailerResult result;
  Status fields;
  auto read = [&](std::string_view key, auto& out) {
    // The first error sticks: once fields holds one, the remaining reads are skipped. The single
    // test after the list therefore reports the first bad key, which a later successful read would
    // otherwise overwrite.
    if (fields) fields = readField(*answer, key, out);
  };
  read("title", title);
  read("name", name);
  read("overview", result.overview);
  read("poster_path", posterPath);
  read("backdrop_path", backdropPath);
  read("vote_average", result.rating);
  read("runtime", result.runtime);
  read("release_date", releaseDate);
  read("first_air_date", firstAirDate);
  if (!fields) return fields.error();

  auto genres = objectList(*answer, "genres");
  if (!genres) return genres.error();
  for (const boost::json::object* genre : *genres) {
    std::string genreName;
    json::ObjectReader genreReader(*genre);
    genreReader.read("name", genreName);
    if (genreReader.typeError()) return wrongType("genres");
    result.genres.push_back(std::move(genreName));
  }

  auto videos = readVideos(*answer);
  if (!videos) return videos.error();

  auto creditsObject = childObject(*answer, "credits");
  if (!creditsObject) return creditsObject.error();
  if (*creditsObject != nullptr) {
    auto credits = readCredits(**creditsObject, kMaxActors);
    if (!credits) return credits.error();
    result.actors = std::move(credits->actors);
    result.director = std::move(credits->director);
  }

  result.success = true;
  // TMDB names a film under "title" and a series under "name"; reading both lets one decoder serve
  // either type. The same holds for "release_date" and "first_air_date" below.
  result.title = title.empty() ? name : title;
  std::string_view year = yearOf(releaseDate);
  // "2014-11-05" gives "2014". A missing or too short release date gives an empty year, and then
  // the first air date is tried, which may leave the year empty too.
  result.year = std::string(year.empty() ? yearOf(firstAirDate) : year);
  result.posterURL = imageURL(imageBase, "/t/p/w500", posterPath);
  result.backdropURL = imageURL(imageBase, "/t/p/w1280", backdropPath);
  // The pointer leads into *videos, so the key has to be copied into the result before that list
  // is destroyed on return.
  if (const TMDBVideo* trailer = chooseTrailer(*videos)) {
    result.trailerKey = trailer->key;
    // Without a key the URL stays empty, since the bare watch address would lead to no video.
    if (!trailer->key.empty()) result.trailerURL = fmt::format("{}{}", watchURL, trailer->key);
  }
  return result;
}

}  // namespace

// Sets the message alone and leaves the other fields at their defaults.
TrailerResult TrailerResult::failure(std::string message) {
  TrailerResult result;
  result.error = std::move(message);
  return result;
}

std::string toJson(const TrailerResult& result) {
  std::string out;
  json::Writer w(out);
  // An empty list is written as null, not as [], so readers of the JSON must accept null for
  // genres and actors.
  auto listOrNull = [&w](std::string_view key, const std::vector<std::string>& list) {
    w.key(key);
    if (list.empty()) {
      w.null();
    } else {
      w.value(list);
    }
  };
  w.beginObject();
  w.field("success", result.success);
  w.field("title", result.title);
  w.field("year", result.year);
  w.field("overview", result.overview);
  w.field("poster_url", result.posterURL);
  w.field("backdrop_url", result.backdropURL);
  w.field("rating", result.rating);
  listOrNull("genres", result.genres);
  w.field("runtime", result.runtime);
  w.field("director", result.director);
  listOrNull("actors", result.actors);
  w.field("trailer_key", result.trailerKey);
  w.field("trailer_url", result.trailerURL);
  w.fieldOmitEmpty("error", std::string_view(result.error));
  w.endObject();
  return out;
}

// Makes up to three passes with falling demands: an official YouTube trailer, any YouTube trailer,
// any YouTube video. Within a pass the first in list order wins. For a YouTube teaser followed by
// an unofficial YouTube trailer, the first pass finds nothing and the second returns the trailer,
// although the teaser comes earlier. The result points into the caller's vector.
const TMDBVideo* chooseTrailer(const std::vector<TMDBVideo>& videos) {
  auto firstWhere = [&videos](auto&& accepts) -> const TMDBVideo* {
    for (const TMDBVideo& video : videos) {
      if (accepts(video)) return &video;
    }
    return nullptr;
  };
  auto youTube = [](const TMDBVideo& v) { return v.site == "YouTube"; };
  auto trailer = [&](const TMDBVideo& v) { return youTube(v) && v.type == "Trailer"; };
  if (auto* found = firstWhere([&](const TMDBVideo& v) { return trailer(v) && v.official; })) return found;
  if (auto* found = firstWhere(trailer)) return found;
  // Videos of other sites are not chosen even as a last resort, because the trailer URL is made by
  // appending the key to one fixed watch address. With no YouTube video this gives nullptr.
  return firstWhere(youTube);
}

TrailerLookup::TrailerLookup(std::string_view apiBase, std::string_view imageBase, std::string_view watchURL,
                             std::chrono::milliseconds timeout)
    : apiBase_(apiBase), imageBase_(imageBase), watchURL_(watchURL), timeout_(timeout) {}

void TrailerLookup::setKey(std::string key) {
  std::lock_guard lock(keyMu_);
  key_ = std::move(key);
}

// Returns a copy made under the lock, so a setKey on another thread cannot change the text in use,
// and the lock is not held during a network request.
std::string TrailerLookup::key() const {
  std::lock_guard lock(keyMu_);
  return key_;
}

Result<std::int64_t> TrailerLookup::searchTMDB(std::string_view title, std::string_view year,
                                               std::string_view type) const {
  http::ClientRequest request;
  request.timeout = timeout_;
  request.maxBodyBytes = kMaxTMDBAnswerBytes;
  request.url =
      fmt::format("{}/3/search/{}?api_key={}&query={}&year={}&language=pt-BR", apiBase_, http::escapePathSegment(type),
                  http::queryEscape(key()), http::queryEscape(title), http::queryEscape(year));
  // The status is not examined: TMDB's refusals are JSON without results.
  auto answer = http::fetch(request);
  if (!answer) return makeError("erro de rede: {}", answer.error().message);

  auto decoded = decodeObject(answer->body);
  if (!decoded) return makeError("erro ao decodificar resposta: {}", decoded.error().message);
  auto results = objectList(*decoded, "results");
  if (!results) return makeError("erro ao decodificar resposta: {}", results.error().message);
  std::int64_t firstID = 0;
  // Reads the ID of every result although only the first is returned, so a wrongly typed ID
  // further down fails the search as well.
  for (std::size_t i = 0; i < results->size(); ++i) {
    std::int64_t id = 0;
    if (Status read = readField(*(*results)[i], "id", id); !read) {
      return makeError("erro ao decodificar resposta: {}", read.error().message);
    }
    if (i == 0) firstID = id;
  }
  // Without this test an empty list would return the initial 0 of firstID as if it were a found
  // ID.
  if (results->empty()) return makeError("nenhum resultado encontrado para '{}'", title);
  return firstID;
}

Result<TrailerResult> TrailerLookup::fetchTMDBDetails(std::int64_t id, std::string_view type) const {
  http::ClientRequest request;
  request.timeout = timeout_;
  request.maxBodyBytes = kMaxTMDBAnswerBytes;
  // append_to_response puts videos and credits into the same answer, under the keys decodeDetails
  // reads, which saves two further requests. The key is fetched anew, so one replaced since the
  // search is already used here.
  request.url = fmt::format("{}/3/{}/{}?api_key={}&language=pt-BR&append_to_response=videos,credits", apiBase_,
                            http::escapePathSegment(type), id, http::queryEscape(key()));
  auto answer = http::fetch(request);
  if (!answer) return makeError("erro de rede: {}", answer.error().message);

  auto details = decodeDetails(answer->body, imageBase_, watchURL_);
  if (!details) return makeError("erro ao decodificar detalhes: {}", details.error().message);
  return details;
}

TrailerResult TrailerLookup::Lookup(std::string_view title, std::string_view year, std::string_view type) const {
  // Title and key are checked before anything is sent, so a call lacking either costs no request.
  if (title.empty()) return TrailerResult::failure("título obrigatório");
  if (!hasKey()) {
    return TrailerResult::failure(
        fmt::format("TMDB API Key não configurada. Adicione sua chave em config.json no campo 'tmdb_api_key'. "
                    "Obtenha gratuitamente em {}",
                    kTMDBKeyPageURL));
  }
  // Set before both steps because the type becomes a path segment in each: "/3/search/movie", then
  // "/3/movie/<id>". TMDB numbers films and series separately, so an ID is meaningful only with
  // the type it was searched under.
  if (type.empty()) type = "movie";

  auto id = searchTMDB(title, year, type);
  // Messages nest from the outside in, as in "Erro na busca: erro de rede: ...", and so show which
  // step failed and why.
  if (!id) return TrailerResult::failure(fmt::format("Erro na busca: {}", id.error().message));
  auto details = fetchTMDBDetails(*id, type);
  if (!details) return TrailerResult::failure(fmt::format("Erro ao buscar detalhes: {}", details.error().message));
  return std::move(details).value();
}

}  // namespace tovira::metadata
