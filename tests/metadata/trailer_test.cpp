#include "metadata/trailer.h"

#include <chrono>
#include <memory>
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
using ::testing::StartsWith;
using tovira::testing::FakeResponse;
using tovira::testing::FakeTMDB;

constexpr std::string_view kKey = "S3CR3T-KEY";

// Each video before trailer2 misses one condition: type, site or the official flag. The overview
// holds <, > and & to exercise the JSON escaping, and of the two directors the first listed is
// expected.
constexpr std::string_view kMovieDetails = R"({
  "id": 603, "title": "Matrix", "original_title": "The Matrix",
  "overview": "Um hacker descobre a verdade <sobre> a realidade & luta.",
  "poster_path": "/p.jpg", "backdrop_path": "/b.jpg", "vote_average": 8.2, "runtime": 136,
  "release_date": "1999-03-30",
  "genres": [{"id": 28, "name": "Ação"}, {"id": 878, "name": "Ficção científica"}],
  "videos": {"results": [
    {"key": "teaser1", "type": "Teaser", "site": "YouTube", "official": true},
    {"key": "vimeo1", "type": "Trailer", "site": "Vimeo", "official": true},
    {"key": "trailer1", "type": "Trailer", "site": "YouTube", "official": false},
    {"key": "trailer2", "type": "Trailer", "site": "YouTube", "official": true}]},
  "credits": {
    "cast": [{"name": "Keanu Reeves", "order": 0}, {"name": "Laurence Fishburne", "order": 1}],
    "crew": [{"name": "Bill Pope", "job": "Director of Photography"},
             {"name": "Lilly Wachowski", "job": "Director"}, {"name": "Lana Wachowski", "job": "Director"}]}
})";

class TrailerLookupTest : public ::testing::Test {
 protected:
  TrailerLookupTest() { lookup_.setKey(std::string(kKey)); }

  std::unique_ptr<TrailerLookup> makeLookup(std::chrono::milliseconds timeout) const {
    auto lookup =
        std::make_unique<TrailerLookup>(tmdb_.baseURL(), "http://img.test", "http://video.test/watch?v=", timeout);
    lookup->setKey(std::string(kKey));
    return lookup;
  }

  // Must stay above lookup_: members are built in declaration order, and the initializer of
  // lookup_ reads this server's base URL.
  FakeTMDB tmdb_;
  TrailerLookup lookup_{tmdb_.baseURL(), "http://img.test", "http://video.test/watch?v="};
};

