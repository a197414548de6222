/*
 * Gives the calling thread a fresh network namespace with unshare, then switches on its loopback
 * interface, which starts out down.
 */
#include "support/private_network.h"

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

namespace tovira::testing {

bool enterPrivateNetwork(std::string& error) {
  if (::unshare(CLONE_NEWNET) != 0) {
    error = std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno) +
            " (these tests run the real server, which sends SSDP multicast; run them as root so it stays in a "
            "private network namespace)";
    return false;
  }
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = std::string("socket: ") + std::strerror(errno);
    return false;
  }
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  bool ok = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  if (ok) {
    // SIOCSIFFLAGS sets the flags as a whole, so the current ones are read first and IFF_UP is
    // added to them.
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    ok = ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  }
  if (!ok) error = std::string("bringing up lo: ") + std::strerror(errno);
  ::close(fd);
  return ok;
}

}  // namespace tovira::testing
