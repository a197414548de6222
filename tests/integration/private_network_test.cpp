// Every test of this folder runs the real executable, which searches for
// renderers on every interface at start-up. The whole test program therefore
// moves into a network namespace of its own before the first test.
#include "support/private_network.h"

#include <string>

#include <gtest/gtest.h>

namespace tovira {
namespace {

class PrivateNetwork : public ::testing::Environment {
 public:
  void SetUp() override {
    std::string error;
    if (!testing::enterPrivateNetwork(error)) GTEST_FAIL() << error;
  }
};

const auto* const kPrivateNetwork = ::testing::AddGlobalTestEnvironment(new PrivateNetwork);

TEST(PrivateNetworkTest, OnlyLoopbackIsReachable) {
  // The server's LAN address falls back to loopback when nothing else exists.
  EXPECT_EQ(::system("ip -o link show | grep -qv ' lo:'"), 256) << "an interface besides lo is visible";
}

}  // namespace
}  // namespace tovira