TEST_F(TrailerLookupTest, MovieLookupBuildsTheWholeReply) {
  tmdb_.onJSON("/3/search/movie", R"({"results": [{"id": 603, "title": "Matrix"}, {"id": 604}]})");
  tmdb_.onJSON("/3/movie/603", std::string(kMovieDetails));

  TrailerResult result = lookup_.Lookup("Matrix", "1999", "");

  EXPECT_EQ(toJson(result),
            R"({"success":true,"title":"Matrix","year":"1999",)"
            R"("overview":"Um hacker descobre a verdade \u003csobre\u003e a realidade \u0026 luta.",)"
            R"("poster_url":"http://img.test/t/p/w500/p.jpg","backdrop_url":"http://img.test/t/p/w1280/b.jpg",)"
            R"("rating":8.2,"genres":["Ação","Ficção científica"],"runtime":136,"director":"Lilly Wachowski",)"
            R"("actors":["Keanu Reeves","Laurence Fishburne"],"trailer_key":"trailer2",)"
            R"("trailer_url":"http://video.test/watch?v=trailer2"})");

  auto requests = tmdb_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/3/search/movie?api_key=S3CR3T-KEY&query=Matrix&year=1999&language=pt-BR");
  EXPECT_EQ(requests[1].target, "/3/movie/603?api_key=S3CR3T-KEY&language=pt-BR&append_to_response=videos,credits");
}

TEST_F(TrailerLookupTest, TitleWithBlanksAndAccentIsSentEncoded) {
  tmdb_.onJSON("/3/search/movie", R"({"results": []})");

  TrailerResult result = lookup_.Lookup("A Paixão de Cristo", "", "movie");

  EXPECT_EQ(result.error, "Erro na busca: nenhum resultado encontrado para 'A Paixão de Cristo'");
  auto requests = tmdb_.requests();
  ASSERT_EQ(requests.size(), 1u);
  // An empty year still sends "year=" with nothing after it.
  EXPECT_EQ(requests[0].rawQuery, "api_key=S3CR3T-KEY&query=A+Paix%C3%A3o+de+Cristo&year=&language=pt-BR");
}

TEST_F(TrailerLookupTest, SeriesUseTheTvPathsAndFirstAirDate) {
  tmdb_.onJSON("/3/search/tv", R"({"results": [{"id": 1396, "name": "Breaking Bad"}]})");
  // The running time is given only as episode_run_time, which is not read, so runtime stays 0.
  tmdb_.onJSON("/3/tv/1396", R"({"name": "Breaking Bad", "first_air_date": "2008-01-20", "overview": "Walter",
      "episode_run_time": [45], "videos": {"results": []}, "credits": {"cast": [], "crew": []}})");

  TrailerResult result = lookup_.Lookup("Breaking Bad", "", "tv");

  EXPECT_TRUE(result.success) << result.error;
  EXPECT_EQ(result.title, "Breaking Bad");
  EXPECT_EQ(result.year, "2008");
  EXPECT_EQ(result.runtime, 0);
  EXPECT_EQ(result.trailerKey, "");
  EXPECT_EQ(result.trailerURL, "");
  // Lists with nothing in them are written as null and not []: genres is absent from the answer,
  // while cast is present but empty.
  EXPECT_EQ(toJson(result),
            R"({"success":true,"title":"Breaking Bad","year":"2008","overview":"Walter","poster_url":"",)"
            R"("backdrop_url":"","rating":0,"genres":null,"runtime":0,"director":"","actors":null,)"
            R"("trailer_key":"","trailer_url":""})");
  auto requests = tmdb_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, "/3/search/tv");
  EXPECT_EQ(requests[1].path, "/3/tv/1396");
}

TEST_F(TrailerLookupTest, YearFallsThroughShortReleaseDates) {
  tmdb_.onJSON("/3/search/movie", R"({"results": [{"id": 1}]})");
  // A date shorter than four characters gives no year: "199" is passed over and the first four of
  // "2001-02-03" are used. Likewise title wins over name when both are present.
  tmdb_.onJSON("/3/movie/1", R"({"title": "T", "name": "N", "release_date": "199", "first_air_date": "2001-02-03"})");
  TrailerResult result = lookup_.Lookup("T", "", "movie");
  EXPECT_EQ(result.title, "T");
  EXPECT_EQ(result.year, "2001");

  // Registering the path again replaces its answer; the search route stays. Both dates are now too
  // short, so the year is empty and not "20".
  tmdb_.onJSON("/3/movie/1", R"({"release_date": "", "first_air_date": "20"})");
  EXPECT_EQ(lookup_.Lookup("T", "", "movie").year, "");
}

