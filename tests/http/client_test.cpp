/*
 * Drives fetch() against servers in the same process and checks what arrives on each side: status,
 * headers, body, redirects, time-outs, stops and body limits. TestServer runs a real handler,
 * often wrapped by recording() so the test can look at the request afterwards; FakeHttpServer is
 * used where the reply is prepared as a whole, down to its raw bytes. Listeners that accept
 * nothing, or that are closed before the call, bring about the failures. Several URLs carry a
 * marker key, and the error text must not repeat it.
 */
#include "http/client.h"

#include <unistd.h>

#include <atomic>
#include <mutex>
#include <stop_token>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "http/reply.h"
#include "http_test_util.h"
#include "support/fake_http_server.h"

namespace tovira::http {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

// The default time-out of 5 s bounds a test whose server fails to answer; tests about waiting pass
// their own.
ClientRequest call(std::string method, std::string url, std::string body = "", std::chrono::milliseconds timeout = 5s) {
  ClientRequest r;
  r.method = std::move(method);
  r.url = std::move(url);
  r.body = std::move(body);
  r.timeout = timeout;
  return r;
}

class ClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { initClientLibrary(); }

  // Every request the server saw, in order.
  std::vector<Request> seen() {
    // Handlers run while the test thread waits in fetch(), so the list is shared between threads.
    // The caller gets a copy made under the lock.
    std::lock_guard lock(mu_);
    return seen_;
  }

  // Wraps a handler so that the request is stored before the handler answers. By the time fetch()
  // returns a reply, seen() therefore holds the request that caused it.
  Handler recording(Handler next) {
    return [this, next](ResponseWriter& w, Request& r) {
      {
        // The inner block releases the lock before the wrapped handler runs, so a slow handler
        // does not hold up seen().
        std::lock_guard lock(mu_);
        seen_.push_back(r);
      }
      next(w, r);
    };
  }

  // Guards seen_.
  std::mutex mu_;
  std::vector<Request> seen_;
};

TEST_F(ClientTest, ReturnsStatusHeadersAndBody) {
  testing::TestServer server(recording([](ResponseWriter& w, Request&) {
    w.header().set("X-Thing", "value");
    w.header().add("X-Many", "1");
    w.header().add("X-Many", "2");
    writeJsonReply(w, "{\"ok\":true}", 201);
  }));
  Result<ClientResponse> r = fetch(call("GET", server.url("/api/thing?q=1")));
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->status, 201);
  // The line break after the JSON comes from writeJsonReply, not from the text passed in.
  EXPECT_EQ(r->body, "{\"ok\":true}\n");
  // Header names are looked up without regard to case, and repeated headers keep their order, as
  // X-Many shows.
  EXPECT_EQ(r->headers.get("content-type"), "application/json");
  EXPECT_EQ(r->headers.get("X-Thing"), "value");
  EXPECT_EQ(r->headers.values("X-Many"), (std::vector<std::string>{"1", "2"}));
  std::vector<Request> all = seen();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].method, "GET");
  EXPECT_EQ(all[0].rawQuery, "q=1");
}

TEST_F(ClientTest, SendsBodyAndHeadersExactlyWithoutExpect) {
  testing::TestServer server(recording([](ResponseWriter& w, Request& r) { w.write(r.method); }));
  // For a large body an HTTP client may first send "Expect: 100-continue" and wait for leave to go
  // on. The check on Expect below requires that the body is sent without asking.
  std::string body(200000, 'b');
  ClientRequest request;
  request.method = "POST";
  request.url = server.url("/soap");
  request.body = body;
  // The quotes are part of the values and must arrive with them. X-Empty must be sent with its
  // empty value, not dropped.
  request.headers = {{"Content-Type", "text/xml; charset=\"utf-8\""},
                     {"SOAPAction", "\"urn:schemas-upnp-org:service:AVTransport:1#Play\""},
                     {"X-Empty", ""}};
  Result<ClientResponse> r = fetch(request);
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->body, "POST");
  std::vector<Request> all = seen();
  ASSERT_EQ(all.size(), 1u);
  const Request& got = all[0];
  EXPECT_EQ(got.body, body);
  EXPECT_FALSE(got.headers.has("Expect"));
  EXPECT_EQ(got.headers.get("Content-Type"), "text/xml; charset=\"utf-8\"");
  EXPECT_EQ(got.headers.get("SOAPAction"), "\"urn:schemas-upnp-org:service:AVTransport:1#Play\"");
  EXPECT_TRUE(got.headers.has("X-Empty"));
  EXPECT_EQ(got.headers.get("Content-Length"), std::to_string(body.size()));
}

