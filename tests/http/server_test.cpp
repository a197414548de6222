/*
 * Exercises the whole server over loopback connections: framing, keep-alive, limits, time-outs,
 * connection caps and shutdown. Each server test gives a small handler to a TestServer or a
 * Server, and most then send raw request text and check the reply and whether the connection stays
 * open. Handlers run on other threads than the checks, so whatever they capture by reference is
 * declared before the TestServer, whose destructor stops the server first. Where a handler must be
 * caught in the middle of its work, a Gate holds it until the test lets go.
 */
#include "http/server.h"

#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "http/connection_access.h"
#include "http/reply.h"
#include "http_test_util.h"

namespace tovira::http {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::RawConnection;
using testing::RawResponse;
using testing::requestText;
using ::testing::StartsWith;
using testing::TestServer;

// A gate a handler waits at until the test opens it.
class Gate {
 public:
  void open() {
    std::lock_guard lock(mu_);
    open_ = true;
    // Handlers and the test wait on the same condition variable for different things, so all of
    // them are woken. The gate never shuts again: later calls to enter pass straight through.
    cv_.notify_all();
  }
  void enter() {
    std::unique_lock lock(mu_);
    // The count goes up before the wait, so the test can see that a handler has arrived while it
    // is still held.
    ++entered_;
    cv_.notify_all();
    cv_.wait(lock, [&] { return open_; });
  }
  bool waitEntered(int count = 1) {
    std::unique_lock lock(mu_);
    // Bounded, so a request that never reaches the handler fails the test instead of hanging it.
    return cv_.wait_for(lock, 5s, [&] { return entered_ >= count; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
  int entered_ = 0;
};

Handler echoPath() {
  return [](ResponseWriter& w, Request& r) { w.write(r.method + " " + r.path); };
}

TEST(Server, KeepAliveCarriesSeveralRequestsOnOneConnection) {
  TestServer server(echoPath());
  RawConnection c(server.port());
  c.send(requestText("GET", "/one"));
  RawResponse first = c.read();
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(first.body, "GET /one");
  // HTTP/1.1 keeps connections open by default, so the server need not say so.
  EXPECT_FALSE(first.has("Connection"));

  c.send(requestText("GET", "/two"));
  EXPECT_EQ(c.read().body, "GET /two");

  // Pipelined: both requests in one write, answered in order.
  c.send(requestText("GET", "/three") + requestText("POST", "/four", "Content-Length: 0\r\n"));
  EXPECT_EQ(c.read().body, "GET /three");
  EXPECT_EQ(c.read().body, "POST /four");
}

TEST(Server, HeaderNamesGoOutCanonicalWithDate) {
  TestServer server([](ResponseWriter& w, Request&) {
    w.header().set("transferMode.dlna.org", "Streaming");
    w.header().set("contentFeatures.dlna.org", "DLNA.ORG_OP=11");
    w.header().set("content-type", "video/mp4");
    // The line break inside this value must not begin a header line of its own; the check on
    // Set-Cookie below looks for exactly that.
    w.header().set("X-Injected", "a\r\nSet-Cookie: evil=1");
    w.write("x");
  });
  RawConnection c(server.port());
  c.send(requestText("GET", "/"));
  RawResponse r = c.read();
  EXPECT_THAT(r.head, StartsWith("HTTP/1.1 200 OK\r\n"));
  EXPECT_THAT(r.head, HasSubstr("\r\nTransfermode.dlna.org: Streaming\r\n"));
  EXPECT_THAT(r.head, HasSubstr("\r\nContentfeatures.dlna.org: DLNA.ORG_OP=11\r\n"));
  EXPECT_THAT(r.head, HasSubstr("\r\nContent-Type: video/mp4\r\n"));
  EXPECT_THAT(r.head, HasSubstr("\r\nContent-Length: 1\r\n"));
  EXPECT_THAT(r.head, Not(HasSubstr("\r\nSet-Cookie")));
  EXPECT_THAT(r.header("Date"), ::testing::EndsWith(" GMT"));
}

TEST(Server, FramingFollowsFlushAndLength) {
  TestServer server([](ResponseWriter& w, Request& r) {
    if (r.path == "/flushed") {
      w.write("hello ");
      // The flush sends the head before the total length is known, so the body has to go out in
      // chunks.
      w.flush();
      w.write("world");
    } else if (r.path == "/buffered") {
      // Two small writes without a flush are held until the handler returns, so the server can
      // count them: 3 + 3 gives Content-Length 6.
      w.write("abc");
      w.write("def");
    } else if (r.path == "/large") {
      // Too much to hold back: the head leaves before the handler is done, and the reply is
      // chunked although nobody called flush.
      w.write(std::string(100000, 'x'));
      w.write("end");
    } else if (r.path == "/declared") {
      // The handler's own length, 6 + 5 = 11, spares the flushed reply the chunked coding.
      w.header().set("Content-Length", "11");
      w.write("hello ");
      w.flush();
      w.write("world");
    } else if (r.path == "/empty") {
    } else if (r.path == "/nocontent") {
      w.writeHeader(204);
      // A 204 has no body. If these bytes went out, the client would take them for the start of
      // the next reply.
      w.write("ignored");
    } else if (r.path == "/notmodified") {
      w.writeHeader(304);
    }
  });
  RawConnection c(server.port());

  c.send(requestText("GET", "/flushed"));
  RawResponse flushed = c.read();
  EXPECT_TRUE(flushed.chunked);
  EXPECT_FALSE(flushed.has("Content-Length"));
  EXPECT_EQ(flushed.body, "hello world");

  c.send(requestText("GET", "/buffered"));
  RawResponse buffered = c.read();
  EXPECT_FALSE(buffered.chunked);
  EXPECT_EQ(buffered.header("Content-Length"), "6");
  EXPECT_EQ(buffered.body, "abcdef");
  EXPECT_EQ(buffered.header("Content-Type"), "text/plain; charset=utf-8") << "sniffed from the body";

  c.send(requestText("GET", "/large"));
  RawResponse large = c.read();
  EXPECT_TRUE(large.chunked);
  EXPECT_EQ(large.body, std::string(100000, 'x') + "end");

  c.send(requestText("GET", "/declared"));
  RawResponse declared = c.read();
  EXPECT_FALSE(declared.chunked);
  EXPECT_EQ(declared.body, "hello world");

  c.send(requestText("GET", "/empty"));
  RawResponse empty = c.read();
  // The explicit zero lets the client know the reply is complete without the connection closing.
  EXPECT_EQ(empty.header("Content-Length"), "0");
  EXPECT_FALSE(empty.has("Content-Type"));

  c.send(requestText("GET", "/nocontent"));
  RawResponse noContent = c.read();
  EXPECT_EQ(noContent.status, 204);
  EXPECT_FALSE(noContent.has("Content-Length"));

  c.send(requestText("GET", "/notmodified"));
  EXPECT_EQ(c.read().status, 304);

  // Nothing stray is left on the connection.
  c.send(requestText("GET", "/buffered"));
  EXPECT_EQ(c.read().body, "abcdef");
}

TEST(Server, HeadGetsHeadersWithoutBody) {
  TestServer server([](ResponseWriter& w, Request& r) {
    if (r.path == "/flushed") {
      // Even a flushed body must stay off the wire for HEAD, and no chunked coding may be
      // announced for it.
      w.write("abc");
      w.flush();
      return;
    }
    w.write("hello");
  });
  RawConnection c(server.port());
  c.send(requestText("HEAD", "/"));
  RawResponse head = c.read(true);
  EXPECT_EQ(head.status, 200);
  // The length is that of the body GET would receive, here "hello".
  EXPECT_EQ(head.header("Content-Length"), "5");
  c.send(requestText("HEAD", "/flushed"));
  RawResponse flushed = c.read(true);
  EXPECT_FALSE(flushed.has("Transfer-Encoding"));
  // Any body bytes sent by mistake would now sit in front of this reply's status line and spoil
  // its parsing.
  c.send(requestText("GET", "/"));
  EXPECT_EQ(c.read().body, "hello") << "no body bytes were left behind by the HEAD replies";
}

TEST(Server, RequestFieldsReachTheHandler) {
  Request seen;
  TestServer server([&](ResponseWriter& w, Request& r) {
    // A copy is kept because the checks run after the handler has returned. Reading the reply
    // first makes sure that the copy has been made.
    seen = r;
    w.write("ok");
  });
  RawConnection c(server.port());
  // Two chunks, "abc" and "de", must reach the handler joined and without their framing. In the
  // path %20 becomes a space, while the + turns into one only in the parsed query; target, rawPath
  // and rawQuery keep the text as sent.
  c.send(
      "POST /a%20b/c?x=1&y=two+words HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Custom: v\r\nTransfer-Encoding: chunked\r\n\r\n"
      "3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n");
  EXPECT_EQ(c.read().status, 200);
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.target, "/a%20b/c?x=1&y=two+words");
  EXPECT_EQ(seen.path, "/a b/c");
  EXPECT_EQ(seen.rawPath, "/a%20b/c");
  EXPECT_EQ(seen.rawQuery, "x=1&y=two+words");
  EXPECT_EQ(seen.query.get("y"), "two words");
  EXPECT_EQ(seen.headers.get("x-custom"), "v");
  EXPECT_EQ(seen.body, "abcde");
  EXPECT_EQ(seen.host(), "127.0.0.1");
  EXPECT_THAT(seen.remoteAddr, StartsWith("127.0.0.1:"));
  EXPECT_EQ(seen.versionMinor, 1);
  EXPECT_GE(ConnectionAccess::socket(seen), 0);
}

TEST(Server, MalformedRequestsAreRefusedWith400) {
  // The rows are a bad escape in the path, HTTP/1.1 without Host, a length together with chunked
  // coding, two lengths that disagree, and a broken request line.
  TestServer server(echoPath());
  for (const std::string& request : {
           std::string("GET /a%zz HTTP/1.1\r\nHost: x\r\n\r\n"),
           std::string("GET / HTTP/1.1\r\n\r\n"),
           std::string("POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n"
                       "3\r\nabc\r\n0\r\n\r\n"),
           std::string("POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabcd"),
           std::string("NOT HTTP AT ALL\r\n\r\n"),
       }) {
    // Each row needs a new connection, since the server closes after a 400: it cannot tell where a
    // next request would begin.
    RawConnection c(server.port());
    c.send(request);
    RawResponse r = c.read();
    EXPECT_EQ(r.status, 400) << request;
    EXPECT_EQ(r.header("Connection"), "close") << request;
    EXPECT_TRUE(c.closedByPeer(2s)) << request;
  }
}

TEST(Server, BodyOverTheLimitIs413) {
  TestServer server(echoPath());
  {
    RawConnection c(server.port());
    // The limit is 1 << 20, or 1048576 bytes, and this is one byte more. The last block sends
    // exactly the limit and is served.
    std::string body((1 << 20) + 1, 'x');
    c.send("POST / HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n");
    // The result is not checked, because the server may refuse on the announced length and close
    // while the body is still being sent.
    c.send(body);
    RawResponse r = c.read();
    EXPECT_EQ(r.status, 413);
    EXPECT_EQ(r.body, "413 Request Entity Too Large");
  }
  {
    // Announced with Expect: the client hears 413 and never sends the body.
    RawConnection c(server.port());
    c.send("POST / HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 5000000\r\n\r\n");
    RawResponse r = c.read();
    EXPECT_EQ(r.status, 413);
  }
  {
    // Exactly the limit is fine.
    RawConnection c(server.port());
    std::string body(1 << 20, 'x');
    c.send("POST / HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    EXPECT_EQ(c.read().status, 200);
  }
}

TEST(Server, ExpectContinueGetsInterimReply) {
  TestServer server([](ResponseWriter& w, Request& r) { w.write(r.body); });
  RawConnection c(server.port());
  c.send("POST / HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n");
  // read returns a 1xx reply without looking for a body, so the interim and the final reply take
  // one call each.
  RawResponse interim = c.read();
  EXPECT_EQ(interim.statusLine, "HTTP/1.1 100 Continue");
  // The body is held back until the 100 has arrived; the server must therefore send it before it
  // waits for the body.
  c.send("hello");
  RawResponse r = c.read();
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "hello");
}

TEST(Server, Http10ClosesUnlessAskedToKeepAlive) {
  TestServer server([](ResponseWriter& w, Request& r) {
    w.write("part");
    if (r.path == "/flushed") w.flush();
  });
  {
    RawConnection c(server.port());
    // No Host header is needed here, because only HTTP/1.1 demands one.
    c.send("GET / HTTP/1.0\r\n\r\n");
    RawResponse r = c.read();
    EXPECT_EQ(r.header("Connection"), "close");
    EXPECT_EQ(r.body, "part");
    EXPECT_TRUE(c.closedByPeer(2s));
  }
  {
    RawConnection c(server.port());
    c.send("GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
    RawResponse r = c.read();
    EXPECT_EQ(r.header("Connection"), "keep-alive");
    // With neither a length nor chunks, only closing can mark the end of the flushed body, so the
    // request to keep the connection alive cannot be met this time.
    c.send("GET /flushed HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
    RawResponse flushed = c.read();
    EXPECT_FALSE(flushed.chunked) << "HTTP/1.0 has no chunked coding";
    EXPECT_EQ(flushed.body, "part") << "the body ends with the connection";
  }
}

TEST(Server, ConnectionCloseFromClientIsHonoured) {
  TestServer server(echoPath());
  RawConnection c(server.port());
  c.send(requestText("GET", "/", "Connection: close\r\n"));
  EXPECT_EQ(c.read().header("Connection"), "close");
  EXPECT_TRUE(c.closedByPeer(2s));
}

TEST(Server, WrongBodyLengthsNeverCorruptTheConnection) {
  TestServer server([](ResponseWriter& w, Request& r) {
    w.header().set("Content-Length", "4");
    w.write(r.path == "/long" ? "abcdefgh" : "ab");
  });
  {
    RawConnection c(server.port());
    c.send(requestText("GET", "/long"));
    // The four bytes beyond the declared length are cut off, and the connection is then closed
    // instead of reused.
    EXPECT_EQ(c.read().body, "abcd");
    EXPECT_TRUE(c.closedByPeer(2s));
  }
  {
    // Two bytes of four: the client learns of it by the connection's end.
    RawConnection c(server.port());
    c.send(requestText("GET", "/short"));
    // read would report a truncated body as a test failure, so this case collects the raw bytes up
    // to the close and looks at them through pending.
    EXPECT_TRUE(c.readToEnd(2s));
    EXPECT_THAT(c.pending(), HasSubstr("\r\nContent-Length: 4\r\n"));
    EXPECT_THAT(c.pending(), ::testing::EndsWith("\r\n\r\nab"));
  }
}

TEST(Server, ThrowingHandlerGets500) {
  TestServer server([](ResponseWriter&, Request&) { throw std::runtime_error("boom"); });
  RawConnection c(server.port());
  c.send(requestText("GET", "/"));
  RawResponse r = c.read();
  EXPECT_EQ(r.status, 500);
  // The exception must not leave the server's thread, where it would end the process; the client
  // gets a plain 500 and none of the exception's text.
  EXPECT_EQ(r.body, "500 Internal Server Error\n");
}

TEST(Server, IncompleteRequestIsCutOffAtTheReadTimeout) {
  ServerOptions options;
  // The client waits 3s below, ten times as long, so a slow machine does not fail the test.
  options.readTimeout = 300ms;
  TestServer server(echoPath(), options);
  {
    RawConnection c(server.port());
    c.send("GET / HTTP/1.1\r\nHost: x\r\n");  // no blank line
    // closedByPeer also demands silence: an unfinished request is dropped without a reply.
    EXPECT_TRUE(c.closedByPeer(3s));
  }
  {
    RawConnection c(server.port());
    c.send("POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\nhalf");
    EXPECT_TRUE(c.closedByPeer(3s));
  }
  {
    // A client that keeps trickling bytes is still cut off.
    RawConnection c(server.port());
    auto start = std::chrono::steady_clock::now();
    c.send("GET / HTTP/1.1\r\n");
    bool closed = false;
    while (!closed && std::chrono::steady_clock::now() - start < 3s) {
      c.send("X-A: b\r\n");
      // The check doubles as a pause of up to 100ms between lines. Each gap is shorter than the
      // 300ms limit, so a timer that restarted with every byte would never fire; the limit has to
      // cover the request as a whole.
      closed = c.closedByPeer(100ms);
    }
    EXPECT_TRUE(closed);
  }
}

// The headers have their own, shorter time; a body still gets the read
// time-out once the headers are in.
TEST(Server, HeadersMustArriveWithinTheHeaderTimeout) {
  ServerOptions options;
  options.headerTimeout = 300ms;
  TestServer server(echoPath(), options);
  {
    RawConnection c(server.port());
    c.send("GET / HTTP/1.1\r\nHost: x\r\n");
    EXPECT_TRUE(c.closedByPeer(3s));
  }
  {
    // A kept-alive connection's next request has the same time from its first byte.
    RawConnection c(server.port());
    c.send(requestText("GET", "/first"));
    EXPECT_EQ(c.read().body, "GET /first");
    // Longer than the header time-out on purpose. The connection must survive it, because waiting
    // between requests is not yet reading headers.
    std::this_thread::sleep_for(500ms);
    c.send("GET /second HTTP/1.1\r\n");
    EXPECT_TRUE(c.closedByPeer(3s));
  }
  {
    RawConnection c(server.port());
    c.send("POST /slow HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\n\r\nab");
    // Again longer than the 300ms allowed for headers, but they are complete by now and only the
    // body is outstanding.
    std::this_thread::sleep_for(700ms);
    c.send("cd");
    EXPECT_EQ(c.read().body, "POST /slow");
  }
}

// Beyond either cap a connection is answered 503 and closed at once; a
// closed connection makes room again.
TEST(Server, ConnectionsBeyondTheCapsAreRefusedAtOnce) {
  ServerOptions options;
  options.maxConnections = 3;
  options.maxConnectionsPerAddress = 2;
  TestServer server(echoPath(), options);
  auto served = [](RawConnection& c) {
    c.send(requestText("GET", "/"));
    return c.read().status;
  };
  // No request is sent here: the 503 comes as soon as the connection has been accepted.
  auto refused = [](RawConnection& c) {
    RawResponse r = c.read();
    EXPECT_EQ(r.body, "503 Service Unavailable");
    EXPECT_EQ(r.header("Connection"), "close");
    return r.status == 503 && c.closedByPeer(3s);
  };
  // Held by pointer so that it can be closed halfway through the test.
  auto a1 = std::make_unique<RawConnection>(server.port(), "127.0.0.1");
  RawConnection a2(server.port(), "127.0.0.1");
  // A full exchange on both proves that the server has counted them before the next one connects.
  ASSERT_EQ(served(*a1), 200);
  ASSERT_EQ(served(a2), 200);
  {
    RawConnection a3(server.port(), "127.0.0.1");
    EXPECT_TRUE(refused(a3)) << "the third of one address";
  }
  RawConnection b1(server.port(), "127.0.0.2");
  EXPECT_EQ(served(b1), 200) << "another address";
  {
    // This is only the second connection from its address, so the cap of 2 per address does not
    // apply; a1, a2 and b1 already fill the total of 3.
    RawConnection b2(server.port(), "127.0.0.2");
    EXPECT_TRUE(refused(b2)) << "the fourth in all";
  }
  a1.reset();
  bool admitted = false;
  // The server notices the closed connection in its own time, so the test tries again every 20ms,
  // up to 100 times. Each refused attempt is closed at the end of its round and takes up no place.
  for (int i = 0; i < 100 && !admitted; ++i) {
    RawConnection again(server.port(), "127.0.0.2");
    again.send(requestText("GET", "/"));
    admitted = again.read().status == 200;
    if (!admitted) std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(admitted) << "a closed connection is counted out";
  EXPECT_EQ(served(a2), 200) << "held connections keep being served";
}

TEST(Server, DefaultConnectionCapFollowsTheDescriptorLimit) {
  rlimit previous{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &previous), 0);
  struct Case {
    rlim_t soft;
    std::size_t cap;
  };
  // 64 descriptors are kept back for other uses and the result is held between 1 and 1024: 200 -
  // 64 = 136, 1088 - 64 = 1024, 4096 is cut to 1024, and 64 - 64 = 0 is raised to 1.
  for (const Case& c : {Case{200, 136}, Case{1088, 1024}, Case{4096, 1024}, Case{64, 1}}) {
    // A soft limit above the hard one would be rejected by setrlimit, so such rows are skipped.
    if (c.soft > previous.rlim_max) continue;
    // Only the soft limit changes. An unprivileged process could not raise a lowered hard limit
    // again to restore the old state.
    rlimit wanted{c.soft, previous.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &wanted), 0);
    EXPECT_EQ(defaultMaxConnections(), c.cap) << c.soft;
  }
  ::setrlimit(RLIMIT_NOFILE, &previous);
}

TEST(Server, IdleConnectionIsClosedAtTheIdleTimeout) {
  ServerOptions options;
  options.idleTimeout = 300ms;
  TestServer server(echoPath(), options);
  RawConnection c(server.port());
  c.send(requestText("GET", "/"));
  EXPECT_EQ(c.read().status, 200);
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(c.closedByPeer(3s));
  // Less than the full 300ms, because the server's timer may start before the client has read the
  // reply and taken its own start time.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
}

TEST(Server, ClosedTurnsTrueWhenTheClientLeaves) {
  std::promise<std::pair<bool, bool>> seen;
  TestServer server([&](ResponseWriter&, Request& r) {
    // The first look has to say false; otherwise a closed() that is stuck at true would pass.
    bool before = r.closed();
    auto start = std::chrono::steady_clock::now();
    while (!r.closed() && std::chrono::steady_clock::now() - start < 5s) {
      // POLLRDHUP wakes the handler when the client closes its side, without reading from the
      // socket. The loop gives up after about 5s, so a missed close cannot hang the server's
      // shutdown.
      pollfd p{ConnectionAccess::socket(r), POLLRDHUP, 0};
      ::poll(&p, 1, 1000);
    }
    seen.set_value({before, r.closed()});
  });
  auto result = seen.get_future();
  {
    // Leaving this block closes the connection, which is the event the handler is waiting for.
    RawConnection c(server.port());
    c.send(requestText("GET", "/"));
    // Give the handler its first look while the client is still there.
    ASSERT_EQ(result.wait_for(200ms), std::future_status::timeout);
  }
  ASSERT_EQ(result.wait_for(5s), std::future_status::ready);
  auto [before, after] = result.get();
  EXPECT_FALSE(before);
  EXPECT_TRUE(after);
}

TEST(Server, ShutdownClosesIdleConnectionsAtOnce) {
  TestServer server(echoPath());
  RawConnection kept(server.port());
  kept.send(requestText("GET", "/"));
  EXPECT_EQ(kept.read().status, 200);
  // Connected but never used: it must count as idle too and not hold up the shutdown.
  RawConnection silent(server.port());

  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(server.stop(5s).ok());
  // Well under the 5s allowed, so the server closed the idle connections instead of waiting for
  // the deadline.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_TRUE(kept.closedByPeer(1s));
  EXPECT_TRUE(silent.closedByPeer(1s));
  EXPECT_EQ(testing::connectLoopback(server.port()), -1) << "nobody listens any more";
}

TEST(Server, ShutdownPastTheDeadlineReportsIt) {
  Gate gate;
  TestServer server([&](ResponseWriter& w, Request&) {
    gate.enter();
    w.write("late");
  });
  RawConnection c(server.port());
  c.send(requestText("GET", "/"));
  // Without this wait, shutdown could run before the request is being handled and find nothing
  // busy to wait for.
  ASSERT_TRUE(gate.waitEntered());

  // Calls the Server directly, because stop would also join the serving thread while the handler
  // is still held at the gate.
  Status status = server.server().shutdown(200ms);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message, "context deadline exceeded");

  // The busy connection still finishes its reply, then closes.
  gate.open();
  RawResponse r = c.read();
  EXPECT_EQ(r.body, "late");
  // The client did not ask for this; the reply announces the close because the server is shutting
  // down.
  EXPECT_EQ(r.header("Connection"), "close");
  EXPECT_TRUE(c.closedByPeer(2s));
  // Shutdown may be called again after a missed deadline, and it succeeds now that the handler is
  // done.
  EXPECT_TRUE(server.stop(5s).ok());
}

TEST(Server, ShutdownWaitsForBusyHandlersThatFinishInTime) {
  Gate gate;
  TestServer server([&](ResponseWriter& w, Request&) {
    gate.enter();
    w.write("done");
  });
  RawConnection c(server.port());
  c.send(requestText("GET", "/"));
  ASSERT_TRUE(gate.waitEntered());

  // Runs on another thread, because shutdown blocks until the handler finishes and the gate has to
  // be opened from here in the meantime.
  auto stopped = std::async(std::launch::async, [&] { return server.server().shutdown(5s); });
  EXPECT_EQ(stopped.wait_for(100ms), std::future_status::timeout) << "shutdown waits for the handler";
  gate.open();
  EXPECT_TRUE(stopped.get().ok());
  // The reply was sent before shutdown returned, so it can still be read from the socket
  // afterwards.
  EXPECT_EQ(c.read().body, "done");
}

TEST(ListenTCP, ReportsTheBindErrorLikeGo) {
  auto first = listenTCP("127.0.0.1", 0);
  ASSERT_TRUE(first.ok());
  int port = boundPort(first->get());
  // The first listener still holds the port, so this bind has to fail; SO_REUSEADDR does not let
  // two sockets listen on it at once.
  auto second = listenTCP("127.0.0.1", port);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().message, "listen tcp 127.0.0.1:" + std::to_string(port) + ": bind: address already in use");

  // SO_REUSEADDR: the port binds again while a connection the server closed
  // first lingers in TIME_WAIT.
  int client = testing::connectLoopback(port);
  ASSERT_GE(client, 0);
  platform::UniqueFd accepted(::accept(first->get(), nullptr, nullptr));
  ASSERT_TRUE(accepted.valid());
  // The server's end closes first, since TIME_WAIT falls to the side that does so. The listener
  // goes next, to free the port for the new bind.
  accepted.reset();
  first->reset();
  char byte;
  // A result of 0 shows that the server's close has arrived; only then does the client close its
  // end, which keeps the order certain.
  EXPECT_EQ(::recv(client, &byte, 1, 0), 0);
  ::close(client);
  auto again = listenTCP("127.0.0.1", port);
  ASSERT_TRUE(again.ok()) << again.error().message;
}

TEST(ListenTCP, ServeReturnsOkWhenShutdownCameFirst) {
  Server server(echoPath());
  // Shutdown comes before serve here, as can happen when a program is told to stop while still
  // starting. The server has to remember it.
  EXPECT_TRUE(server.shutdown(1s).ok());
  auto fd = listenTCP("127.0.0.1", 0);
  ASSERT_TRUE(fd.ok());
  const int port = boundPort(fd->get());
  // Runs on the test's own thread: if the earlier shutdown were forgotten, this call would block.
  EXPECT_TRUE(server.serve(std::move(*fd)).ok());
  EXPECT_EQ(testing::connectLoopback(port), -1) << "serve closed the listener it was given";
}

}  // namespace
}  // namespace tovira::http
