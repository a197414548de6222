#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "http/headers.h"

// A client that speaks to the real server from a chosen address: a phone on
// the LAN (a host of NetnsPair's "lan" namespace) or the PC itself.
namespace tovira::testing {

// A reply read until the server closed the connection.
struct RawReply {
  int status = 0;  // 0 when nothing (or no status line) came back
  http::Headers headers;
  std::string body;  // de-chunked when the reply was chunked
};

// Splits a whole reply as received into status, headers and body.
RawReply parseRawReply(std::string_view text);

// One exchange over a fresh connection made inside the network namespace
// `netns` ("" for the calling thread's own), from `sourceIP` ("" lets the
// system choose) to `serverIP`:`port`. `request` is sent as given; the reply
// is read until the server closes or `timeout` passes.
RawReply exchangeFrom(const std::string& netns, const std::string& sourceIP, const std::string& serverIP, int port,
                      std::string_view request, std::chrono::milliseconds timeout = std::chrono::seconds(15));

// The value of the cookie `name` set by a reply's Set-Cookie headers, "" when none.
std::string cookieValue(const RawReply& reply, std::string_view name);

}  // namespace tovira::testing
