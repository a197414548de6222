#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "core/result.h"
#include "platform/child_process.h"

namespace tovira::tools {

using Clock = std::chrono::steady_clock;

// Runs FFmpeg or FFprobe to its end, or kills it at `deadline`. argv[0] is the
// tool's path as found by lookBinary (or a bare name). Standard input is
// closed; the streams marked kCapture come back in the result. Fails only when
// the tool cannot be started; a non-zero exit or a deadline kill is reported
// in the result (exitCode, timedOut), and the child is always reaped.
Result<platform::ProcessResult> runTool(std::vector<std::string> argv, Clock::time_point deadline,
                                        platform::Output stdoutMode = platform::Output::kCapture,
                                        platform::Output stderrMode = platform::Output::kDiscard);
Result<platform::ProcessResult> runTool(std::vector<std::string> argv, std::chrono::milliseconds timeout,
                                        platform::Output stdoutMode = platform::Output::kCapture,
                                        platform::Output stderrMode = platform::Output::kDiscard);

// Starts a tool whose output the caller reads as it comes (transcoding,
// subtitle extraction). The returned child kills and reaps itself when it
// goes out of scope.
Result<platform::ChildProcess> startTool(std::vector<std::string> argv,
                                         platform::Output stdoutMode = platform::Output::kPipe,
                                         platform::Output stderrMode = platform::Output::kDiscard);
// The same with the tool's standard output going into `stdoutPipe`, which the
// caller opened first.
Result<platform::ChildProcess> startTool(std::vector<std::string> argv, platform::OutputPipe stdoutPipe,
                                         platform::Output stderrMode = platform::Output::kDiscard);

}  // namespace tovira::tools
