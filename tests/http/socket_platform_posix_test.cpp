#include <sys/socket.h>

#include <gtest/gtest.h>

#include "http/socket_platform.h"

namespace tovira::http {
namespace {

// On Linux SO_REUSEADDR still refuses a second listener on the port, and a
// restarted server binds at once.
TEST(SocketPlatformTest, TheListenerReusesItsAddress) {
  const SocketOption option = listenerAddressOption();
  EXPECT_EQ(option.level, SOL_SOCKET);
  EXPECT_EQ(option.name, SO_REUSEADDR);
}

}  // namespace
}  // namespace tovira::http
