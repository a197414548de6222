#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/headers.h"

namespace tovira::http {

// Parsed query component: "a=1&b=x+y" -> {("a","1"), ("b","x y")}.
class Query {
 public:
  Query() = default;
  explicit Query(std::string_view raw);
  // The first value of `name`, "" when absent.
  std::string get(std::string_view name) const;
  bool has(std::string_view name) const;
  const std::vector<std::pair<std::string, std::string>>& items() const { return items_; }

 private:
  std::vector<std::pair<std::string, std::string>> items_;
};

class ConnectionAccess;

// One request as a handler sees it. The body has been read whole (bounded).
struct Request {
  std::string method;
  std::string target;    // the request-target as sent
  std::string path;      // percent-decoded path of the target
  std::string rawPath;   // the path as sent, not decoded
  std::string rawQuery;  // after "?", not decoded
  Query query;
  Headers headers;
  std::string body;
  std::string remoteAddr;  // "ip:port" of the peer
  int versionMinor = 1;    // HTTP/1.x

  // True once the client has gone away (hang-up or reset on the connection).
  // Requests built in tests report false. To wait for the client to leave
  // while copying a descriptor's output, see copyToClient.
  std::function<bool()> closed = [] { return false; };

  std::string host() const { return headers.get("Host"); }

 private:
  friend class ConnectionAccess;
  // The connection's socket; -1 for requests built in tests.
  int connectionFd_ = -1;
};

}  // namespace tovira::http