TEST_F(TrailerLookupTest, KeepsTheFirstFiveCastMembersInAnswerOrder) {
  std::string cast;
  // Order values fall from 11 for Ator 1 to 0 for Ator 12, so sorting by them would give Ator 12
  // to Ator 8 in place of the first five listed.
  for (int i = 1; i <= 12; ++i) {
    cast += (i > 1 ? "," : "") + std::string(R"({"name": "Ator )") + std::to_string(i) + R"(", "order": )" +
            std::to_string(12 - i) + "}";
  }
  tmdb_.onJSON("/3/search/movie", R"({"results": [{"id": 2}]})");
  tmdb_.onJSON("/3/movie/2", R"({"title": "Elenco", "credits": {"cast": [)" + cast + "]}}");

  TrailerResult result = lookup_.Lookup("Elenco", "", "movie");

  EXPECT_THAT(result.actors, ElementsAre("Ator 1", "Ator 2", "Ator 3", "Ator 4", "Ator 5"));
}

struct ChoiceCase {
  std::string name;
  std::vector<TMDBVideo> videos;
  std::string key;  // "" when none is chosen
};

class ChooseTrailerTest : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(ChooseTrailerTest, PrefersOfficialYouTubeTrailers) {
  const TMDBVideo* chosen = chooseTrailer(GetParam().videos);
  // No choice is a null pointer, turned into "" here so that a table row can state it as a key.
  EXPECT_EQ(chosen == nullptr ? "" : chosen->key, GetParam().key);
}

// The choice goes down three steps: an official YouTube trailer, then any YouTube trailer, then
// any YouTube video. Within a step the first listed wins, as c does over d. In the case-sensitive
// row, a is no "Trailer" and b is not on "YouTube", so the last step takes a, listed before c.
INSTANTIATE_TEST_SUITE_P(
    Videos, ChooseTrailerTest,
    ::testing::Values(
        ChoiceCase{"OfficialTrailerWins",
                   {{"a", "Teaser", "YouTube", false},
                    {"b", "Trailer", "YouTube", false},
                    {"c", "Trailer", "YouTube", true},
                    {"d", "Trailer", "YouTube", true}},
                   "c"},
        ChoiceCase{
            "AnyTrailerBeatsTeaser", {{"a", "Teaser", "YouTube", true}, {"b", "Trailer", "YouTube", false}}, "b"},
        ChoiceCase{"AnyYouTubeVideoLast", {{"a", "Trailer", "Vimeo", true}, {"b", "Teaser", "YouTube", false}}, "b"},
        ChoiceCase{"OnlyOtherSites", {{"a", "Trailer", "Vimeo", true}}, ""},
        ChoiceCase{
            "ComparisonsAreCaseSensitive",
            {{"a", "trailer", "YouTube", true}, {"b", "Trailer", "youtube", true}, {"c", "Clip", "YouTube", true}},
            "a"},
        ChoiceCase{"NoVideos", {}, ""}),
    [](const auto& param_info) { return param_info.param.name; });

TEST_F(TrailerLookupTest, ErrorReplyHasEveryKeyAtItsEmptyValue) {
  // The title is checked before anything is sent. Unlike a successful reply, this one ends with an
  // error key.
  TrailerResult result = lookup_.Lookup("", "", "");
  EXPECT_EQ(toJson(result),
            R"({"success":false,"title":"","year":"","overview":"","poster_url":"","backdrop_url":"","rating":0,)"
            R"("genres":null,"runtime":0,"director":"","actors":null,"trailer_key":"","trailer_url":"",)"
            R"("error":"título obrigatório"})");
  EXPECT_TRUE(tmdb_.requests().empty());
}

TEST_F(TrailerLookupTest, MissingKeyNamesTheKeyPage) {
  TrailerLookup noKey(tmdb_.baseURL(), "http://img.test", "http://video.test/watch?v=");
  EXPECT_EQ(noKey.Lookup("Matrix", "", "").error,
            "TMDB API Key não configurada. Adicione sua chave em config.json no campo 'tmdb_api_key'. Obtenha "
            "gratuitamente em https://www.themoviedb.org/settings/api");
  EXPECT_TRUE(tmdb_.requests().empty());
}

// Answers for both steps and the start of the error they must lead to. When the search is the
// failing step, details only fills the struct.
struct FailureCase {
  std::string name;
  FakeResponse search;
  FakeResponse details;
  std::string errorPrefix;
};

class TrailerFailureTest : public TrailerLookupTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(TrailerFailureTest, ReportsTheCauseWithoutTheKey) {
  tmdb_.on("/3/search/movie", GetParam().search);
  tmdb_.on("/3/movie/42", GetParam().details);

  // A short limit only where TMDB never answers: elsewhere a loaded machine
  // must not turn the expected cause into a time-out.
  const bool hangs = GetParam().search.hang || GetParam().details.hang;
  TrailerResult result = makeLookup(hangs ? std::chrono::milliseconds(300) : std::chrono::milliseconds(10000))
                             ->Lookup("Matrix", "", "movie");

  EXPECT_FALSE(result.success);
  // Only the start is compared: some rows stop at a colon and leave the detail after it open.
  EXPECT_THAT(result.error, StartsWith(GetParam().errorPrefix));
  // The request URL carries both the key and the address, so an error that quoted it would leak
  // them.
  EXPECT_THAT(result.error, Not(HasSubstr(std::string(kKey))));
  EXPECT_THAT(result.error, Not(HasSubstr("127.0.0.1")));
  // In DetailsWrongType the title comes before the bad runtime; a failed decode must not leave it
  // in the result.
  EXPECT_EQ(result.title, "");
  EXPECT_THAT(result.genres, IsEmpty());
}

// Id 42 ties this answer to the details route registered in the test.
FakeResponse found() { return FakeResponse::json(R"({"results": [{"id": 42}]})"); }
// Well-formed JSON one byte past the 4 MiB an answer may take.
FakeResponse oversized() {
  // The body is 4194305 bytes of valid JSON, so the limit alone refuses it. It also serves as the
  // details answer, where its shape does not matter, because the error is the size and not the
  // decoding.
  const std::string head = R"({"results": [{"id": 42, "title": "Matrix", "overview": ")";
  const std::string tail = R"("}]})";
  return FakeResponse::json(head + std::string(4 * 1024 * 1024 + 1 - head.size() - tail.size(), 'x') + tail);
}
FakeResponse hang() {
  FakeResponse response;
  response.hang = true;
  return response;
}

