/*
 * Runs real programs to check how child processes are started, read, timed out and ended on Linux.
 * runProcess does the whole cycle and returns output and exit code, ChildProcess exposes its steps
 * with pipes and ownership, startDetached launches and forgets, and findOnPath does the lookup.
 * The tests change state of the whole process, such as PATH, the signal mask, the working folder
 * and the subreaper flag, and put it back afterwards. Results are mostly judged by captured
 * output, by exit codes of 128 plus the signal number, and by whether a pid still exists.
 */
#include "platform/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace tovira::platform {
namespace {

using std::chrono::steady_clock;
using ::testing::HasSubstr;
using ::testing::Not;

ProcessOptions capture(std::vector<std::string> argv) {
  return ProcessOptions{std::move(argv), Output::kCapture, Output::kCapture};
}

// A deadline that only guards against a hang; no test is meant to reach it.
steady_clock::time_point guard() { return steady_clock::now() + std::chrono::seconds(30); }

// Signal 0 only probes for the pid. A killed child that nobody has waited for still exists as a
// zombie, so true means reaped as well as dead. Failing with another error, such as EPERM, counts
// as still there.
bool processGone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// Swaps PATH for one scope and restores it on exit, also when an ASSERT leaves the test early. The
// optional keeps an unset PATH apart from an empty one.
class ScopedPath {
 public:
  explicit ScopedPath(const std::string& value) {
    if (const char* old = std::getenv("PATH")) saved_ = old;
    ::setenv("PATH", value.c_str(), 1);
  }
  ~ScopedPath() {
    if (saved_) {
      ::setenv("PATH", saved_->c_str(), 1);
    } else {
      ::unsetenv("PATH");
    }
  }

 private:
  std::optional<std::string> saved_;
};

// The mode is set with chmod after writing, so the umask has no say in it.
std::string writeScript(const testing::TempDir& dir, const std::string& name, const std::string& body,
                        mode_t mode = 0755) {
  const std::string path = dir.write(name, "#!/bin/sh\n" + body + "\n");
  ::chmod(path.c_str(), mode);
  return path;
}

TEST(RunProcessTest, RunsAProgramFoundOnPathWithItsArguments) {
  // No shell stands in between: the argument with a space stays whole and the asterisk is not
  // expanded.
  auto result = runProcess(capture({"echo", "um", "dois três", "*"}), guard());
  ASSERT_TRUE(result.ok()) << result.error().message;
  EXPECT_EQ(result->out, "um dois três *\n");
  EXPECT_EQ(result->err, "");
  EXPECT_EQ(result->exitCode, 0);
  EXPECT_FALSE(result->timedOut);
}

TEST(RunProcessTest, CapturesStdoutAndStderrSeparately) {
  auto result = runProcess(capture({"/bin/sh", "-c", "echo out; echo err >&2; echo out2"}), guard());
  ASSERT_TRUE(result.ok()) << result.error().message;
  EXPECT_EQ(result->out, "out\nout2\n");
  EXPECT_EQ(result->err, "err\n");
}

// A child ended by a signal reports 128 plus its number, so SIGTERM gives 143 and SIGKILL 137.
// `$$` is the shell's own pid, so the direct child is the one that dies.
TEST(RunProcessTest, ReportsExitCodesAndSignals) {
  struct Case {
    const char* script;
    int exitCode;
  };
  for (const Case& c : {Case{"exit 0", 0}, Case{"exit 3", 3}, Case{"exit 255", 255}, Case{"kill -TERM $$", 128 + 15},
                        Case{"kill -KILL $$", 128 + 9}}) {
    auto result = runProcess(capture({"/bin/sh", "-c", c.script}), guard());
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_EQ(result->exitCode, c.exitCode) << c.script;
  }
}

TEST(RunProcessTest, DiscardedStreamsAreNotCollected) {
  auto result = runProcess({{"/bin/sh", "-c", "echo out; echo err >&2"}, Output::kDiscard, Output::kCapture}, guard());
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result->out, "");
  EXPECT_EQ(result->err, "err\n");
}

