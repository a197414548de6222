#include "http/client.h"

#include <curl/curl.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/text.h"
#include "http/url_escape.h"
#include "platform/error_text.h"

namespace tovira::http {
namespace {

struct Exchange {
  ClientResponse response;
  std::optional<std::size_t> maxBodyBytes;
  bool bodyTooLarge = false;
};

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  const std::size_t n = size * count;
  std::string& body = exchange->response.body;
  if (exchange->maxBodyBytes && n > *exchange->maxBodyBytes - body.size()) {
    // Any other count than the one given aborts the transfer.
    exchange->bodyTooLarge = true;
    return 0;
  }
  body.append(data, n);
  return n;
}

std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  std::string_view line(data, size * count);
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  if (line.substr(0, 5) == "HTTP/") {
    // A new response begins (after a redirect or an interim reply): only
    // the last one's headers are kept.
    exchange->response.headers.clear();
    return size * count;
  }
  std::size_t colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return size * count;
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  exchange->response.headers.add(line.substr(0, colon), value);
  return size * count;
}

// libcurl asks this while the exchange runs, at least about once a second;
// a non-zero answer aborts it.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<std::stop_token*>(user)->stop_requested() ? 1 : 0;
}

// Removes every occurrence of `part` from `text`.
void redact(std::string& text, std::string_view part) {
  if (part.empty()) return;
  text = text::replaceAll(text, part, "");
}

void redactURL(std::string& text, std::string_view url) {
  redact(text, url);
  std::size_t question = url.find('?');
  if (question != std::string_view::npos) {
    redact(text, url.substr(question));
    redact(text, url.substr(question + 1));
  }
}

}  // namespace

void initClientLibrary() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

Result<ClientResponse> fetch(const ClientRequest& request) {
  initClientLibrary();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) return Error{"could not start an HTTP exchange"};
  CURL* h = curl.get();

  Exchange exchange;
  exchange.maxBodyBytes = request.maxBodyBytes;
  char errorBuffer[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, request.followRedirects ? 1L : 0L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &onBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &exchange);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &onHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &exchange);
  if (request.maxBodyBytes) {
    // A declared length over the limit fails before the body is read.
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(*request.maxBodyBytes));
  }
  std::stop_token stop = request.stop;
  if (stop.stop_possible()) {
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &onProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &stop);
  }

  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(nullptr, &curl_slist_free_all);
  auto append = [&](const std::string& line) {
    curl_slist* next = curl_slist_append(headers.get(), line.c_str());
    if (next != nullptr) {
      // The old head is part of the longer list, which now owns it.
      (void)headers.release();
      headers.reset(next);
    }
  };
  for (const auto& [name, value] : request.headers) {
    // "Name;" is libcurl's way to send a header with an empty value.
    std::string line = name;
    line += value.empty() ? ";" : ": ";
    line += value;
    append(line);
  }
  append("Expect:");
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

  const std::string& method = request.method;
  if (method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (method == "GET" && request.body.empty()) {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else {
    if (!request.body.empty() || method == "POST" || method == "PUT" || method == "PATCH") {
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
    }
    // POST stays libcurl's own, so that a 303 turns into a GET as browsers do.
    if (method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  }

  CURLcode rc = curl_easy_perform(h);
  if (rc == CURLE_ABORTED_BY_CALLBACK) return Error{"request stopped"};
  if (exchange.bodyTooLarge || rc == CURLE_FILESIZE_EXCEEDED) {
    return Error{"response body larger than " + std::to_string(request.maxBodyBytes.value_or(0)) + " bytes"};
  }
  if (rc != CURLE_OK) {
    std::string message = errorBuffer[0] != '\0' ? std::string(errorBuffer) : std::string(curl_easy_strerror(rc));
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
    // libcurl words a refused or unreachable connection generically; the
    // system's own text names the cause.
    long osError = 0;
    if (curl_easy_getinfo(h, CURLINFO_OS_ERRNO, &osError) == CURLE_OK && osError != 0) {
      std::string cause = platform::errorText(static_cast<int>(osError), platform::ErrorCase::kAsWritten);
      std::string generic = std::string(": ") + curl_easy_strerror(rc);
      if (text::endsWith(message, generic)) message.resize(message.size() - generic.size());
      if (!text::contains(message, cause)) message += ": " + cause;
    }
    redactURL(message, request.url);
    char* effective = nullptr;
    if (curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective != nullptr)
      redactURL(message, effective);
    return Error{message};
  }
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  exchange.response.status = static_cast<int>(status);
  return std::move(exchange.response);
}

std::string queryEscape(std::string_view text) { return percentEncode(text, "", /*blankAsPlus=*/true); }

// In a path segment these sub-delimiters carry no meaning and stay.
std::string escapePathSegment(std::string_view text) { return percentEncode(text, "$&+:=@"); }

}  // namespace tovira::http
