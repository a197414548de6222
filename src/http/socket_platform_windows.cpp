#include "http/socket_platform.h"

#include <sys/socket.h>

namespace tovira::http {

SocketOption listenerAddressOption() { return {SOL_SOCKET, SO_EXCLUSIVEADDRUSE}; }

struct SigpipeGuard::State {};

SigpipeGuard::SigpipeGuard() = default;
SigpipeGuard::~SigpipeGuard() = default;

}  // namespace tovira::http