TEST_F(ClientTest, OtherMethods) {
  testing::TestServer server(recording([](ResponseWriter& w, Request& r) { w.write(r.method + ":" + r.body); }));
  for (const std::string method : {"PUT", "DELETE", "PATCH"}) {
    Result<ClientResponse> r = fetch(call(method, server.url("/x"), "data"));
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(r->body, method + ":data") << method;
  }
  Result<ClientResponse> head = fetch(call("HEAD", server.url("/x")));
  ASSERT_TRUE(head.ok()) << head.error().message;
  EXPECT_EQ(head->status, 200);
  // The handler writes "HEAD:" here too, but a reply to HEAD has no body, so none of it may show
  // up.
  EXPECT_EQ(head->body, "");
  EXPECT_EQ(seen().back().method, "HEAD");
}

TEST_F(ClientTest, FollowsRedirectsAndKeepsTheLastHeaders) {
  testing::TestServer server([](ResponseWriter& w, Request& r) {
    if (r.path == "/start") {
      w.header().set("Location", "/final");
      w.header().set("X-First", "1");
      w.writeHeader(302);
      return;
    }
    // Redirects to itself, so only the client's own bound on redirects or time can end the
    // exchange.
    if (r.path == "/loop") {
      w.header().set("Location", "/loop");
      w.writeHeader(301);
      return;
    }
    w.write("final");
  });
  Result<ClientResponse> r = fetch(call("GET", server.url("/start")));
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "final");
  // The 302 reply set this header; the result holds the headers of the last reply alone.
  EXPECT_FALSE(r->headers.has("X-First"));

  ClientRequest stay = call("GET", server.url("/start"));
  // With redirects off, the 302 itself is a successful result: ok() tells that an exchange took
  // place, not that the status is 2xx.
  stay.followRedirects = false;
  Result<ClientResponse> first = fetch(stay);
  ASSERT_TRUE(first.ok()) << first.error().message;
  EXPECT_EQ(first->status, 302);
  EXPECT_EQ(first->headers.get("Location"), "/final");
  EXPECT_EQ(first->headers.get("X-First"), "1");

  Result<ClientResponse> loop = fetch(call("GET", server.url("/loop?api_key=SECRET")));
  ASSERT_FALSE(loop.ok());
  EXPECT_THAT(loop.error().message, Not(HasSubstr("SECRET")));
}

TEST_F(ClientTest, TimesOutAgainstAServerThatNeverAnswers) {
  // A listener that never accepts: the connection completes in the backlog
  // and the request is never read.
  auto listener = listenTCP("127.0.0.1", 0);
  ASSERT_TRUE(listener.ok());
  // Port 0 above asks the system for a free port, so the real number has to be read back from the
  // socket.
  std::string url = "http://127.0.0.1:" + std::to_string(boundPort(listener->get())) + "/slow?api_key=SECRET";
  auto start = std::chrono::steady_clock::now();
  Result<ClientResponse> r = fetch(call("GET", url, "", 300ms));
  auto elapsed = std::chrono::steady_clock::now() - start;
  // Closed only after fetch() has returned. Closing it earlier would make the connection fail at
  // once instead of timing out.
  listener->reset();
  ASSERT_FALSE(r.ok());
  EXPECT_THAT(r.error().message, HasSubstr("timed out"));
  EXPECT_THAT(r.error().message, Not(HasSubstr("SECRET")));
  // Ten times the time-out, to leave room for a slow machine.
  EXPECT_LT(elapsed, 3s);
}

