/*
 * Fills in a movie's descriptive data from two TMDB requests, a search and then the credits of its
 * first hit, or else from a small built-in table. A failure up to the end of the search switches
 * to the table, whereas a credits failure only leaves actors and director empty. Genres come from
 * the built-in answers alone; the genre numbers of a search result are checked but not kept. Image
 * addresses from both sources are put together the same way, on the configured image base.
 */
#include "metadata/movie_metadata.h"

#include <array>
#include <cstdint>
#include <utility>

#include <fmt/core.h>

#include "core/json_read.h"
#include "core/text.h"
#include "http/client.h"
#include "metadata/tmdb_json.h"

namespace tovira::metadata {
namespace {

constexpr std::string_view kPosterSize = "/t/p/w500";
constexpr std::string_view kBackdropSize = "/t/p/w1280";
constexpr std::size_t kMaxActors = 4;

// The views refer to string literals, which live as long as the program; a row must not point at
// shorter-lived text. The actors array is copied whole, so a row with fewer than four names would
// add empty ones to the result.
struct FallbackRow {
  std::vector<std::string_view> keys;  // lower case; any one inside the lower-cased title selects the row
  std::vector<std::string_view> genres;
  double rating;
  std::string_view posterPath;
  std::string_view backdropPath;
  std::string_view overview;
  std::array<std::string_view, 4> actors;
  std::string_view director;
};

// Tested in order: a title naming two of these films gets the earlier row.
const std::array<FallbackRow, 4>& fallbackRows() {
  // Built once, on the first call; if several threads arrive together, the language lets one build
  // it while the others wait.
  static const std::array<FallbackRow, 4> rows = {{
      {{"interestelar", "interstellar"},
       {"Ficção Científica", "Drama", "Aventura"},
       8.6,
       "/gEU2QniE6E77NI6lCU6MxlNBvIx.jpg",
       "/xJHokMbljvjADYdit5fK5VQsXEG.jpg",
       "Com a Terra à beira do colapso, um ex-piloto da NASA lidera exploradores por um buraco de minhoca perto de "
       "Saturno em busca de um novo lar para a humanidade, enquanto o tempo corre diferente para a filha que deixou.",
       {"Matthew McConaughey", "Anne Hathaway", "Jessica Chastain", "Michael Caine"},
       "Christopher Nolan"},
      {{"inception", "a origem"},
       {"Ação", "Ficção Científica", "Aventura"},
       8.4,
       "/9gk7adHYeDvHkCSEqAvQNLV5Uge.jpg",
       "/8ZTVqvKDQ8emSGUEMjsS4yHAwrp.jpg",
       "Dom Cobb é um ladrão que rouba segredos do subconsciente durante os sonhos. Para recuperar sua antiga vida, "
       "ele aceita a missão inversa: implantar uma ideia na mente do herdeiro de um império bilionário da energia.",
       {"Leonardo DiCaprio", "Joseph Gordon-Levitt", "Elliot Page", "Tom Hardy"},
       "Christopher Nolan"},
      {{"avatar"},
       {"Ação", "Aventura", "Fantasia", "Ficção Científica"},
       7.9,
       "/kyeqWdyUXW608qlYkRqosgbbJyK.jpg",
       "/vL5LR6WdxWPjCmvzy4wf5GFiY9q.jpg",
       "Em Pandora, o fuzileiro paraplégico Jake Sully assume um corpo Na'vi para se infiltrar entre os nativos, mas "
       "passa a defender o povo de Neytiri quando uma corporação humana ameaça a floresta sagrada para extrair um "
       "minério raro.",
       {"Sam Worthington", "Zoe Saldana", "Sigourney Weaver", "Stephen Lang"},
       "James Cameron"},
      {{"matrix"},
       {"Ação", "Ficção Científica"},
       8.7,
       "/f89U3ADr1oiB1s9GkdPOEpXUk5H.jpg",
       "/7u3fhEj10PjQW2p3bCknq75D275.jpg",
       "O hacker Neo descobre que o mundo em que vive é uma simulação criada por máquinas para escravizar a "
       "humanidade e se une a Morpheus e Trinity na rebelião que pode libertar os últimos humanos da prisão digital.",
       {"Keanu Reeves", "Laurence Fishburne", "Carrie-Anne Moss", "Hugo Weaving"},
       "Lana Wachowski, Lilly Wachowski"},
  }};
  return rows;
}

std::string imageURL(std::string_view base, std::string_view size, std::string_view filePath) {
  // TMDB file paths bring their own leading slash: "/a.jpg" with the poster size gives
  // "<base>/t/p/w500/a.jpg". An empty path means no image and has to stay empty, or the caller
  // would get an address that ends at the size.
  if (filePath.empty()) return "";
  return fmt::format("{}{}{}", base, size, filePath);
}

// The first search result, or nothing when the search failed in any way.
struct SearchHit {
  std::int64_t id = 0;
  std::string overview;
  std::string posterPath;
  std::string backdropPath;
  double voteAverage = 0;
};

Result<SearchHit> decodeSearch(std::string_view body) {
  auto answer = decodeObject(body);
  if (!answer) return answer.error();
  auto results = objectList(*answer, "results");
  if (!results) return results.error();
  if (results->empty()) return Error{"no results"};

  SearchHit first;
  // Every element is read although only the first is kept: a wrong type in a later one makes the
  // whole answer undecodable, and the caller then uses the built-in table. The titles and the
  // release date are read for this check alone.
  for (std::size_t i = 0; i < results->size(); ++i) {
    const boost::json::object& element = *(*results)[i];
    SearchHit hit;
    std::string title, originalTitle, releaseDate;
    json::ObjectReader reader(element);
    reader.read("id", hit.id)
        .read("title", title)
        .read("original_title", originalTitle)
        .read("overview", hit.overview)
        .read("poster_path", hit.posterPath)
        .read("backdrop_path", hit.backdropPath)
        .read("release_date", releaseDate)
        .read("vote_average", hit.voteAverage);
    if (reader.typeError()) return wrongType("results");
    if (Status ids = integerList(element, "genre_ids"); !ids) return ids.error();
    // objectList leaves out null elements, so for [null, {"id": 5}] index 0 is the object with ID
    // 5.
    if (i == 0) first = std::move(hit);
  }
  return first;
}

}  // namespace

MetadataFetcher::MetadataFetcher(std::string_view apiBase, std::string_view imageBase,
                                 std::chrono::milliseconds timeout)
    : apiBase_(apiBase), imageBase_(imageBase), timeout_(timeout) {}

MovieMetadata MetadataFetcher::FetchMovieMetadata(std::string_view title, int year, std::string_view apiKey) const {
  if (apiKey.empty()) return fallbackMetadata(title);

  http::ClientRequest search;
  search.timeout = timeout_;
  search.maxBodyBytes = kMaxTMDBAnswerBytes;
  search.url =
      fmt::format("{}/3/search/movie?api_key={}&query={}&language=pt-BR", apiBase_, apiKey, http::queryEscape(title));
  // Left out for a year below 1, so that a file name without a year (year 0) does not narrow the
  // search.
  if (year >= 1) search.url += fmt::format("&year={}", year);
  auto searchAnswer = http::fetch(search);
  if (!searchAnswer || searchAnswer->status != 200) return fallbackMetadata(title);
  auto hit = decodeSearch(searchAnswer->body);
  if (!hit) return fallbackMetadata(title);

  MovieMetadata meta;
  meta.overview = hit->overview;
  meta.posterURL = imageURL(imageBase_, kPosterSize, hit->posterPath);
  meta.backdropURL = imageURL(imageBase_, kBackdropSize, hit->backdropPath);
  meta.rating = hit->voteAverage;

  // Without credits the search's values still stand.
  http::ClientRequest credits;
  // The credits request gets the full timeout_ again, not what the search left of it.
  credits.timeout = timeout_;
  credits.maxBodyBytes = kMaxTMDBAnswerBytes;
  credits.url = fmt::format("{}/3/movie/{}/credits?api_key={}&language=pt-BR", apiBase_, hit->id, apiKey);
  auto creditsAnswer = http::fetch(credits);
  if (creditsAnswer && creditsAnswer->status == 200) {
    auto answer = decodeObject(creditsAnswer->body);
    if (answer) {
      // readCredits gives both lists or an error, so a malformed crew also drops a cast that was
      // read correctly.
      auto people = readCredits(*answer, kMaxActors);
      if (people) {
        meta.actors = std::move(people->actors);
        meta.director = std::move(people->director);
      }
    }
  }
  return meta;
}

MovieMetadata MetadataFetcher::fallbackMetadata(std::string_view title) const {
  const std::string lowered = text::toLower(title);
  for (const FallbackRow& row : fallbackRows()) {
    bool matches = false;
    // A key matches anywhere in the title, so "The Matrix Reloaded" gets the row of "matrix" as
    // well.
    for (std::string_view key : row.keys) matches = matches || text::contains(lowered, key);
    if (!matches) continue;
    MovieMetadata meta;
    meta.overview = std::string(row.overview);
    meta.posterURL = imageURL(imageBase_, kPosterSize, row.posterPath);
    meta.backdropURL = imageURL(imageBase_, kBackdropSize, row.backdropPath);
    meta.genres.assign(row.genres.begin(), row.genres.end());
    meta.rating = row.rating;
    meta.actors.assign(row.actors.begin(), row.actors.end());
    meta.director = std::string(row.director);
    return meta;
  }

  // No row matched. The image URLs stay empty and the rating 0; IsGenericArtwork counts such an
  // empty URL as generic.
  MovieMetadata generic;
  generic.overview = fmt::format(
      "Arquivo de vídeo pessoal e biblioteca local do PC: {}. Pronto para streaming instantâneo em alta definição "
      "para sua Smart TV.",
      title);
  generic.genres = {"Mídia Local", "Família / Cinema"};
  generic.actors = {"Biblioteca Local"};
  generic.director = "Tovira Server";
  return generic;
}

bool IsGenericArtwork(std::string_view url) {
  std::string_view trimmed = text::trimSpace(url);
  // The host is looked for anywhere in the text, so the scheme and the path of the address play no
  // part.
  return trimmed.empty() || text::contains(trimmed, kStockImageHost);
}

}  // namespace tovira::metadata