// A bare name is searched on PATH and fails with this exact text; a name with a slash is taken as
// a path and appears in the error. An empty argument list is an error as well.
TEST(RunProcessTest, AMissingProgramIsAnError) {
  auto bare = runProcess(capture({"tovira-no-such-program"}));
  ASSERT_FALSE(bare.ok());
  EXPECT_EQ(bare.error().message, "exec: \"tovira-no-such-program\": executable file not found in $PATH");

  auto path = runProcess(capture({"/nonexistent/tovira-tool", "-version"}));
  ASSERT_FALSE(path.ok());
  EXPECT_THAT(path.error().message, HasSubstr("/nonexistent/tovira-tool"));

  auto empty = runProcess(capture({}));
  EXPECT_FALSE(empty.ok());
}

TEST(RunProcessTest, ANonExecutableFileIsAnError) {
  testing::TempDir dir;
  // The file exists and is named by its full path, so only the missing execute bit can make the
  // start fail.
  const std::string script = writeScript(dir, "not-executable", "echo ran", 0644);
  auto result = runProcess(capture({script}));
  ASSERT_FALSE(result.ok());
  EXPECT_THAT(result.error().message, HasSubstr(script));
}

TEST(RunProcessTest, TheDeadlineKillsTheWholeGroupAndReapsIt) {
  // The orphaned grandchild is handed to this process, so its end can be
  // awaited instead of guessed.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  const auto startedAt = steady_clock::now();
  // The shell reports its own pid and that of a background sleeper, then
  // waits; neither may survive the deadline.
  auto result =
      runProcess(capture({"/bin/sh", "-c", "sleep 60 & echo $$ $!; wait"}), startedAt + std::chrono::seconds(1));
  const auto elapsed = steady_clock::now() - startedAt;
  ASSERT_TRUE(result.ok()) << result.error().message;
  EXPECT_TRUE(result->timedOut);
  EXPECT_EQ(result->exitCode, 128 + SIGKILL);
  EXPECT_LT(elapsed, std::chrono::seconds(20));

  int shellPid = 0;
  int sleeperPid = 0;
  ASSERT_EQ(std::sscanf(result->out.c_str(), "%d %d", &shellPid, &sleeperPid), 2) << result->out;
  // Checks both the kill and the wait: an unreaped shell would still answer the probe.
  EXPECT_TRUE(processGone(shellPid)) << "the child was not reaped";
  int status = 0;
  // This works only because the sleeper was handed to this process when its parent died. Its
  // status shows that SIGKILL reached the group and not just the shell.
  ASSERT_EQ(::waitpid(sleeperPid, &status, 0), sleeperPid);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

// One MiB is well beyond the usual 64 KiB of a Linux pipe. If stdout were read to its end before
// stderr, the child would block on stderr, never print "done", and run into the deadline.
TEST(RunProcessTest, AChildFillingItsStderrPipeDoesNotBlock) {
  constexpr size_t kSize = 1 << 20;
  auto result = runProcess(capture({"/bin/sh", "-c", "head -c 1048576 /dev/zero >&2; echo done"}), guard());
  ASSERT_TRUE(result.ok()) << result.error().message;
  EXPECT_FALSE(result->timedOut);
  EXPECT_EQ(result->err.size(), kSize);
  EXPECT_EQ(result->out, "done\n");
}

// Waiting for end of stream would last as long as the sleeper. The child's exit has to end the
// collection instead, after what is already in the pipe has been read.
TEST(RunProcessTest, OutputOfAChildThatExitedIsCollectedEvenIfADescendantKeepsThePipe) {
  // The background sleeper inherits stdout and would hold it open for a minute.
  const auto startedAt = steady_clock::now();
  auto result =
      runProcess(capture({"/bin/sh", "-c", "sleep 60 & echo before-exit $!"}), startedAt + std::chrono::seconds(30));
  ASSERT_TRUE(result.ok());
  EXPECT_LT(steady_clock::now() - startedAt, std::chrono::seconds(20));
  EXPECT_FALSE(result->timedOut);
  EXPECT_EQ(result->exitCode, 0);
  // `%31s` leaves the last byte of the buffer for the terminator.
  char word[32] = {};
  int sleeperPid = 0;
  ASSERT_EQ(std::sscanf(result->out.c_str(), "%31s %d", word, &sleeperPid), 2) << result->out;
  EXPECT_STREQ(word, "before-exit");
  ::kill(sleeperPid, SIGKILL);
}

TEST(RunProcessTest, TheChildStartsWithNullInputAndNoServerDescriptor) {
  testing::TempDir dir;
  const std::string marker = dir.write("marker-file", "x");
  // Descriptors opened the careless way, without close-on-exec, one of them
  // far above the usual range.
  const int file = ::open(marker.c_str(), O_RDONLY);
  const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
  // F_DUPFD takes the lowest free number from 200 up and leaves close-on-exec off, so the copy
  // would pass through exec unless the start closes it. A cleanup that stopped at a low number
  // would miss it.
  const int high = ::fcntl(file, F_DUPFD, 200);
  ASSERT_GE(file, 0);
  ASSERT_GE(socket, 0);
  ASSERT_GE(high, 200);

  // /proc/self is resolved by `ls`, so the listing shows the descriptors of the child and not
  // those of the test.
  auto result = runProcess(capture({"ls", "-l", "/proc/self/fd/"}), guard());
  ::close(file);
  ::close(socket);
  ::close(high);
  ASSERT_TRUE(result.ok()) << result.error().message;
  EXPECT_THAT(result->out, Not(HasSubstr(marker)));
  EXPECT_THAT(result->out, Not(HasSubstr("socket:")));
  EXPECT_THAT(result->out, Not(HasSubstr(" 200 ->")));
  EXPECT_THAT(result->out, HasSubstr(" 0 -> /dev/null"));

  // The same seen from a shell: count the entries other than 0, 1, 2 and
  // the one `ls` itself opens to read the folder.
  auto count = runProcess(capture({"/bin/sh", "-c", "ls /proc/self/fd | wc -l"}), guard());
  ASSERT_TRUE(count.ok());
  // Four entries are 0, 1, 2 and the folder being read. The three opened above are closed by now,
  // so a higher count would point to other descriptors, such as ends of the capture pipes.
  EXPECT_EQ(std::atoi(count->out.c_str()), 4) << count->out;
}

// A signal mask survives fork and exec. Were it handed on, the shell's SIGTERM would stay pending
// and "survived" would be printed; the child must therefore start with these signals unblocked.
TEST(RunProcessTest, TheChildGetsTheDefaultShutdownSignalsEvenIfTheServerBlocksThem) {
  sigset_t blocked;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGTERM);
  sigaddset(&blocked, SIGINT);
  sigset_t previous;
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, &previous), 0);
  auto result = runProcess(capture({"/bin/sh", "-c", "kill -TERM $$; echo survived"}), guard());
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result->exitCode, 128 + SIGTERM);
  EXPECT_EQ(result->out, "");
}

