#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace tovira::testing {

// One call of a wrapped tool as the wrapper logged it.
struct ToolCall {
  double start = 0;
  double end = 0;  // 0 when it never ended normally
  std::vector<std::string> args;

  // The value after "-ss", or "none" without one.
  std::string seek() const;
};

// A shell script named after a tool (ffmpeg, ffprobe) that logs each call
// with its start and end (date +%s.%N) and runs the real tool in between.
class ToolWrapper {
 public:
  // `gate`: when set, each call waits until that file exists before it runs
  // the tool, so a test can hold calls in flight. `real`: the tool run, by
  // default the one found on PATH now.
  explicit ToolWrapper(const std::string& tool, const std::string& gate = "", std::string real = "");

  // The script's full path, and the folder holding it (to put on PATH).
  const std::string& path() const { return path_; }
  std::string binDir() const { return dir_.file("bin"); }

  // The calls in the order they started.
  std::vector<ToolCall> calls() const;
  // The seek of every call, in order (see ToolCall::seek).
  std::vector<std::string> seeks() const;
  // The largest number of calls that ran at one moment.
  int maxConcurrent() const;

 private:
  TempDir dir_;
  std::string path_;
  std::string log_;
};

// Puts `folder` in front of PATH for the life of the object.
class ScopedPathPrefix {
 public:
  explicit ScopedPathPrefix(const std::string& folder);
  ~ScopedPathPrefix();
  ScopedPathPrefix(const ScopedPathPrefix&) = delete;
  ScopedPathPrefix& operator=(const ScopedPathPrefix&) = delete;

 private:
  std::string old_;
};

// Asks `done` every 10 ms until it holds or `timeout` has passed.
bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout);

}  // namespace tovira::testing
