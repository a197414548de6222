#pragma once

#include <string>
#include <vector>

#include "http/handler.h"

namespace tovira::http {

// The request multiplexer. A pattern without a trailing slash matches that
// path only; one with a trailing slash matches every path below it; the
// longest match wins. A path that only lacks a subtree pattern's slash is
// redirected (301) to it, query kept; a path with "." or ".." segments or
// repeated slashes is redirected (301) to its cleaned form.
class ServeMux {
 public:
  void handle(std::string pattern, Handler handler);
  void serve(ResponseWriter& w, Request& r) const;

 private:
  struct Entry {
    std::string pattern;
    Handler handler;
  };
  const Entry* match(const std::string& path) const;

  std::vector<Entry> entries_;
};

// Lexical cleaning of a URL path the way the multiplexer redirects: a rooted
// path, "." and ".." resolved, repeated slashes collapsed, a trailing slash
// kept when the path had one.
std::string cleanURLPath(const std::string& path);

}  // namespace tovira::http