TEST(ChildProcessTest, KillingAPipedChildEndsItsOutput) {
  auto started = ChildProcess::start({{"yes", "tovira"}, Output::kPipe, Output::kDiscard});
  ASSERT_TRUE(started.ok()) << started.error().message;
  ChildProcess child = std::move(started).value();
  ASSERT_GE(child.stdoutFd(), 0);
  // A stream that is not piped has no descriptor to offer.
  EXPECT_EQ(child.stderrFd(), -1);

  char buffer[4096];
  // `yes` writes forever, so this blocking read returns once the program is really running and the
  // kill hits it in mid-output.
  ASSERT_GT(::read(child.stdoutFd(), buffer, sizeof buffer), 0);
  child.kill();
  // What was already in the pipe is still read, then end of stream.
  ssize_t n;
  while ((n = ::read(child.stdoutFd(), buffer, sizeof buffer)) > 0) {
  }
  // Zero, not -1: the stream ends properly because the last write end closed with the child.
  EXPECT_EQ(n, 0);
  EXPECT_EQ(child.wait(), 128 + SIGKILL);
  // wait() closes the read end, so output has to be read before it is called.
  EXPECT_EQ(child.stdoutFd(), -1);
  // Killing or waiting again after the end is harmless.
  child.kill();
  // The status is remembered; a second wait returns 137 again instead of asking the system about a
  // pid that is already reaped.
  EXPECT_EQ(child.wait(), 128 + SIGKILL);
}

