/*
 * Turns an argument list and output modes into process options and passes them to the platform
 * layer, either to run to the end or to get a running child back. An empty list or an empty
 * argv[0] is refused before anything starts.
 */
#include "tools/run.h"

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
  // The order matters: front() on an empty vector is undefined.
  if (argv.empty() || argv.front().empty()) return makeError("no tool to run");
  return platform::runProcess(makeOptions(std::move(argv), stdoutMode, stderrMode), deadline);
}

Result<platform::ProcessResult> runTool(std::vector<std::string> argv, std::chrono::milliseconds timeout,
                                        platform::Output stdoutMode, platform::Output stderrMode) {
  // Counted from this call on the steady clock, so setting the system time neither shortens nor
  // lengthens the wait.
  return runTool(std::move(argv), Clock::now() + timeout, stdoutMode, stderrMode);
}

Result<platform::ChildProcess> startTool(std::vector<std::string> argv, platform::Output stdoutMode,
                                         platform::Output stderrMode) {
  if (argv.empty() || argv.front().empty()) return makeError("no tool to run");
  return platform::ChildProcess::start(makeOptions(std::move(argv), stdoutMode, stderrMode));
}

Result<platform::ChildProcess> startTool(std::vector<std::string> argv, platform::OutputPipe stdoutPipe,
                                         platform::Output stderrMode) {
  if (argv.empty() || argv.front().empty()) return makeError("no tool to run");
  // Passing a pipe already chooses the mode, hence the fixed kPipe; the pipe is handed on with the
  // call.
  return platform::ChildProcess::start(makeOptions(std::move(argv), platform::Output::kPipe, stderrMode),
                                       std::move(stdoutPipe));
}

}  // namespace tovira::tools
