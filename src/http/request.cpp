/*
 * Splits a raw query into decoded pairs, kept in order with duplicates, which the lookups scan
 * from the front.
 */
#include "http/request.h"

#include "http/url_escape.h"

namespace tovira::http {

// application/x-www-form-urlencoded: pairs split at "&", a pair holding ";" or
// a malformed escape is skipped, "+" is a blank.
Query::Query(std::string_view raw) {
  while (!raw.empty()) {
    std::size_t amp = raw.find('&');
    std::string_view pair = raw.substr(0, amp);
    // Without the npos test, npos + 1 would wrap to 0 and the last pair would repeat forever.
    raw = amp == std::string_view::npos ? std::string_view() : raw.substr(amp + 1);
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    std::size_t eq = pair.find('=');
    std::string key;
    std::string value;
    // Decoding after the split keeps an escaped "=" inside its key: "a%3Db=c" gives "a=b" and "c".
    if (!percentDecode(pair.substr(0, eq), key, true)) continue;
    if (eq != std::string_view::npos && !percentDecode(pair.substr(eq + 1), value, true)) continue;
    items_.emplace_back(std::move(key), std::move(value));
  }
}

// An empty result can also be an empty value; `has` tells the two apart.
std::string Query::get(std::string_view name) const {
  for (const auto& [key, value] : items_) {
    if (key == name) return value;
  }
  return {};
}

bool Query::has(std::string_view name) const {
  for (const auto& item : items_) {
    if (item.first == name) return true;
  }
  return false;
}

}  // namespace tovira::http
