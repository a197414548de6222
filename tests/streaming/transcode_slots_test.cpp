/*
 * Checks how running transcodes are rationed, overall and for each client. Acquire returns a lease
 * or nothing, and a client already at its share gets a new lease at the cost of its oldest, which
 * is told to stop through its token. A lease gives its place back when destroyed, unless the place
 * has already passed to a newer one.
 */
#include "streaming/transcode_slots.h"

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace tovira::streaming {
namespace {

using Lease = TranscodeSlots::Lease;

TEST(ClientAddress, ThePeerWithoutItsPort) {
  EXPECT_EQ(clientAddress("10.232.0.2:50000"), "10.232.0.2");
  EXPECT_EQ(clientAddress("[::1]:8080"), "::1");
  // The zone after % stays part of the address. An IPv4 address mapped into IPv6 is reduced to its
  // IPv4 form, so a client is counted under one name either way.
  EXPECT_EQ(clientAddress("[fe80::1%eth0]:8080"), "fe80::1%eth0");
  EXPECT_EQ(clientAddress("[::ffff:192.168.0.7]:1234"), "192.168.0.7");
  EXPECT_EQ(clientAddress("10.232.0.2"), "10.232.0.2");
  EXPECT_EQ(clientAddress(""), "");
}

TEST(TranscodeLimits, TwoPerCoreTwoPerClientAndTwoMinutesWithoutAByte) {
  const TranscodeLimits limits;
  // hardware_concurrency may return 0 when the number is unknown; the floor of one core keeps the
  // limit at 2 or more.
  EXPECT_EQ(limits.overall, 2 * std::max(1u, std::thread::hardware_concurrency()));
  EXPECT_EQ(limits.perClient, 2u);
  EXPECT_EQ(limits.stallTimeout, std::chrono::seconds(120));
}

TEST(TranscodeSlots, ANewTranscodeOfAClientThatHoldsItsShareEndsItsOldest) {
  TranscodeSlots slots({.overall = 10, .perClient = 2});
  std::optional<Lease> first = slots.Acquire("a");
  std::optional<Lease> second = slots.Acquire("a");
  ASSERT_TRUE(first && second);
  EXPECT_FALSE(first->stopToken().stop_requested());

  std::optional<Lease> third = slots.Acquire("a");
  ASSERT_TRUE(third);
  EXPECT_TRUE(first->stopToken().stop_requested());
  EXPECT_FALSE(second->stopToken().stop_requested());
  // Three leases are held at this point but only two count: the place moves when the stop is
  // requested, not when the old lease goes.
  EXPECT_EQ(slots.runningFor("a"), 2u);
  // The ended one gives nothing back twice when it finally goes.
  first.reset();
  EXPECT_EQ(slots.running(), 2u);

  std::optional<Lease> fourth = slots.Acquire("a");
  EXPECT_TRUE(second->stopToken().stop_requested());
  EXPECT_FALSE(third->stopToken().stop_requested());
  EXPECT_EQ(slots.running(), 2u);
}

TEST(TranscodeSlots, PastTheOverallLimitOnlyClientsHoldingATranscodeGetOne) {
  TranscodeSlots slots({.overall = 3, .perClient = 2});
  std::optional<Lease> a1 = slots.Acquire("a");
  std::optional<Lease> a2 = slots.Acquire("a");
  std::optional<Lease> b1 = slots.Acquire("b");
  ASSERT_TRUE(a1 && a2 && b1);

  // "c" holds none: turned away. "b" holds one: it replaces it.
  EXPECT_FALSE(slots.Acquire("c"));
  // All three places are taken, yet "b" succeeds because its own older transcode makes way and the
  // total does not grow.
  std::optional<Lease> b2 = slots.Acquire("b");
  ASSERT_TRUE(b2);
  EXPECT_TRUE(b1->stopToken().stop_requested());
  EXPECT_EQ(slots.running(), 3u);

  // A transcode that ends makes room.
  a1.reset();
  std::optional<Lease> c1 = slots.Acquire("c");
  EXPECT_TRUE(c1);
  EXPECT_EQ(slots.running(), 3u);
}

TEST(TranscodeSlots, ALeaseGivesItsPlaceBackWhenItGoes) {
  TranscodeSlots slots({.overall = 1, .perClient = 1});
  {
    std::optional<Lease> held = slots.Acquire("a");
    ASSERT_TRUE(held);
    // The lease left in `held` is also destroyed at the end of the block, and it must not give the
    // place back a second time.
    std::optional<Lease> moved(std::move(held));
    EXPECT_EQ(slots.running(), 1u);
    EXPECT_FALSE(slots.Acquire("b"));
  }
  EXPECT_EQ(slots.running(), 0u);
  EXPECT_TRUE(slots.Acquire("b"));
  // No share at all means no transcode.
  TranscodeSlots none({.overall = 4, .perClient = 0});
  EXPECT_FALSE(none.Acquire("a"));
}

}  // namespace
}  // namespace tovira::streaming
