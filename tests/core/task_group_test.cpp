/*
 * Runs short and hour-long tasks in a TaskGroup and checks how they end when the group is stopped
 * or destroyed. The tasks report through atomics, which the test thread polls. Hour-long sleeps
 * stand for work that ends in reasonable time only if the stop token reaches it.
 */
#include "core/task_group.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

namespace tovira {
namespace {

using namespace std::chrono_literals;

TEST(TaskGroupTest, DestructionStopsWaitingTasksAndJoinsThem) {
  std::atomic<int> interrupted{0};
  std::atomic<int> running{0};
  const auto start = std::chrono::steady_clock::now();
  {
    TaskGroup group;
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(group.start([&](const std::stop_token& stop) {
        // The test waits for three of these before it leaves the scope, so destruction meets tasks
        // that have begun.
        ++running;
        // sleepFor returns false when a stop cut the wait short.
        if (!sleepFor(stop, 1h)) ++interrupted;
      }));
    }
    while (running < 3) std::this_thread::sleep_for(1ms);
  }
  // Joined: every task has finished by the time the group is gone.
  EXPECT_EQ(interrupted, 3);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1h);
}

TEST(TaskGroupTest, AStoppedGroupStartsNothing) {
  TaskGroup group;
  std::atomic<bool> stopped{false};
  ASSERT_TRUE(group.start([&](const std::stop_token& stop) { stopped = !sleepFor(stop, 1h); }));
  group.requestStop();
  bool ran = false;
  // A refused start returns false and must not run the callable either.
  EXPECT_FALSE(group.start([&](const std::stop_token&) { ran = true; }));
  while (!stopped) std::this_thread::sleep_for(1ms);
  EXPECT_FALSE(ran);
}

TEST(TaskGroupTest, FinishedTasksLeaveRoomForNewOnes) {
  TaskGroup group;
  std::atomic<int> done{0};
  for (int i = 0; i < 200; ++i) {
    ASSERT_TRUE(group.start([&](const std::stop_token&) { ++done; }));
  }
  while (done < 200) std::this_thread::sleep_for(1ms);
}

TEST(SleepTest, WaitsTheWholeTimeUnlessStopped) {
  // A default token has no stop source behind it, so this wait runs its full time.
  EXPECT_TRUE(sleepFor({}, 5ms));
  std::stop_source source;
  source.request_stop();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(sleepFor(source.get_token(), 1h));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1h);
}

}  // namespace
}  // namespace tovira