TEST_F(ClientTest, AStopEndsAnExchangeThatWouldWaitForItsTimeOut) {
  // A listener that never accepts, as above, and a time-out far away.
  auto listener = listenTCP("127.0.0.1", 0);
  ASSERT_TRUE(listener.ok());
  std::stop_source stop;
  ClientRequest request =
      call("GET", "http://127.0.0.1:" + std::to_string(boundPort(listener->get())) + "/slow", "", 60s);
  request.stop = stop.get_token();
  // Requests the stop from a second thread, since fetch() blocks this one.
  std::thread stopper([&stop] {
    std::this_thread::sleep_for(300ms);
    stop.request_stop();
  });
  auto start = std::chrono::steady_clock::now();
  Result<ClientResponse> r = fetch(request);
  auto elapsed = std::chrono::steady_clock::now() - start;
  // Joined before the first assertion that can leave the test: destroying a thread that is still
  // joinable ends the process.
  stopper.join();
  listener->reset();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "request stopped");
  // The stop comes after 0.3 s and the time-out after 60 s, so anything under 10 s shows that the
  // stop ended the wait.
  EXPECT_LT(elapsed, 10s);

  // A request stopped before it starts never reaches the server.
  testing::TestServer server(recording([](ResponseWriter& w, Request&) { writeJsonReply(w, "{}"); }));
  ClientRequest late = call("GET", server.url("/x"));
  // The same source, already stopped, so the token reports a stop before fetch() begins.
  late.stop = stop.get_token();
  EXPECT_FALSE(fetch(late).ok());
  EXPECT_TRUE(seen().empty());
}

TEST_F(ClientTest, ErrorTextNeverCarriesTheURL) {
  // Opening a listener and closing it again yields a port number that was free a moment ago, which
  // makes a refused connection likely to be what the client meets.
  auto listener = listenTCP("127.0.0.1", 0);
  ASSERT_TRUE(listener.ok());
  int port = boundPort(listener->get());
  listener->reset();  // nothing listens there now
  std::string url = "http://127.0.0.1:" + std::to_string(port) + "/3/search/movie?api_key=SECRET&query=x";
  Result<ClientResponse> r = fetch(call("GET", url, "", 2s));
  ASSERT_FALSE(r.ok());
  // The cause must still be named, while the path and the query are left out.
  EXPECT_THAT(r.error().message, HasSubstr("Connection refused"));
  EXPECT_THAT(r.error().message, Not(HasSubstr("SECRET")));
  EXPECT_THAT(r.error().message, Not(HasSubstr("/3/search/movie")));

  // An unsupported scheme fails before any connection, and that error path must hide the URL as
  // well.
  Result<ClientResponse> bad = fetch(call("GET", "ftp://127.0.0.1/x?api_key=SECRET"));
  ASSERT_FALSE(bad.ok());
  EXPECT_THAT(bad.error().message, Not(HasSubstr("SECRET")));
}

// A body limit ends the exchange with an error as soon as the body passes
// it, whether the length is declared, chunked, or open-ended; a body at the
// limit is whole.
struct BodyLimitCase {
  // Also the test's name suffix, so it has to be unique and made of letters, digits or
  // underscores.
  std::string name;
  std::size_t bodySize;
  bool declared;  // a Content-Length, else delimited by the close
  bool fits;
};

class ClientBodyLimitTest : public ::testing::TestWithParam<BodyLimitCase> {};

TEST_P(ClientBodyLimitTest, StopsReadingPastTheLimit) {
  const BodyLimitCase& c = GetParam();
  const std::string body(c.bodySize, 'b');
  tovira::testing::FakeHttpServer server([&](const tovira::testing::FakeRequest&) {
    tovira::testing::FakeResponse r;
    if (c.declared) {
      r.body = body;
    } else {
      // With neither a Content-Length nor chunked coding, the client learns where the body ends
      // only from the close. It cannot refuse by the declared size and has to count as it reads.
      r.raw = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + body;
    }
    return r;
  });
  ClientRequest request = call("GET", server.baseURL() + "/x?api_key=SECRET");
  request.maxBodyBytes = 1000;
  Result<ClientResponse> r = fetch(request);
  if (c.fits) {
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(r->body, body);
  } else {
    ASSERT_FALSE(r.ok());
    // The text names the limit and not the size of the body, so it is the same for 1001 bytes and
    // for 8 MiB.
    EXPECT_EQ(r.error().message, "response body larger than 1000 bytes");
  }
}

