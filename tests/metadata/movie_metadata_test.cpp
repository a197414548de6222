#include "metadata/movie_metadata.h"

#include <chrono>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "metadata/fake_tmdb.h"

namespace tovira::metadata {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using tovira::testing::FakeResponse;
using tovira::testing::FakeTMDB;

constexpr std::string_view kImageBase = "http://images.test";
// The plus sign tells a raw key from an encoded one: encoding would turn it into %2B in the
// recorded query.
constexpr std::string_view kKey = "k3y+secret";

constexpr std::string_view kSearchAnswer = R"({
  "page": 1,
  "results": [
    {"id": 157336, "title": "Interestelar", "original_title": "Interstellar",
     "overview": "As reservas naturais da Terra estão chegando ao fim.",
     "poster_path": "/poster.jpg", "backdrop_path": "/backdrop.jpg",
     "release_date": "2014-11-05", "vote_average": 8.4, "genre_ids": [12, 18, 878]},
    {"id": 1, "title": "Outro", "overview": "não usado", "poster_path": "/outro.jpg"}
  ],
  "total_results": 2
})";

// Two entries come before the expected director, one with another job and one with the job in
// lower case, and a second exact match follows. Only an exact comparison that stops at the first
// match gives Christopher Nolan.
constexpr std::string_view kCreditsAnswer = R"({
  "id": 157336,
  "cast": [{"name": "Matthew McConaughey", "order": 0}, {"name": "Anne Hathaway", "order": 1}],
  "crew": [{"name": "Hoyte van Hoytema", "job": "Director of Photography"},
           {"name": "Alguém", "job": "director"},
           {"name": "Christopher Nolan", "job": "Director"},
           {"name": "Outro Diretor", "job": "Director"}]
})";

// Every test that reaches the fallback must see the generic answer for a
// title that matches no row.
void expectGeneric(const MovieMetadata& meta, const std::string& title) {
  EXPECT_EQ(meta.overview, "Arquivo de vídeo pessoal e biblioteca local do PC: " + title +
                               ". Pronto para streaming instantâneo em alta definição para sua Smart TV.");
  EXPECT_THAT(meta.genres, ElementsAre("Mídia Local", "Família / Cinema"));
  EXPECT_EQ(meta.rating, 0);
  EXPECT_EQ(meta.posterURL, "");
  EXPECT_EQ(meta.backdropURL, "");
  EXPECT_THAT(meta.actors, ElementsAre("Biblioteca Local"));
  EXPECT_EQ(meta.director, "Tovira Server");
}

class FetchMovieMetadataTest : public ::testing::Test {
 protected:
  MetadataFetcher fetcher(std::chrono::milliseconds timeout = MetadataFetcher::kDefaultTimeout) const {
    return MetadataFetcher(tmdb_.baseURL(), std::string(kImageBase), timeout);
  }

  // GoogleTest builds a new fixture for each test, so routes and recorded requests start empty and
  // the request counts below are exact.
  FakeTMDB tmdb_;
};

TEST_F(FetchMovieMetadataTest, SearchAndCreditsGiveTheMetadata) {
  tmdb_.onJSON("/3/search/movie", std::string(kSearchAnswer));
  tmdb_.onJSON("/3/movie/157336/credits", std::string(kCreditsAnswer));

  MovieMetadata meta = fetcher().FetchMovieMetadata("Interestelar", 2014, kKey);

  EXPECT_EQ(meta.overview, "As reservas naturais da Terra estão chegando ao fim.");
  EXPECT_EQ(meta.posterURL, "http://images.test/t/p/w500/poster.jpg");
  EXPECT_EQ(meta.backdropURL, "http://images.test/t/p/w1280/backdrop.jpg");
  EXPECT_DOUBLE_EQ(meta.rating, 8.4);
  // The search answer holds numeric genre_ids and no names, and no genre list is requested, so
  // genres stay empty.
  EXPECT_THAT(meta.genres, IsEmpty());
  EXPECT_THAT(meta.actors, ElementsAre("Matthew McConaughey", "Anne Hathaway"));
  // The job must be exactly "Director".
  EXPECT_EQ(meta.director, "Christopher Nolan");

  auto requests = tmdb_.requests();
  ASSERT_EQ(requests.size(), 2u);
  // The key goes in as configured; the title as a query component.
  EXPECT_EQ(requests[0].rawQuery, "api_key=k3y+secret&query=Interestelar&language=pt-BR&year=2014");
  EXPECT_EQ(requests[1].path, "/3/movie/157336/credits");
  EXPECT_EQ(requests[1].rawQuery, "api_key=k3y+secret&language=pt-BR");
}

