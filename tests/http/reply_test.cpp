/*
 * Checks the reply helpers and the cors wrapper without a network: a ResponseRecorder stands in
 * for the connection and keeps the status, headers and body. Several tests put headers on the
 * recorder first, to see which of them a helper replaces, drops or leaves alone.
 */
#include "http/reply.h"

#include <gtest/gtest.h>

#include "support/response_recorder.h"

namespace tovira::http {
namespace {

TEST(WriteJSON, TypeStatusAndLineBreak) {
  ResponseRecorder w;
  writeJsonReply(w, "{\"a\":1}");
  EXPECT_EQ(w.status(), 200);
  EXPECT_EQ(w.sentHeaders().get("Content-Type"), "application/json");
  // The helper adds the line break; the caller's text has none.
  EXPECT_EQ(w.body(), "{\"a\":1}\n");

  ResponseRecorder created;
  writeJsonReply(created, "[]", 201);
  EXPECT_EQ(created.status(), 201);
}

TEST(WriteError, PlainTextKeepsOtherHeadersAndDropsLength) {
  ResponseRecorder w;
  w.header().set("Access-Control-Allow-Origin", "*");
  // This length describes a body that is no longer sent. If it survived, a client would wait for
  // 999 bytes after a short error text.
  w.header().set("Content-Length", "999");
  w.header().set("Content-Type", "video/mp4");
  writeError(w, "Arquivo de mídia não encontrado", 404);
  EXPECT_EQ(w.status(), 404);
  EXPECT_EQ(w.body(), "Arquivo de mídia não encontrado\n");
  const Headers& h = w.sentHeaders();
  EXPECT_EQ(h.get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(h.get("X-Content-Type-Options"), "nosniff");
  EXPECT_FALSE(h.has("Content-Length"));
  EXPECT_EQ(h.get("Access-Control-Allow-Origin"), "*");
}

TEST(Cors, SetsTheFourHeadersAndAnswersOptionsItself) {
  int calls = 0;
  Handler h = cors([&](ResponseWriter& w, Request&) {
    ++calls;
    writeError(w, "Método não permitido", 405);
  });
  // The order matters because `calls` is shared by both rounds: it must still be 0 after OPTIONS
  // and reach 1 with GET.
  for (const std::string method : {"OPTIONS", "GET"}) {
    SCOPED_TRACE(method);
    Request r;
    r.method = method;
    ResponseRecorder w;
    // A value set earlier must be replaced: two allowed origins in one reply would not be accepted
    // by a browser.
    w.header().add("Access-Control-Allow-Origin", "http://old.example");
    h(w, r);
    const Headers& out = w.sentHeaders();
    EXPECT_EQ(out.values("Access-Control-Allow-Origin"), std::vector<std::string>{"*"}) << method;
    EXPECT_EQ(out.get("Access-Control-Allow-Methods"), "GET, POST, OPTIONS, PUT, DELETE");
    EXPECT_EQ(out.get("Access-Control-Allow-Headers"), "Content-Type, Range, Authorization");
    EXPECT_EQ(out.get("Access-Control-Expose-Headers"),
              "Content-Length, Content-Range, Accept-Ranges, X-Content-Duration");
    if (method == "OPTIONS") {
      EXPECT_EQ(w.status(), 200);
      EXPECT_EQ(w.body(), "");
      EXPECT_EQ(calls, 0);
    } else {
      EXPECT_EQ(w.status(), 405);
      EXPECT_EQ(calls, 1);
    }
  }
}

TEST(Cors, OnlyTheExactMethodNameCounts) {
  bool called = false;
  Handler h = cors([&](ResponseWriter&, Request&) { called = true; });
  Request r;
  // Method names are case-sensitive in HTTP, so "options" is just another method and goes on to
  // the handler.
  r.method = "options";
  ResponseRecorder w;
  h(w, r);
  EXPECT_TRUE(called);
}

}  // namespace
}  // namespace tovira::http