// The sizes sit on both sides of the limit of 1000: 1000 passes and 1001 fails, with a declared
// length and without one. The empty body shows that zero bytes are a valid result.
INSTANTIATE_TEST_SUITE_P(Bodies, ClientBodyLimitTest,
                         ::testing::Values(BodyLimitCase{"DeclaredAtTheLimit", 1000, true, true},
                                           BodyLimitCase{"DeclaredOneByteOver", 1001, true, false},
                                           BodyLimitCase{"DeclaredFarOver", 8 * 1024 * 1024, true, false},
                                           BodyLimitCase{"UntilCloseAtTheLimit", 1000, false, true},
                                           BodyLimitCase{"UntilCloseOneByteOver", 1001, false, false},
                                           BodyLimitCase{"Empty", 0, true, true}),
                         [](const auto& param_info) { return param_info.param.name; });

// A body that never ends: the exchange ends at the limit, long before its
// time-out, and the server sees the connection closed.
TEST_F(ClientTest, AnEndlessBodyIsCutAtTheLimit) {
  // Both are written by the server's handler and read by the test while the handler may still be
  // running, hence atomic.
  std::atomic<std::size_t> written{0};
  std::atomic<bool> refused{false};
  testing::TestServer server([&](ResponseWriter& w, Request&) {
    const std::string chunk(16 * 1024, 'x');
    w.header().set("Content-Type", "text/xml");
    // Stops when the client goes away, or after 1 GiB.
    while (written < (std::size_t{1} << 30)) {
      // A failed write is how the handler learns that the client has closed the connection.
      if (!w.write(chunk)) {
        refused = true;
        return;
      }
      written += chunk.size();
    }
  });
  ClientRequest request = call("GET", server.url("/endless"), "", 60s);
  request.maxBodyBytes = 64 * 1024;
  Result<ClientResponse> r = fetch(request);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "response body larger than 65536 bytes");
  // The writer notices the closed connection within its socket buffers.
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (!refused && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(refused);
  // 64 MiB leaves ample room for socket buffers, yet is far below the 1 GiB at which the handler
  // gives up by itself.
  EXPECT_LT(written.load(), std::size_t{64} << 20);
}

// Without a limit, the whole body is taken, as before.
TEST_F(ClientTest, NoLimitTakesTheWholeBody) {
  const std::string body(3 * 1024 * 1024, 'z');
  tovira::testing::FakeHttpServer server([&](const tovira::testing::FakeRequest&) {
    tovira::testing::FakeResponse r;
    r.body = body;
    return r;
  });
  Result<ClientResponse> r = fetch(call("GET", server.baseURL() + "/x"));
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->body.size(), body.size());
}

TEST(Escape, QueryAndPath) {
  struct Case {
    std::string in;
    std::string query;
    std::string path;
  };
  // In a query a space becomes "+", so a real "+" must become %2B; in a path segment the space is
  // %20 and "+" stays. The segment also keeps "&", "=", ":" and "@", but escapes "/" and "?",
  // which would end it. Other characters are escaped byte by byte: "ç" is two bytes in UTF-8 and
  // gives %C3%A7.
  for (const Case& c : std::vector<Case>{{"abc-_.~XYZ09", "abc-_.~XYZ09", "abc-_.~XYZ09"},
                                         {"a b", "a+b", "a%20b"},
                                         {"a/b?c", "a%2Fb%3Fc", "a%2Fb%3Fc"},
                                         {"x&y=z+w", "x%26y%3Dz%2Bw", "x&y=z+w"},
                                         {"Ação", "A%C3%A7%C3%A3o", "A%C3%A7%C3%A3o"},
                                         {"50%", "50%25", "50%25"},
                                         {"a:b@c", "a%3Ab%40c", "a:b@c"},
                                         {"", "", ""}}) {
    EXPECT_EQ(queryEscape(c.in), c.query) << c.in;
    EXPECT_EQ(escapePathSegment(c.in), c.path) << c.in;
  }
}

}  // namespace
}  // namespace tovira::http
