/*
 * Tries fileServer on a small tree of files that is built anew for each test. Most tests hand a
 * Request straight to the handler and read the answer from a recorder; the one on paths that climb
 * out goes through a real server, so that decoding the request target is tested too. One file lies
 * beside the served root, to give such a path something to find.
 */
#include "http/file_server.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "http_test_util.h"
#include "support/response_recorder.h"
#include "support/temp_dir.h"

namespace tovira::http {
namespace {

using ::testing::HasSubstr;

class FileServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = dir_.mkdir("web");
    dir_.write("web/index.html", "<html>home</html>");
    // The listing test compares the whole page for docs, so a file added here changes its expected
    // text.
    dir_.write("web/docs/b.txt", "bee");
    dir_.write("web/docs/a&b.txt", "ampersand");
    dir_.write("web/docs/x:y.txt", "colon");
    dir_.mkdir("web/docs/sub");
    dir_.write("web/img/logo.png", "\x89PNG\r\n\x1a\n....");
    dir_.write("web/readme", "<html><body>sniffed</body></html>");
    dir_.write("secret.txt", "outside the root");
    dir_.write("web/docs/sub/index.html", "sub index");
  }

  // Path and rawPath get the same text and nothing is decoded, so callers pass plain names. Each
  // call makes its own handler and recorder; only the files on disk carry over from one call to
  // the next.
  ResponseRecorder get(const std::string& path, const std::string& query = "", const std::string& method = "GET",
                       std::vector<std::pair<std::string, std::string>> headers = {}) {
    Request r;
    r.method = method;
    r.path = path;
    r.rawPath = path;
    r.rawQuery = query;
    for (const auto& [name, value] : headers) r.headers.add(name, value);
    ResponseRecorder w;
    fileServer(root_)(w, r);
    return w;
  }

  tovira::testing::TempDir dir_;
  std::string root_;
};

TEST_F(FileServerTest, FolderWithIndexServesIt) {
  ResponseRecorder w = get("/");
  EXPECT_EQ(w.status(), 200);
  EXPECT_EQ(w.body(), "<html>home</html>");
  EXPECT_EQ(w.sentHeaders().get("Content-Type"), "text/html; charset=utf-8");
  EXPECT_TRUE(w.sentHeaders().has("Last-Modified"));
  EXPECT_EQ(w.sentHeaders().get("Accept-Ranges"), "bytes");

  EXPECT_EQ(get("/docs/sub/").body(), "sub index");
}

TEST_F(FileServerTest, CanonicalRedirects) {
  struct Case {
    std::string path;
    std::string query;
    std::string location;
  };
  // The locations are relative to the requested path: from /docs, docs/ leads to /docs/, and from
  // /docs/b.txt/, ../b.txt leads to /docs/b.txt. A query has to be repeated, since a relative
  // location without one would drop it.
  for (const Case& c : std::vector<Case>{{"/index.html", "", "./"},
                                         {"/docs/sub/index.html", "x=1", "./?x=1"},
                                         {"/docs", "", "docs/"},
                                         {"/docs", "a=1", "docs/?a=1"},
                                         {"/docs/sub", "", "sub/"},
                                         {"/docs/b.txt/", "", "../b.txt"}}) {
    ResponseRecorder w = get(c.path, c.query);
    EXPECT_EQ(w.status(), 301) << c.path;
    EXPECT_EQ(w.sentHeaders().get("Location"), c.location) << c.path;
  }
}

TEST_F(FileServerTest, FolderWithoutIndexIsListedSortedAndEscaped) {
  ResponseRecorder w = get("/docs/");
  EXPECT_EQ(w.status(), 200);
  EXPECT_EQ(w.sentHeaders().get("Content-Type"), "text/html; charset=utf-8");
  // x:y.txt needs ./ in its link, or a browser would take x: for a URL scheme.
  EXPECT_EQ(w.body(),
            "<!doctype html>\n<meta name=\"viewport\" content=\"width=device-width\">\n<pre>\n"
            "<a href=\"a&amp;b.txt\">a&amp;b.txt</a>\n"
            "<a href=\"b.txt\">b.txt</a>\n"
            "<a href=\"sub/\">sub/</a>\n"
            "<a href=\"./x:y.txt\">x:y.txt</a>\n"
            "</pre>\n");
  EXPECT_TRUE(w.sentHeaders().has("Last-Modified"));
}

TEST_F(FileServerTest, ListingEscapesMarkupInNames) {
  dir_.write("web/odd/<b>?#.txt", "x");
  ResponseRecorder w = get("/odd/");
  // The link is percent-encoded, ? and # included, because they would start a query or a fragment
  // there; the visible text needs only HTML escapes.
  EXPECT_THAT(w.body(), HasSubstr("<a href=\"%3Cb%3E%3F%23.txt\">&lt;b&gt;?#.txt</a>"));
}

