#pragma once

// What the socket layer does differently per platform.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

namespace tovira::http {

// The option set on a listening socket before its bind, with the value 1:
// SO_REUSEADDR on Linux (a restarted server binds at once, while a second
// instance is still refused); SO_EXCLUSIVEADDRUSE on Windows, where
// SO_REUSEADDR would let a second instance bind the same port and the
// hand-over to the running one would never happen.
struct SocketOption {
  int level;
  int name;
};
SocketOption listenerAddressOption();

// Bytes of the connection that the client's side has acknowledged (what the
// client has taken); nothing where the socket cannot tell (Windows).
std::optional<std::uint64_t> bytesTaken(int socket);

// How many descriptors the process may hold open; nothing when there is no
// limit to keep under (Windows, where the server's descriptors are its own).
std::optional<std::size_t> descriptorLimit();

// Holds back SIGPIPE in the calling thread while a call that cannot say
// MSG_NOSIGNAL (sendfile) writes to a socket, and takes away a SIGPIPE that
// the call raised. Nothing on Windows, which has no SIGPIPE.
class SigpipeGuard {
 public:
  SigpipeGuard();
  ~SigpipeGuard();
  SigpipeGuard(const SigpipeGuard&) = delete;
  SigpipeGuard& operator=(const SigpipeGuard&) = delete;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tovira::http
