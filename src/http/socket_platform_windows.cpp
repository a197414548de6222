/*
 * Answers the socket layer's platform questions on Windows with fixed values.
 */
#include "http/socket_platform.h"

#include <sys/socket.h>

namespace tovira::http {

SocketOption listenerAddressOption() { return {SOL_SOCKET, SO_EXCLUSIVEADDRUSE}; }

std::optional<std::uint64_t> bytesTaken(int) { return std::nullopt; }

std::optional<std::size_t> descriptorLimit() { return std::nullopt; }

// Empty, yet defined, since unique_ptr's destructor needs a complete type.
struct SigpipeGuard::State {};

SigpipeGuard::SigpipeGuard() = default;
SigpipeGuard::~SigpipeGuard() = default;

}  // namespace tovira::http
