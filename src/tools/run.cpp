#include "tools/run.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace tovira::tools {

namespace {

platform::ProcessOptions makeOptions(std::vector<std::string> argv, platform::Output stdoutMode,
                                     platform::Output stderrMode) {
  platform::ProcessOptions options;
  options.argv = std::move(argv);
  options.stdoutMode = stdoutMode;
  options.stderrMode = stderrMode;
  return options;
}

}  // namespace

Result<platform::ProcessResult> runTool(std::vector<std::string> argv, Clock::time_point deadline,
                                        platform::Output stdoutMode, platform::Output stderrMode) {
  if (argv.empty() || argv.front().empty()) return makeError("no tool to run");
  return platform::runProcess(makeOptions(std::move(argv), stdoutMode, stderrMode), deadline);
}

Result<platform::ProcessResult> runTool(std::vector<std::string> argv, std::chrono::milliseconds timeout,
                                        platform::Output stdoutMode, platform::Output stderrMode) {
  return runTool(std::move(argv), Clock::now() + timeout, stdoutMode, stderrMode);
}

Result<platform::ChildProcess> startTool(std::vector<std::string> argv, platform::Output stdoutMode,
                                         platform::Output stderrMode) {
  if (argv.empty() || argv.front().empty()) return makeError("no tool to run");
  return platform::ChildProcess::start(makeOptions(std::move(argv), stdoutMode, stderrMode));
}

int copyOutput(platform::ChildProcess& child, const std::function<bool(std::string_view)>& sink,
               const std::function<bool()>& cancelled, std::size_t bufferSize) {
  const int fd = child.stdoutFd();
  std::string buffer(bufferSize == 0 ? 1 : bufferSize, '\0');
  while (fd >= 0) {
    if (cancelled && cancelled()) {
      child.kill();
      break;
    }
    pollfd pfd{fd, POLLIN, 0};
    int ready = ::poll(&pfd, 1, static_cast<int>(kCancelCheckInterval.count()));
    if (ready < 0) {
      if (errno == EINTR) continue;
      child.kill();  // nobody would drain the pipe, and a full pipe blocks the tool forever
      break;
    }
    if (ready == 0) continue;
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      child.kill();
      break;
    }
    if (n == 0) break;  // the tool closed its output
    if (!sink(std::string_view(buffer.data(), static_cast<std::size_t>(n)))) {
      child.kill();
      break;
    }
  }
  return child.wait();
}

}  // namespace tovira::tools
