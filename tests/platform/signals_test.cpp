#include "platform/signals.h"

#include <unistd.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <future>
#include <string>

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
  // A second signal stays pending: the watcher answers once and the
  // process is not ended by it.
  sigset_t pending;
  sigpending(&pending);
  std::fprintf(stderr, "still pending:%d\n", sigismember(&pending, SIGTERM));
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
              ::testing::ExitedWithCode(0), "callback:interrupt\nstill pending:1");
}

}  // namespace
}  // namespace tovira::platform
