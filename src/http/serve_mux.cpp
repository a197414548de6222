/*
 * Cleans the request path, compares it with the registered patterns, and then redirects, calls the
 * best matching handler or answers 404. Redirects are decided before the handler lookup, so a
 * handler called from here sees a path that is already clean. Both passes scan the one list that
 * `handle` fills.
 */
#include "http/serve_mux.h"

#include <utility>

#include "http/reply.h"
#include "http/url_escape.h"

namespace tovira::http {
namespace {

// The permanent redirect as browsers expect it: Location, and for GET a tiny
// HTML body with the link (HEAD and other methods get none).
void redirect(ResponseWriter& w, const Request& r, const std::string& location) {
  Headers& h = w.header();
  // A type already set by the caller is left alone and also suppresses the link body.
  bool hadType = h.has("Content-Type");
  h.set("Location", location);
  if (!hadType && (r.method == "GET" || r.method == "HEAD")) h.set("Content-Type", "text/html; charset=utf-8");
  w.writeHeader(301);
  if (!hadType && r.method == "GET") w.write("<a href=\"" + htmlEscape(location) + "\">Moved Permanently</a>.\n\n");
}

std::string withQuery(const std::string& path, const Request& r) {
  // The path is decoded and must be escaped again; the query is still as sent and would be escaped
  // twice.
  std::string out = escapeURLPath(path);
  if (!r.rawQuery.empty()) out += "?" + r.rawQuery;
  return out;
}

}  // namespace

std::string cleanURLPath(const std::string& path) {
  if (path.empty()) return "/";
  std::string p = path[0] == '/' ? path : "/" + path;
  // These views point into `p`, which must stay unchanged until `out` is built.
  std::vector<std::string_view> parts;
  std::string_view rest(p);
  while (!rest.empty()) {
    std::size_t slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string out;
  for (std::string_view part : parts) {
    out.push_back('/');
    out.append(part);
  }
  if (out.empty()) return "/";
  // Judged by the input's last character: "/a/b/../" gives "/a/", but "/a/b/.." gives "/a".
  if (p.back() == '/') out.push_back('/');
  return out;
}

void ServeMux::handle(std::string pattern, Handler handler) {
  // Registering a pattern again replaces its handler in place, so no pattern is listed twice.
  for (Entry& e : entries_) {
    if (e.pattern == pattern) {
      e.handler = std::move(handler);
      return;
    }
  }
  entries_.push_back(Entry{std::move(pattern), std::move(handler)});
}

const ServeMux::Entry* ServeMux::match(const std::string& path) const {
  const Entry* best = nullptr;
  for (const Entry& e : entries_) {
    const std::string& p = e.pattern;
    bool hit = p == path || (!p.empty() && p.back() == '/' && path.compare(0, p.size(), p) == 0);
    // For "/a/b", the pattern "/a/" (3 characters) beats "/" (1), whichever was registered first.
    if (hit && (best == nullptr || p.size() > best->pattern.size())) best = &e;
  }
  return best;
}

void ServeMux::serve(ResponseWriter& w, Request& r) const {
  std::string path = cleanURLPath(r.path);

  // "/tree" when only "/tree/" is registered.
  bool exact = false;
  bool subtree = false;
  for (const Entry& e : entries_) {
    if (e.pattern == path) exact = true;
    if (e.pattern.size() == path.size() + 1 && e.pattern.back() == '/' && e.pattern.compare(0, path.size(), path) == 0)
      subtree = true;
  }
  // Tested before the plain cleaning redirect, so "/x/../tree" reaches "/tree/" in one step; a
  // registered "/tree" prevents the added slash.
  if (!exact && subtree) {
    redirect(w, r, withQuery(path + "/", r));
    return;
  }
  if (path != r.path) {
    redirect(w, r, withQuery(path, r));
    return;
  }

  const Entry* e = match(path);
  if (e == nullptr || !e->handler) {
    writeError(w, "404 page not found", 404);
    return;
  }
  e->handler(w, r);
}

}  // namespace tovira::http
