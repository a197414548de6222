/*
 * Tests the trailer endpoint, which answers 200 with a JSON object both when it finds a trailer
 * and when it does not; the error field tells the two apart. The handler passes the query values
 * to a lookup object that holds the TMDB key and addresses. The two error cases need no server,
 * and the last test runs against a fake TMDB and checks the requests it received.
 */
#include "api/trailer.h"

#include <string>

#include <gtest/gtest.h>

#include "metadata/fake_tmdb.h"
#include "support/response_recorder.h"

namespace tovira::api {
namespace {

using tovira::testing::FakeTMDB;

// Expects a query that is already percent-encoded, since the tests are about how it is decoded.
http::Request requestFor(const std::string& rawQuery) {
  http::Request request;
  request.method = "GET";
  request.target = "/api/trailer?" + rawQuery;
  request.path = "/api/trailer";
  request.rawPath = "/api/trailer";
  request.rawQuery = rawQuery;
  request.query = http::Query(rawQuery);
  return request;
}

TEST(HandleTrailerTest, MissingKeyIsA200JSONError) {
  // No key is set on this lookup, and the answer must say so without needing a reply from the
  // address given.
  metadata::TrailerLookup lookup("http://127.0.0.1:1", "http://img.test", "http://video.test/watch?v=");
  http::ResponseRecorder w;
  http::Request r = requestFor("title=Matrix");

  handleTrailer(lookup, w, r);

  EXPECT_EQ(w.status(), 200);
  EXPECT_EQ(w.sentHeaders().get("Content-Type"), "application/json");
  // The other fields are all present even on failure, with empty, zero or null values, so a client
  // can read them without checking first.
  EXPECT_EQ(w.body(),
            R"({"success":false,"title":"","year":"","overview":"","poster_url":"","backdrop_url":"","rating":0,)"
            R"("genres":null,"runtime":0,"director":"","actors":null,"trailer_key":"","trailer_url":"",)"
            R"("error":"TMDB API Key não configurada. Adicione sua chave em config.json no campo 'tmdb_api_key'. )"
            R"(Obtenha gratuitamente em https://www.themoviedb.org/settings/api"})"
            "\n");
}

TEST(HandleTrailerTest, BlankTitleIsRequired) {
  metadata::TrailerLookup lookup("http://127.0.0.1:1", "http://img.test", "http://video.test/watch?v=");
  lookup.setKey("key");
  http::ResponseRecorder w;
  // The plus sign, "%20" and "%09" decode to two spaces and a tab, which leave nothing after
  // trimming. The key is set above, so the title is the only thing wanting.
  http::Request r = requestFor("title=+%20%09&year=2000");

  handleTrailer(lookup, w, r);

  EXPECT_EQ(w.status(), 200);
  EXPECT_NE(w.body().find(R"("error":"título obrigatório"})"), std::string::npos) << w.body();
}

TEST(HandleTrailerTest, TrimsTheQueryValuesAndDefaultsToMovies) {
  FakeTMDB tmdb;
  // The search yields the ID 27205, and the details are then read from the path that contains it.
  // Hence the two requests expected below.
  tmdb.onJSON("/3/search/movie", R"({"results": [{"id": 27205}]})");
  tmdb.onJSON("/3/movie/27205", R"({"title": "A Origem", "release_date": "2010-07-15", "runtime": 148,
      "videos": {"results": [{"key": "abc", "type": "Trailer", "site": "YouTube", "official": true}]}})");
  metadata::TrailerLookup lookup(tmdb.baseURL(), "http://img.test", "http://video.test/watch?v=");
  lookup.setKey("key");
  http::ResponseRecorder w;
  // The title decodes to " A Origem " and is trimmed to "A Origem". The type is a single space, so
  // it counts as not given and the movie search is used.
  http::Request r = requestFor("title=+A%20Origem+&year=+2010+&type=+");

  handleTrailer(lookup, w, r);

  EXPECT_EQ(w.status(), 200);
  EXPECT_EQ(w.sentHeaders().get("Content-Type"), "application/json");
  EXPECT_EQ(w.body(),
            R"({"success":true,"title":"A Origem","year":"2010","overview":"","poster_url":"","backdrop_url":"",)"
            R"("rating":0,"genres":null,"runtime":148,"director":"","actors":null,"trailer_key":"abc",)"
            R"("trailer_url":"http://video.test/watch?v=abc"})"
            "\n");
  auto requests = tmdb.requests();
  ASSERT_EQ(requests.size(), 2u);
  // The title is encoded anew from its trimmed form, so none of the outer spaces reach TMDB.
  EXPECT_EQ(requests[0].rawQuery, "api_key=key&query=A+Origem&year=2010&language=pt-BR");
}

}  // namespace
}  // namespace tovira::api
