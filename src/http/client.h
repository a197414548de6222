#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "core/result.h"
#include "http/headers.h"

namespace tovira::http {

// Call once before any thread starts (libcurl's global set-up).
void initClientLibrary();

struct ClientRequest {
  std::string method = "GET";
  std::string url;
  // Sent exactly as given; no Expect: 100-continue is ever added.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Overall limit for the whole exchange: connect, send, headers and body.
  std::chrono::milliseconds timeout{5000};
  // When false, a 3xx answer is returned as it is. Requests whose target
  // comes from another machine (renderer descriptions and control URLs) set
  // it, so that a redirect cannot send them to an address that was refused.
  bool followRedirects = true;
  // A stop ends the exchange early with an error, within about a second
  // even while the peer sends nothing (a renderer that never answers).
  std::stop_token stop;
  // The most body bytes the caller takes from the peer. A longer body ends
  // the exchange with an error as soon as it shows (a Content-Length over
  // the limit before any byte of it is read), and no more than the limit is
  // ever held. Nothing means no limit: only for a peer the caller trusts.
  std::optional<std::size_t> maxBodyBytes;
};

struct ClientResponse {
  int status = 0;
  Headers headers;
  std::string body;
};

// One HTTP exchange through libcurl. Redirects are followed (up to 10)
// unless the request says otherwise. The error text names the cause
// ("Connection refused", "Operation timed out after 5001 milliseconds ...",
// "response body larger than 65536 bytes") and never the request URL, which
// may carry a key.
Result<ClientResponse> fetch(const ClientRequest& request);

// URL query-component encoding: a blank becomes "+", every byte other than
// ASCII letters, digits and "-_.~" becomes "%XX" (upper-case hex).
std::string queryEscape(std::string_view text);
// URL path-segment encoding ("/" and "?" escaped, blanks as "%20").
std::string escapePathSegment(std::string_view text);

}  // namespace tovira::http