TEST_F(FetchMovieMetadataTest, EncodesTheTitleAndSendsNoYearWhenThereIsNone) {
  tmdb_.onJSON("/3/search/movie", R"({"results": []})");

  // The empty result list leads to the fallback, whose values are not looked at here; the query
  // sent is what counts, and no credits request follows it.
  fetcher().FetchMovieMetadata("Cidade de Deus ã&=", 0, "key");

  auto requests = tmdb_.requests();
  ASSERT_EQ(requests.size(), 1u);
  // Blanks become plus signs, ã its two UTF-8 bytes C3 A3, & and = become %26 and %3D, so the
  // title cannot split the query. Year 0 means unknown and adds no parameter.
  EXPECT_EQ(requests[0].rawQuery, "api_key=key&query=Cidade+de+Deus+%C3%A3%26%3D&language=pt-BR");
}

TEST_F(FetchMovieMetadataTest, FirstResultWithoutPosterGivesEmptyPosterURL) {
  tmdb_.onJSON("/3/search/movie", R"({"results": [{"id": 7, "overview": "Sinopse", "backdrop_path": "/b.jpg"}]})");
  tmdb_.onJSON("/3/movie/7/credits", R"({"cast": [], "crew": []})");

  MovieMetadata meta = fetcher().FetchMovieMetadata("Sem Cartaz", 0, "key");

  EXPECT_EQ(meta.overview, "Sinopse");
  // A missing poster_path must give an empty string and not the bare size prefix, because a URL
  // under an image base does not count as generic artwork.
  EXPECT_EQ(meta.posterURL, "");
  EXPECT_TRUE(IsGenericArtwork(meta.posterURL));
  EXPECT_EQ(meta.backdropURL, "http://images.test/t/p/w1280/b.jpg");
  EXPECT_THAT(meta.actors, IsEmpty());
  EXPECT_EQ(meta.director, "");
}

TEST_F(FetchMovieMetadataTest, CreditsKeepTheFirstFourCastMembers) {
  tmdb_.onJSON("/3/search/movie", R"({"results": [{"id": 9}]})");
  std::string cast;
  // The order values run backwards: Ator 1 gets 12 - 1 = 11 and Ator 12 gets 0. Sorting by them
  // would put Ator 12 first, so the expected names prove that the answer's own sequence is kept.
  for (int i = 1; i <= 12; ++i) {
    cast += (i > 1 ? "," : "") + std::string(R"({"name": "Ator )") + std::to_string(i) + R"(", "order": )" +
            std::to_string(12 - i) + "}";
  }
  tmdb_.onJSON("/3/movie/9/credits", R"({"cast": [)" + cast + R"(], "crew": []})");

  MovieMetadata meta = fetcher().FetchMovieMetadata("Qualquer", 0, "key");

  EXPECT_THAT(meta.actors, ElementsAre("Ator 1", "Ator 2", "Ator 3", "Ator 4"));
}

TEST_F(FetchMovieMetadataTest, FailedCreditsKeepTheSearchValues) {
  tmdb_.onJSON("/3/search/movie", std::string(kSearchAnswer));
  tmdb_.on("/3/movie/157336/credits", FakeResponse::text("upstream down", 503));

  MovieMetadata meta = fetcher().FetchMovieMetadata("Interestelar", 0, "key");

  EXPECT_EQ(meta.overview, "As reservas naturais da Terra estão chegando ao fim.");
  EXPECT_EQ(meta.posterURL, "http://images.test/t/p/w500/poster.jpg");
  // Empty, not "Biblioteca Local": losing the credits must not swap in the fallback row.
  EXPECT_THAT(meta.actors, IsEmpty());
  EXPECT_EQ(meta.director, "");
  EXPECT_THAT(meta.genres, IsEmpty());
}

// One way for the search to go wrong. The name becomes the test's suffix, so it must be unique and
// hold only letters, digits and underscores.
struct SearchFailure {
  std::string name;
  FakeResponse answer;
};

class SearchFailureTest : public FetchMovieMetadataTest, public ::testing::WithParamInterface<SearchFailure> {};

TEST_P(SearchFailureTest, EndsInTheFallback) {
  tmdb_.on("/3/search/movie", GetParam().answer);
  // Several bad answers carry id 5. If one were accepted, this route would answer and "Nunca"
  // would appear among the actors.
  tmdb_.onJSON("/3/movie/5/credits", R"({"cast": [{"name": "Nunca"}]})");

  expectGeneric(fetcher().FetchMovieMetadata("Filme Caseiro", 2001, "key"), "Filme Caseiro");
  // No credits request follows a failed search.
  EXPECT_EQ(tmdb_.requests().size(), 1u);
}

// Well-formed JSON one byte past the 4 MiB an answer may take.
FakeResponse oversized() {
  const std::string head = R"({"results": [{"id": 5, "overview": ")";
  const std::string tail = R"("}]})";
  // Head, filler and tail add up to 4194304 + 1 bytes. The text parses, so nothing but its length
  // can cause the refusal.
  return FakeResponse::json(head + std::string(4 * 1024 * 1024 + 1 - head.size() - tail.size(), 'x') + tail);
}

