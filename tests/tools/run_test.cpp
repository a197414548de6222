#include "tools/run.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "tools/locate.h"

namespace tovira::tools {
namespace {

using namespace std::chrono_literals;
using platform::Output;

// True when `pid` is gone for good: not running and not left as a zombie.
bool processGone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// This test process has no child left, running or unreaped.
bool noChildLeft() {
  errno = 0;
  return ::waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

pid_t readPid(const std::string& file) {
  const std::string text = testing::readFile(file);
  return text.empty() ? -1 : static_cast<pid_t>(std::stol(text));
}

TEST(RunToolTest, CapturesStandardOutputOfARealTool) {
  const std::string ffprobe = lookProbeBinary();
  ASSERT_NE(ffprobe, "");
  auto run = runTool({ffprobe, "-version"}, 10s);
  ASSERT_TRUE(run.ok()) << run.error().message;
  EXPECT_EQ(run->exitCode, 0);
  EXPECT_FALSE(run->timedOut);
  EXPECT_EQ(run->out.rfind("ffprobe version", 0), 0u) << run->out;
  EXPECT_TRUE(noChildLeft());
}

TEST(RunToolTest, NonZeroExitAndCapturedErrorAreReportedNotFailed) {
  const std::string ffprobe = lookProbeBinary();
  ASSERT_NE(ffprobe, "");
  testing::TempDir dir;
  const std::string bogus = dir.write("not-media.mkv", "hello\n");
  auto run = runTool({ffprobe, "-v", "error", bogus}, 10s, Output::kCapture, Output::kCapture);
  ASSERT_TRUE(run.ok()) << run.error().message;
  EXPECT_NE(run->exitCode, 0);
  EXPECT_NE(run->err.find("Invalid data"), std::string::npos) << run->err;
}

TEST(RunToolTest, AToolThatCannotStartIsAnErrorValue) {
  testing::TempDir dir;
  for (const std::vector<std::string>& argv :
       {std::vector<std::string>{dir.file("ffprobe")}, std::vector<std::string>{"tovira-no-such-tool", "-version"},
        std::vector<std::string>{""}, std::vector<std::string>{}}) {
    auto run = runTool(argv, 5s);
    EXPECT_FALSE(run.ok());
    auto started = startTool(argv);
    EXPECT_FALSE(started.ok());
  }
  EXPECT_TRUE(noChildLeft());
}

TEST(RunToolTest, TheDeadlineKillsAHungChildAndItsGroupAndReapsThem) {
  testing::TempDir dir;
  const std::string childPid = dir.file("child.pid");
  const std::string grandchildPid = dir.file("grandchild.pid");
  // A tool that hangs and has started a helper of its own, as FFmpeg's
  // filters sometimes do.
  const std::string script = "sleep 60 & echo $! > '" + grandchildPid + "'; echo $$ > '" + childPid + "'; wait";
  const auto before = Clock::now();
  auto run = runTool({"/bin/sh", "-c", script}, 300ms);
  const auto took = Clock::now() - before;
  ASSERT_TRUE(run.ok()) << run.error().message;
  EXPECT_TRUE(run->timedOut);
  EXPECT_EQ(run->exitCode, 128 + SIGKILL);
  EXPECT_LT(took, 10s);
  const pid_t child = readPid(childPid);
  ASSERT_GT(child, 0);
  EXPECT_TRUE(processGone(child));
  EXPECT_TRUE(noChildLeft());
  // The helper was reparented away from us; it must have been killed with the group.
  const pid_t grandchild = readPid(grandchildPid);
  ASSERT_GT(grandchild, 0);
  for (int i = 0; i < 100 && !processGone(grandchild); ++i) {
    std::string state = testing::readFile("/proc/" + std::to_string(grandchild) + "/stat");
    // A zombie waiting for its new parent to reap it is dead already.
    if (state.find(") Z ") != std::string::npos) break;
    ::usleep(20000);
  }
  const std::string state = testing::readFile("/proc/" + std::to_string(grandchild) + "/stat");
  EXPECT_TRUE(state.empty() || state.find(") Z ") != std::string::npos) << state;
}

TEST(StartToolTest, DroppingTheChildKillsAndReapsIt) {
  pid_t pid = -1;
  {
    auto child = startTool({"/bin/sleep", "60"});
    ASSERT_TRUE(child.ok()) << child.error().message;
    pid = child->pid();
  }
  EXPECT_TRUE(processGone(pid));
  EXPECT_TRUE(noChildLeft());
}

}  // namespace
}  // namespace tovira::tools
