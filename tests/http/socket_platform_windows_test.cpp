#include <sys/socket.h>

#include <gtest/gtest.h>

#include "http/socket_platform.h"

namespace tovira::http {
namespace {

// SO_REUSEADDR on Windows lets a second instance bind the same port, so the
// hand-over to the running one would never happen.
TEST(SocketPlatformTest, TheListenerTakesItsAddressExclusively) {
  const SocketOption option = listenerAddressOption();
  EXPECT_EQ(option.level, SOL_SOCKET);
  EXPECT_EQ(option.name, SO_EXCLUSIVEADDRUSE);
  EXPECT_NE(option.name, SO_REUSEADDR);
}

}  // namespace
}  // namespace tovira::http