// The body alone would be a usable search answer; the status 500 is what must send it to the
// fallback.
FakeResponse badStatusWithResults() { return FakeResponse::json(R"({"results": [{"id": 5, "overview": "x"}]})", 500); }

// WrongShape gives the id as a string where a number is expected, and TruncatedJSON stops inside
// the first result. Both must be refused whole, with no part of the answer kept.
INSTANTIATE_TEST_SUITE_P(
    Answers, SearchFailureTest,
    ::testing::Values(
        SearchFailure{"EmptyResults", FakeResponse::json(R"({"page": 1, "results": [], "total_results": 0})")},
        SearchFailure{"InvalidKey", FakeResponse::json(R"({"status_code": 7, "status_message": "Invalid API key: )"
                                                       R"(You must be granted a valid key.", "success": false})",
                                                       401)},
        SearchFailure{"StatusOtherThan200", badStatusWithResults()},
        SearchFailure{"NotJSON", FakeResponse::text("<html>Bad Gateway</html>")},
        SearchFailure{"WrongShape", FakeResponse::json(R"({"results": [{"id": "5"}]})")},
        SearchFailure{"TruncatedJSON", FakeResponse::json(R"({"results": [{"id": 5)")},
        SearchFailure{"LongerThanTheLimit", oversized()}),
    [](const auto& param_info) { return param_info.param.name; });

TEST_F(FetchMovieMetadataTest, SilentTMDBEndsInTheFallbackAfterTheTimeout) {
  FakeResponse hang;
  hang.hang = true;
  tmdb_.on("/3/search/movie", hang);

  auto started = std::chrono::steady_clock::now();
  // The 300 ms limit ends the wait. "Matrix" matches a film row, so the director shows that the
  // fallback ran.
  MovieMetadata meta = fetcher(std::chrono::milliseconds(300)).FetchMovieMetadata("Matrix", 1999, "key");

  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_EQ(meta.director, "Lana Wachowski, Lilly Wachowski");
}

TEST_F(FetchMovieMetadataTest, UnreachableTMDBEndsInTheFallback) {
  // Port 1 on loopback normally has no listener, so the connection is refused at once and the
  // failure comes from connecting, not from an answer.
  MetadataFetcher unreachable("http://127.0.0.1:1", std::string(kImageBase));
  expectGeneric(unreachable.FetchMovieMetadata("Filme", 0, "key"), "Filme");
}

TEST_F(FetchMovieMetadataTest, EmptyKeyNeverAsksTMDB) {
  // With no key the fallback is used straight away; the title picks the Matrix row although it
  // holds more words and capital letters.
  MovieMetadata meta = fetcher().FetchMovieMetadata("The Matrix Reloaded", 2003, "");
  EXPECT_EQ(meta.director, "Lana Wachowski, Lilly Wachowski");
  EXPECT_TRUE(tmdb_.requests().empty());
}

struct FallbackCase {
  std::string title;
  int row;  // 1-4, or 5 for the generic row
};

class FallbackTest : public ::testing::TestWithParam<FallbackCase> {};

TEST_P(FallbackTest, PicksTheFirstMatchingRow) {
  MetadataFetcher fetcher("http://unused.test", std::string(kImageBase));
  MovieMetadata meta = fetcher.FetchMovieMetadata(GetParam().title, 0, "");
  const std::string posters[] = {"/gEU2QniE6E77NI6lCU6MxlNBvIx.jpg", "/9gk7adHYeDvHkCSEqAvQNLV5Uge.jpg",
                                 "/kyeqWdyUXW608qlYkRqosgbbJyK.jpg", "/f89U3ADr1oiB1s9GkdPOEpXUk5H.jpg"};
  if (GetParam().row == 5) {
    expectGeneric(meta, GetParam().title);
  } else {
    // Rows count from 1 and the array from 0, so row 4 reads posters[3]. The poster is enough to
    // tell the rows apart.
    EXPECT_EQ(meta.posterURL, "http://images.test/t/p/w500" + posters[GetParam().row - 1]);
  }
}