TEST_F(FileServerTest, ContentTypeFromExtensionThenSniffed) {
  EXPECT_EQ(get("/img/logo.png").sentHeaders().get("Content-Type"), "image/png");
  ResponseRecorder sniffed = get("/readme");
  EXPECT_EQ(sniffed.sentHeaders().get("Content-Type"), "text/html; charset=utf-8");
  // The bytes read to guess the type must still be sent, so the whole body is compared.
  EXPECT_EQ(sniffed.body(), "<html><body>sniffed</body></html>");
}

TEST_F(FileServerTest, ConditionalAndRangeRequests) {
  std::string lastModified = get("/docs/b.txt").sentHeaders().get("Last-Modified");
  ASSERT_FALSE(lastModified.empty());
  // The header holds whole seconds while file times can be finer: a file changed at 10.7 s is
  // announced as 10, and 10 sent back must still count as unmodified.
  EXPECT_EQ(get("/docs/b.txt", "", "GET", {{"If-Modified-Since", lastModified}}).status(), 304);
  std::string folderModified = get("/docs/").sentHeaders().get("Last-Modified");
  EXPECT_EQ(get("/docs/", "", "GET", {{"If-Modified-Since", folderModified}}).status(), 304);
  ResponseRecorder part = get("/docs/b.txt", "", "GET", {{"Range", "bytes=1-"}});
  EXPECT_EQ(part.status(), 206);
  EXPECT_EQ(part.body(), "ee");
}

TEST_F(FileServerTest, ErrorsKeepHeadersSetBefore) {
  Handler files = fileServer(root_);
  Handler dashboard = [&](ResponseWriter& w, Request& r) {
    // An error answer that cleared the headers would lose these, and a browser could then cache
    // the 404.
    w.header().set("Cache-Control", "no-cache, no-store, must-revalidate");
    w.header().set("Pragma", "no-cache");
    w.header().set("Expires", "0");
    files(w, r);
  };
  Request r;
  r.method = "GET";
  r.path = "/api/unknown";
  ResponseRecorder w;
  dashboard(w, r);
  EXPECT_EQ(w.status(), 404);
  EXPECT_EQ(w.body(), "404 page not found\n");
  EXPECT_EQ(w.sentHeaders().get("Cache-Control"), "no-cache, no-store, must-revalidate");
  EXPECT_EQ(w.sentHeaders().get("Pragma"), "no-cache");
  EXPECT_EQ(w.sentHeaders().get("Expires"), "0");
  EXPECT_EQ(w.sentHeaders().get("Content-Type"), "text/plain; charset=utf-8");
}

TEST_F(FileServerTest, NotFoundThroughAFileAndForbidden) {
  // Here the lookup fails because b.txt is not a folder, which must look the same to the client as
  // a missing file.
  EXPECT_EQ(get("/docs/b.txt/more").status(), 404);
  EXPECT_EQ(get("/missing.css").body(), "404 page not found\n");
  // Permission bits do not stop root, so mode 0 would give no 403. The skip stands after the 404
  // checks, which run for every user.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  std::string locked = dir_.write("web/locked.txt", "no");
  ::chmod(locked.c_str(), 0);
  ResponseRecorder w = get("/locked.txt");
  EXPECT_EQ(w.status(), 403);
  EXPECT_EQ(w.body(), "403 Forbidden\n");
}

TEST_F(FileServerTest, SymlinkInsideRootIsFollowed) {
  ASSERT_EQ(::symlink((root_ + "/docs/b.txt").c_str(), (root_ + "/link.txt").c_str()), 0);
  EXPECT_EQ(get("/link.txt").body(), "bee");
}

// Over the wire, with every escape a client can send, the answer never
// comes from outside the root.
TEST_F(FileServerTest, PathsNeverLeaveTheRoot) {
  testing::TestServer server(fileServer(root_));
  // Raw targets, since a client library might resolve the dots before sending. 404 fits whether a
  // path is refused or stopped at the root: /docs/%2E%2E/%2e%2e/secret.txt climbs one level above
  // web, and cut off there it would be web/secret.txt, which does not exist.
  for (const char* target : {"/../secret.txt", "/%2e%2e/secret.txt", "/..%2fsecret.txt",
                             "/docs/%2E%2E/%2e%2e/secret.txt", "/docs%2f..%2f..%2fsecret.txt",
                             "/%2e%2e%2f%2e%2e%2fsecret.txt", "/./../../secret.txt", "/docs/..\\..\\secret.txt"}) {
    testing::RawConnection c(server.port());
    c.send(testing::requestText("GET", target));
    testing::RawResponse r = c.read();
    EXPECT_EQ(r.status, 404) << target;
    EXPECT_THAT(r.body, ::testing::Not(HasSubstr("outside the root"))) << target;
  }
  testing::RawConnection c(server.port());
  c.send(testing::requestText("GET", "/docs/%2e%2e/docs/b.txt"));
  EXPECT_EQ(c.read().body, "bee") << "dot segments that stay inside are fine";
}

}  // namespace
}  // namespace tovira::http