TEST(ChildProcessTest, WritesIntoAPipeOpenedBeforeItStarts) {
  auto pipe = OutputPipe::open();
  ASSERT_TRUE(pipe.ok()) << pipe.error().message;
  // The number is noted now because the pipe is moved into start() below; the child object must
  // then own this same descriptor.
  const int readEnd = pipe->read.get();
  // Numbers 0 to 2 belong to the standard streams, and a pipe end there would get in the way when
  // the child's streams are set up.
  EXPECT_GE(readEnd, 3);
  EXPECT_GE(pipe->write.get(), 3);
  // The mode asked for is overridden by the pipe given.
  auto started = ChildProcess::start({{"echo", "hello"}, Output::kDiscard, Output::kDiscard}, std::move(*pipe));
  ASSERT_TRUE(started.ok()) << started.error().message;
  EXPECT_EQ(started->stdoutFd(), readEnd);
  std::string out;
  char buffer[64];
  ssize_t n;
  // End of stream comes once the child exits: the server holds no write end.
  while ((n = ::read(started->stdoutFd(), buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
  EXPECT_EQ(n, 0);
  EXPECT_EQ(out, "hello\n");
  EXPECT_EQ(started->wait(), 0);
}

TEST(ChildProcessTest, WaitDoesNotHangOnAPipeNobodyReads) {
  // `yes` fills the pipe at once; wait() must not leave it blocked there.
  auto started = ChildProcess::start({{"yes"}, Output::kPipe, Output::kDiscard});
  ASSERT_TRUE(started.ok());
  // wait() closes the read end first, so the blocked write fails and SIGPIPE ends `yes`. This also
  // needs the child to have that signal at its default action.
  EXPECT_EQ(started->wait(), 128 + SIGPIPE);
}

TEST(ChildProcessTest, TheDestructorKillsAndReapsARunningChild) {
  pid_t pid = -1;
  {
    auto started = ChildProcess::start({{"sleep", "60"}});
    ASSERT_TRUE(started.ok());
    pid = started->pid();
    ASSERT_GT(pid, 0);
    EXPECT_FALSE(processGone(pid));
  }
  // Leaving the block ran the destructor; a kill without a wait would leave a zombie and fail
  // here.
  EXPECT_TRUE(processGone(pid));
}

TEST(ChildProcessTest, MovingHandsOverTheChild) {
  auto started = ChildProcess::start({{"sleep", "60"}, Output::kPipe, Output::kPipe});
  ASSERT_TRUE(started.ok());
  ChildProcess first = std::move(started).value();
  const pid_t pid = first.pid();
  ChildProcess second = std::move(first);
  // The moved-from object holds no pid or descriptor, so its destructor can't end the child that
  // `second` now owns.
  EXPECT_EQ(first.pid(), -1);
  EXPECT_EQ(first.stdoutFd(), -1);
  EXPECT_EQ(second.pid(), pid);
  EXPECT_GE(second.stdoutFd(), 0);

  // Assigning over a running child ends that child first.
  auto other = ChildProcess::start({{"sleep", "60"}});
  ASSERT_TRUE(other.ok());
  second = std::move(other).value();
  // The first sleeper would have lasted a minute, so its absence comes from the assignment, which
  // also has to reap it.
  EXPECT_TRUE(processGone(pid));
  second.kill();
  EXPECT_EQ(second.wait(), 128 + SIGKILL);
}

// What the server does as it exits: every child ends with it except one
// meant to outlive it (the browser it opened).
TEST(EndChildrenTest, KillsRunningChildrenAndSparesTheOnesThatOutliveTheServer) {
  auto tool = ChildProcess::start({{"sleep", "60"}, Output::kPipe, Output::kDiscard});
  ASSERT_TRUE(tool.ok());
  ProcessOptions browserOptions{{"sleep", "60"}};
  // Exempts the child from endChildren() only: its own kill(), used below, still ends it.
  browserOptions.outlivesServer = true;
  auto browser = ChildProcess::start(browserOptions);
  ASSERT_TRUE(browser.ok());
  // A child already reaped is no longer signalled, whatever now has its pid.
  auto finished = ChildProcess::start({{"true"}});
  ASSERT_TRUE(finished.ok());
  EXPECT_EQ(finished->wait(), 0);

  endChildren();
  // endChildren() leaves the object usable, and wait() still returns the status of the kill.
  EXPECT_EQ(tool->wait(), 128 + SIGKILL);
  EXPECT_FALSE(processGone(browser->pid()));
  browser->kill();
  EXPECT_EQ(browser->wait(), 128 + SIGKILL);
}

TEST(StartDetachedTest, StartsTheProgramWithItsArguments) {
  testing::TempDir dir;
  const std::string fifo = dir.file("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  writeScript(dir, "bin/report-args", "printf '%s|' \"$@\" > \"$TOVIRA_TEST_FIFO\"");
  ScopedPath path(dir.file("bin") + ":/usr/bin:/bin");
  ::setenv("TOVIRA_TEST_FIFO", fifo.c_str(), 1);

  // Opened before the program starts and without blocking: a blocking open would hang here, as no
  // writer exists yet.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  // The first argument holds characters a shell would act on, and the second a space; both must
  // arrive untouched.
  startDetached({"report-args", "http://127.0.0.1:8080/?a=1&b=2", "two words"});
  pollfd pfd{reader, POLLIN, 0};
  ASSERT_EQ(::poll(&pfd, 1, 20000), 1) << "the program never ran";
  std::string received;
  char buffer[256];
  ssize_t n;
  // On this FIFO, 0 means that the writer has closed it, while EAGAIN means it is still open with
  // nothing to read yet, so the loop polls again.
  while ((n = ::read(reader, buffer, sizeof buffer)) != 0) {
    if (n > 0) {
      received.append(buffer, static_cast<size_t>(n));
    } else if (errno == EAGAIN) {
      ::poll(&pfd, 1, 20000);
    } else {
      break;
    }
  }
  ::close(reader);
  ::unsetenv("TOVIRA_TEST_FIFO");
  // printf repeats its format for each argument, so the bars mark where one argument ends and the
  // next begins.
  EXPECT_EQ(received, "http://127.0.0.1:8080/?a=1&b=2|two words|");

  // A program that cannot be started is ignored.
  startDetached({"tovira-no-such-program"});
  // Neither a missing program nor an empty list may throw or crash, as there is no result to
  // report through.
  startDetached({});
}

TEST(FindOnPathTest, FindsExecutableRegularFilesOnly) {
  testing::TempDir dir;
  writeScript(dir, "a/tool", "true", 0644);  // not executable
  dir.mkdir("b/tool");                       // a folder
  ::chmod(dir.file("b/tool").c_str(), 0755);
  const std::string real = writeScript(dir, "c/tool", "true");
  writeScript(dir, "d/tool", "true");  // later on PATH: the first hit wins

  // Folder a holds a file without the execute bit and b a directory of that name, so the search
  // must pass both and stop at c. The slash after c must not be doubled, as the result is compared
  // with the plain path.
  ScopedPath path(dir.file("a") + ":" + dir.file("b") + ":" + dir.file("c") + "/:" + dir.file("d"));
  EXPECT_EQ(findOnPath("tool"), real);
  EXPECT_EQ(findOnPath("tovira-no-such-program"), "");
  EXPECT_EQ(findOnPath(""), "");
  // A name that contains a slash is not searched for on PATH.
  EXPECT_EQ(findOnPath(real), real);
}

TEST(FindOnPathTest, TheWorkingFolderNeverCounts) {
  testing::TempDir dir;
  writeScript(dir, "work/tovira-local-tool", "echo from-working-folder");
  testing::ScopedChdir chdir(dir.file("work"));
  // By POSIX custom an empty PATH entry means the working folder, whether it comes from a leading,
  // double or trailing colon. These, the dot forms and "../work", which leads back to the same
  // folder, must all be skipped.
  for (const char* value : {":/usr/bin:/bin", "/usr/bin::/bin", "/usr/bin:/bin:", ".:/usr/bin", "./:/bin", "../work"}) {
    ScopedPath path(value);
    EXPECT_EQ(findOnPath("tovira-local-tool"), "") << value;
    // runProcess has to follow the same rule as findOnPath, so the script is not started either.
    auto result = runProcess(capture({"tovira-local-tool"}));
    EXPECT_FALSE(result.ok()) << value;
  }
  // Naming it as a path is an explicit choice and works.
  auto explicitPath = runProcess(capture({"./tovira-local-tool"}), guard());
  ASSERT_TRUE(explicitPath.ok()) << explicitPath.error().message;
  EXPECT_EQ(explicitPath->out, "from-working-folder\n");
}

}  // namespace
}  // namespace tovira::platform
