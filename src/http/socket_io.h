#pragma once

#include <string_view>

namespace tovira::http {

// Sends every byte on a blocking socket, retrying after interruptions and
// never raising SIGPIPE. False once the peer is gone or the socket failed.
bool sendAll(int fd, std::string_view bytes);

}  // namespace tovira::http
