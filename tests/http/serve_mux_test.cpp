/*
 * Checks how request paths are cleaned, matched to patterns and redirected. A pattern ending in a
 * slash covers everything below it, any other matches only its own path, and the longest match
 * wins. The fixture registers handlers that write their own pattern as the body, so a test can
 * read from the reply which one ran. Requests are built by hand and answered into a
 * ResponseRecorder, with no socket involved.
 */
#include "http/serve_mux.h"

#include <gtest/gtest.h>

#include "support/response_recorder.h"

namespace tovira::http {
namespace {

TEST(CleanURLPath, ResolvesDotsAndSlashes) {
  struct Case {
    std::string in;
    std::string out;
  };
  // A trailing slash survives cleaning, but a final ".." leaves none: "/a/b/../" gives "/a/" while
  // "/a/b/.." gives "/a". Going up from the root stays at the root.
  for (const Case& c : std::vector<Case>{{"", "/"},
                                         {"/", "/"},
                                         {"a/b", "/a/b"},
                                         {"/a//b", "/a/b"},
                                         {"/a/./b/", "/a/b/"},
                                         {"/a/b/..", "/a"},
                                         {"/a/b/../", "/a/"},
                                         {"/../../x", "/x"},
                                         {"/..", "/"},
                                         {"//", "/"},
                                         {"/stream/abc", "/stream/abc"}}) {
    EXPECT_EQ(cleanURLPath(c.in), c.out) << c.in;
  }
}

class ServeMuxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* pattern : {"/api/media", "/api/media/", "/api/browse", "/api/browse/search", "/stream/",
                                "/stream/transcode/", "/stream/subtitles/", "/stream/subtitles/embedded/", "/"}) {
      std::string name = pattern;
      // The name is captured by value, because the handler runs long after this loop's local
      // string is gone.
      mux_.handle(pattern, [name](ResponseWriter& w, Request&) { w.write(name); });
    }
  }

  ResponseRecorder serve(const std::string& method, const std::string& path, const std::string& query = "") {
    Request r;
    r.method = method;
    r.path = path;
    r.rawPath = path;
    r.rawQuery = query;
    ResponseRecorder w;
    mux_.serve(w, r);
    return w;
  }

  ServeMux mux_;
};

TEST_F(ServeMuxTest, LongestPatternWins) {
  struct Case {
    std::string path;
    std::string handler;
  };
  // "/api/browse/search/x" falls through to "/" because "/api/browse/search" has no trailing slash
  // and so covers nothing below itself. "/api/media" and "/api/media/" are separate patterns, each
  // with its own handler.
  for (const Case& c : std::vector<Case>{{"/api/media", "/api/media"},
                                         {"/api/media/abc", "/api/media/"},
                                         {"/api/media/", "/api/media/"},
                                         {"/api/browse/search", "/api/browse/search"},
                                         {"/api/browse/search/x", "/"},
                                         {"/api/unknown", "/"},
                                         {"/stream/abc", "/stream/"},
                                         {"/stream/transcode/abc", "/stream/transcode/"},
                                         {"/stream/subtitles/abc", "/stream/subtitles/"},
                                         {"/stream/subtitles/embedded/abc", "/stream/subtitles/embedded/"},
                                         {"/index.html", "/"},
                                         {"/", "/"}}) {
    ResponseRecorder w = serve("GET", c.path);
    EXPECT_EQ(w.status(), 200) << c.path;
    EXPECT_EQ(w.body(), c.handler) << c.path;
  }
}

TEST_F(ServeMuxTest, RedirectsToSubtreeSlashKeepingTheQuery) {
  // Only "/stream/" is registered, so the bare path is sent there instead of falling to "/".
  ResponseRecorder w = serve("GET", "/stream", "a=1&b=2");
  EXPECT_EQ(w.status(), 301);
  EXPECT_EQ(w.sentHeaders().get("Location"), "/stream/?a=1&b=2");
  // The link is HTML, so its & is escaped; the Location header carries the query as it came.
  EXPECT_EQ(w.body(), "<a href=\"/stream/?a=1&amp;b=2\">Moved Permanently</a>.\n\n");

  ResponseRecorder head = serve("HEAD", "/stream/transcode");
  EXPECT_EQ(head.status(), 301);
  EXPECT_EQ(head.sentHeaders().get("Location"), "/stream/transcode/");
  EXPECT_EQ(head.body(), "");

  // An exact pattern of the same path wins over the redirect.
  EXPECT_EQ(serve("GET", "/api/media").status(), 200);
}

TEST_F(ServeMuxTest, RedirectsToTheCleanedPath) {
  struct Case {
    std::string path;
    std::string location;
  };
  // "/stream/a/.." cleans to "/stream", which needs the subtree's slash as well; one redirect does
  // both. In the last row the target is escaped again, since a raw space cannot stand in a
  // Location.
  for (const Case& c : std::vector<Case>{{"/api/../stream/x", "/stream/x"},
                                         {"//api/media", "/api/media"},
                                         {"/stream/./a/", "/stream/a/"},
                                         {"/stream/a/..", "/stream/"},
                                         {"/a b/../c d", "/c%20d"}}) {
    ResponseRecorder w = serve("GET", c.path);
    EXPECT_EQ(w.status(), 301) << c.path;
    EXPECT_EQ(w.sentHeaders().get("Location"), c.location) << c.path;
  }
  ResponseRecorder withQuery = serve("POST", "/x/../y", "q=1");
  EXPECT_EQ(withQuery.sentHeaders().get("Location"), "/y?q=1");
  EXPECT_EQ(withQuery.body(), "") << "only GET gets the link";
}

TEST(ServeMux, NoMatchIsNotFound) {
  // This mux has no "/" pattern, which in the fixture would catch every unknown path.
  ServeMux mux;
  mux.handle("/only", [](ResponseWriter& w, Request&) { w.write("only"); });
  Request r;
  r.method = "GET";
  r.path = "/other";
  ResponseRecorder w;
  mux.serve(w, r);
  EXPECT_EQ(w.status(), 404);
  EXPECT_EQ(w.body(), "404 page not found\n");
}

}  // namespace
}  // namespace tovira::http
