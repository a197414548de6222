#pragma once

// The host libcurl would connect to for a URL: the client that fetches
// descriptions and sends SOAP requests is libcurl, so a URL that the checks
// let through must name the same host for libcurl as for them.

#include <curl/curl.h>

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

#include <cstdlib>
#include <optional>
#include <string>

namespace tovira::fuzz {

// Lower-cased, brackets of an IPv6 literal removed; nothing when libcurl
// does not take the URL at all (then it sends nothing anywhere).
inline std::optional<std::string> curlHost(const std::string& url) {
  CURLU* handle = curl_url();
  if (handle == nullptr) return std::nullopt;
  std::optional<std::string> host;
  if (curl_url_set(handle, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char* part = nullptr;
    if (curl_url_get(handle, CURLUPART_HOST, &part, 0) == CURLUE_OK && part != nullptr) {
      std::string h(part);
      if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
      for (char& c : h) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      }
      host = std::move(h);
    }
    curl_free(part);
  }
  curl_url_cleanup(handle);
  return host;
}

}  // namespace tovira::fuzz