INSTANTIATE_TEST_SUITE_P(Titles, FallbackTest,
                         ::testing::Values(FallbackCase{"Interestelar", 1}, FallbackCase{"INTERSTELLAR", 1},
                                           FallbackCase{"Inception", 2},
                                           // Substring match: any title containing a key.
                                           FallbackCase{"A Origem dos Guardiões", 2}, FallbackCase{"Avatar", 3},
                                           // Row order decides between two matching keys.
                                           FallbackCase{"Avatar contra Matrix", 3}, FallbackCase{"Matrix vs Avatar", 3},
                                           FallbackCase{"The Matrix Reloaded", 4}, FallbackCase{"Férias em Família", 5},
                                           FallbackCase{"", 5}));

TEST(FallbackRowsTest, HoldTheFixedValues) {
  // An image base unlike the one used above shows that the fallback URLs are built from the
  // constructor's argument.
  MetadataFetcher fetcher("http://unused.test", "https://img.test");
  struct Row {
    std::string title;
    std::vector<std::string> genres;
    double rating;
    std::string poster, backdrop;
  };
  const Row rows[] = {
      {"interstellar",
       {"Ficção Científica", "Drama", "Aventura"},
       8.6,
       "/gEU2QniE6E77NI6lCU6MxlNBvIx.jpg",
       "/xJHokMbljvjADYdit5fK5VQsXEG.jpg"},
      {"inception",
       {"Ação", "Ficção Científica", "Aventura"},
       8.4,
       "/9gk7adHYeDvHkCSEqAvQNLV5Uge.jpg",
       "/8ZTVqvKDQ8emSGUEMjsS4yHAwrp.jpg"},
      {"avatar",
       {"Ação", "Aventura", "Fantasia", "Ficção Científica"},
       7.9,
       "/kyeqWdyUXW608qlYkRqosgbbJyK.jpg",
       "/vL5LR6WdxWPjCmvzy4wf5GFiY9q.jpg"},
      {"matrix",
       {"Ação", "Ficção Científica"},
       8.7,
       "/f89U3ADr1oiB1s9GkdPOEpXUk5H.jpg",
       "/7u3fhEj10PjQW2p3bCknq75D275.jpg"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.title);
    MovieMetadata meta = fetcher.fallbackMetadata(row.title);
    EXPECT_EQ(meta.genres, row.genres);
    EXPECT_DOUBLE_EQ(meta.rating, row.rating);
    EXPECT_EQ(meta.posterURL, "https://img.test/t/p/w500" + row.poster);
    EXPECT_EQ(meta.backdropURL, "https://img.test/t/p/w1280" + row.backdrop);
    // size() counts bytes, and accented letters take two in UTF-8, so these limits are bytes and
    // not characters.
    EXPECT_GE(meta.overview.size(), 210u);
    EXPECT_LE(meta.overview.size(), 245u);
    EXPECT_EQ(meta.actors.size(), 4u);
    EXPECT_THAT(meta.director, Not(IsEmpty()));
    EXPECT_FALSE(IsGenericArtwork(meta.posterURL));
  }
  EXPECT_EQ(fetcher.fallbackMetadata("matrix").director, "Lana Wachowski, Lilly Wachowski");
  // The generic overview repeats the title as given, letter case kept.
  EXPECT_THAT(fetcher.fallbackMetadata("Minhas FÉRIAS").overview, HasSubstr("do PC: Minhas FÉRIAS. Pronto"));
}

TEST(IsGenericArtworkTest, EmptyOrStockImagesAreGeneric) {
  EXPECT_TRUE(IsGenericArtwork(""));
  EXPECT_TRUE(IsGenericArtwork(" \t\n "));
  EXPECT_TRUE(IsGenericArtwork(std::string("https://") + std::string(kStockImageHost) +
                               "/photo-1511671782779-c97d3d27a1d4?w=500&auto=format&fit=crop&q=80"));
  EXPECT_TRUE(IsGenericArtwork(std::string("  http://") + std::string(kStockImageHost) + "/x  "));
  EXPECT_FALSE(IsGenericArtwork(std::string(kTMDBImageBase) + "/t/p/w500/gEU2QniE6E77NI6lCU6MxlNBvIx.jpg"));
  // A thumbnail on a local address counts as real artwork: being outside the TMDB image base does
  // not make a URL generic.
  EXPECT_FALSE(IsGenericArtwork("http://192.168.0.10:8080/thumbnails/0123456789abcdef.jpg"));
}

}  // namespace
}  // namespace tovira::metadata
