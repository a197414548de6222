#include "platform/signals.h"

#include <unistd.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace tovira::platform {
namespace {

// Each case runs in a fresh copy of this program: signals sent to the whole
// process must not meet threads that other tests left behind.
class ShutdownSignalsTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// Starts the watcher, lets `send` raise signals, and exits reporting the
// name the callback saw.
[[noreturn]] void watchAndReport(void (*sendBefore)(), void (*sendAfter)()) {
  blockShutdownSignals();
  sendBefore();
  std::promise<std::string> seen;
  std::future<std::string> name = seen.get_future();
  watchShutdownSignals([&seen](const std::string& signal) { seen.set_value(signal); });
  sendAfter();
  if (name.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    std::fprintf(stderr, "no callback\n");
    std::_Exit(2);
  }
  std::fprintf(stderr, "callback:%s\n", name.get().c_str());
  // Later signals are swallowed: the process is not ended by them.
  ::kill(::getpid(), SIGTERM);
  ::kill(::getpid(), SIGINT);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::fprintf(stderr, "still alive\n");
  std::fflush(stderr);
  std::_Exit(0);
}

TEST_F(ShutdownSignalsTest, TerminationIsReportedAsTerminated) {
  EXPECT_EXIT(watchAndReport([] {}, [] { ::kill(::getpid(), SIGTERM); }), ::testing::ExitedWithCode(0),
              "callback:terminated");
}

TEST_F(ShutdownSignalsTest, AnInterruptSentBeforeTheWatcherStartsIsNotLost) {
  EXPECT_EXIT(watchAndReport([] { ::kill(::getpid(), SIGINT); }, [] {}), ::testing::ExitedWithCode(0),
              "callback:interrupt");
}

TEST_F(ShutdownSignalsTest, TheCallbackRunsOnceAndLaterSignalsStayHarmless) {
  EXPECT_EXIT(watchAndReport(
                  [] {
                    ::kill(::getpid(), SIGINT);
                    ::kill(::getpid(), SIGTERM);
                  },
                  [] {}),
              ::testing::ExitedWithCode(0), "callback:(interrupt|terminated)\nstill alive");
}

// A thread started before the subscription, with the signals unblocked, may
// be the one the kernel picks; the signal must still end up in the callback.
[[noreturn]] void watchWithAnUnmaskedThread() {
  std::promise<void> started;
  std::thread bystander([&started] {
    started.set_value();
    for (;;) ::pause();
  });
  bystander.detach();
  started.get_future().wait();
  std::promise<std::string> seen;
  std::future<std::string> name = seen.get_future();
  watchShutdownSignals([&seen](const std::string& signal) { seen.set_value(signal); });
  for (int i = 0; i < 20; ++i) ::kill(::getpid(), SIGTERM);
  if (name.wait_for(std::chrono::seconds(20)) != std::future_status::ready) std::_Exit(2);
  std::fprintf(stderr, "callback:%s\n", name.get().c_str());
  std::fflush(stderr);
  std::_Exit(0);
}

TEST_F(ShutdownSignalsTest, ASignalLandingOnAnotherThreadStillReachesTheCallback) {
  EXPECT_EXIT(watchWithAnUnmaskedThread(), ::testing::ExitedWithCode(0), "callback:terminated");
}

}  // namespace
}  // namespace tovira::platform