// SearchWrongShape has an object where the list of results belongs; DetailsWrongType has runtime
// as a string. One wrong type fails the whole step. An oversized body counts as a network error,
// not a decoding one.
INSTANTIATE_TEST_SUITE_P(
    Answers, TrailerFailureTest,
    ::testing::Values(
        // TMDB's refusal is JSON without results; its status is not examined.
        FailureCase{"InvalidKey",
                    FakeResponse::json(
                        R"({"status_code":7,"status_message":"Invalid API key: You must be granted a valid key.",)"
                        R"("success":false})",
                        401),
                    found(), "Erro na busca: nenhum resultado encontrado para 'Matrix'"},
        FailureCase{"SearchNotJSON", FakeResponse::text("<html>502</html>", 502), found(),
                    "Erro na busca: erro ao decodificar resposta: "},
        FailureCase{"SearchWrongShape", FakeResponse::json(R"({"results": {"id": 42}})"), found(),
                    "Erro na busca: erro ao decodificar resposta: "},
        FailureCase{"SearchNeverAnswers", hang(), found(), "Erro na busca: erro de rede: "},
        FailureCase{"SearchDropsTheConnection",
                    [] {
                      FakeResponse drop;
                      drop.drop = true;
                      return drop;
                    }(),
                    found(), "Erro na busca: erro de rede: "},
        FailureCase{"DetailsNotJSON", found(), FakeResponse::text("oops"),
                    "Erro ao buscar detalhes: erro ao decodificar detalhes: "},
        FailureCase{"DetailsWrongType", found(), FakeResponse::json(R"({"title": "Matrix", "runtime": "136"})"),
                    "Erro ao buscar detalhes: erro ao decodificar detalhes: "},
        FailureCase{"DetailsNeverAnswer", found(), hang(), "Erro ao buscar detalhes: erro de rede: "},
        FailureCase{"SearchTooLong", oversized(), found(),
                    "Erro na busca: erro de rede: response body larger than 4194304 bytes"},
        FailureCase{"DetailsTooLong", found(), oversized(),
                    "Erro ao buscar detalhes: erro de rede: response body larger than 4194304 bytes"}),
    [](const auto& param_info) { return param_info.param.name; });

TEST_F(TrailerLookupTest, UnreachableTMDBIsANetworkError) {
  TrailerLookup unreachable("http://127.0.0.1:1", "http://img.test", "http://video.test/watch?v=");
  // Without the key the lookup would end in the missing-key error and not reach the network.
  unreachable.setKey(std::string(kKey));
  TrailerResult result = unreachable.Lookup("Matrix", "", "");
  EXPECT_THAT(result.error, StartsWith("Erro na busca: erro de rede: "));
  EXPECT_THAT(result.error, Not(HasSubstr(std::string(kKey))));
}

}  // namespace
}  // namespace tovira::metadata
