/*
 * Records how a program under test calls an external tool. The constructor writes a shell script
 * that appends a start and an end line to a log around the real tool; calls() parses that log
 * afresh, and seeks() and maxConcurrent() work from its result. The PATH and polling helpers let a
 * test put the script in place and wait for what it logs.
 */
#include "support/tool_wrapper.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <thread>
#include <utility>

#include "platform/child_process.h"

namespace tovira::testing {

std::string ToolCall::seek() const {
  auto it = std::find(args.begin(), args.end(), "-ss");
  return it != args.end() && it + 1 != args.end() ? *(it + 1) : "none";
}

ToolWrapper::ToolWrapper(const std::string& tool, const std::string& gate, std::string real) {
  if (real.empty()) real = platform::findOnPath(tool);
  path_ = dir_.file("bin/" + tool);
  log_ = dir_.file("calls.log");
  // The start line is logged before the gate, so a held call already counts as started. $* joins
  // the arguments with spaces, so calls() splits an argument that contains one.
  std::string script = "#!/bin/sh\necho \"start $$ $(date +%s.%N) $*\" >> '" + log_ + "'\n";
  if (!gate.empty()) script += "while [ ! -e '" + gate + "' ]; do sleep 0.02; done\n";
  // The tool's status is saved before echo overwrites $?, then passed on to the caller.
  script += "'" + real + "' \"$@\"\nstatus=$?\necho \"end $$ $(date +%s.%N)\" >> '" + log_ + "'\nexit $status\n";
  (void)dir_.write("bin/" + tool, script);
  ::chmod(path_.c_str(), 0755);
}

std::vector<ToolCall> ToolWrapper::calls() const {
  std::vector<ToolCall> calls;
  std::vector<std::string> pids;
  std::istringstream lines(readFile(log_));
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string what, pid;
    double when = 0;
    words >> what >> pid >> when;
    if (what == "start") {
      ToolCall call;
      call.start = when;
      for (std::string arg; words >> arg;) call.args.push_back(arg);
      calls.push_back(std::move(call));
      pids.push_back(pid);
    } else if (what == "end") {
      for (std::size_t i = 0; i < pids.size(); ++i) {
        // The end == 0 test keeps a reused process ID from overwriting an earlier call's end time.
        if (pids[i] == pid && calls[i].end == 0) calls[i].end = when;
      }
    }
  }
  return calls;
}

std::vector<std::string> ToolWrapper::seeks() const {
  std::vector<std::string> out;
  for (const ToolCall& call : calls()) out.push_back(call.seek());
  return out;
}

int ToolWrapper::maxConcurrent() const {
  std::vector<std::pair<double, int>> events;
  for (const ToolCall& call : calls()) {
    events.emplace_back(call.start, 1);
    // A call without an end line stays counted as running from its start on.
    if (call.end > 0) events.emplace_back(call.end, -1);
  }
  // At one instant an end comes before a start.
  std::sort(events.begin(), events.end());
  int running = 0, most = 0;
  for (const auto& [when, delta] : events) {
    running += delta;
    most = std::max(most, running);
  }
  return most;
}

ScopedPathPrefix::ScopedPathPrefix(const std::string& folder) {
  if (const char* old = std::getenv("PATH")) old_ = old;
  ::setenv("PATH", (folder + ":" + old_).c_str(), 1);
}

ScopedPathPrefix::~ScopedPathPrefix() { ::setenv("PATH", old_.c_str(), 1); }

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    // Checked after done(), so even a zero timeout asks once.
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace tovira::testing
