#pragma once

#include "http/request.h"

namespace tovira::http {

// The connection a request came on, which only http/ itself may touch: the
// server attaches it, and the copy to the client watches it for a hang-up.
// Handlers go through closed() and copyToClient instead.
class ConnectionAccess {
 public:
  static int socket(const Request& r) { return r.connectionFd_; }
  static void attach(Request& r, int socket) { r.connectionFd_ = socket; }
};

}  // namespace tovira::http
