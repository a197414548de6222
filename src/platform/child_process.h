#pragma once

#include <sys/types.h>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "platform/unique_fd.h"

namespace tovira::platform {

// What happens to one output stream of a child.
enum class Output {
  kDiscard,  // the null device
  kInherit,  // the server's own stream
  kCapture,  // collected whole in memory (runProcess only)
  kPipe,     // a pipe the caller reads (ChildProcess::stdoutFd)
};

struct ProcessOptions {
  // argv[0] is the program: a path, or a bare name searched on PATH.
  std::vector<std::string> argv;
  Output stdoutMode = Output::kDiscard;
  Output stderrMode = Output::kDiscard;
  // A child the user sees (the browser) goes on after the server ends; every
  // other child is ended by endChildren().
  bool outlivesServer = false;
};

// A pipe that a child writes its standard output into and the server reads.
// Opened before the child starts, so that a failure here can be told apart
// from a program that cannot be started.
struct OutputPipe {
  UniqueFd read;
  UniqueFd write;

  // Both ends close on exec and sit above the standard streams.
  static Result<OutputPipe> open();
};

// A child started from an argument vector, never through a shell, with its
// standard input on the null device and every other descriptor of the server
// closed. It is the leader of its own process group; kill() ends the group.
// The destructor kills a child that still runs and always reaps it.
// kill() and wait() must not race each other from two threads: once wait()
// has reaped the child its pid may be reused.
class ChildProcess {
 public:
  static Result<ChildProcess> start(const ProcessOptions& options);
  // The child's standard output goes into `stdoutPipe`, whatever
  // options.stdoutMode says; stdoutFd() is then its read end.
  static Result<ChildProcess> start(const ProcessOptions& options, OutputPipe stdoutPipe);

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  pid_t pid() const { return pid_; }
  // Read end of the child's standard output or error (kPipe), -1 otherwise.
  int stdoutFd() const { return stdout_.get(); }
  int stderrFd() const { return stderr_.get(); }

  // SIGKILL to the child's process group; harmless after it ended.
  void kill();
  // Waits for the child and returns its exit status (128 + signal number
  // when a signal ended it). Closes the pipes.
  int wait();

 private:
  ChildProcess() = default;
  static Result<ChildProcess> launch(const ProcessOptions& options, std::optional<OutputPipe> stdoutPipe);
  void closePipes();

  pid_t pid_ = -1;
  UniqueFd stdout_;
  UniqueFd stderr_;
  bool reaped_ = false;
  int status_ = 0;
};

struct ProcessResult {
  int exitCode = 0;       // 128 + signal when killed
  bool timedOut = false;  // the deadline killed it
  std::string out;        // captured standard output
  std::string err;        // captured standard error
};

// Runs a child to its end (or its deadline, which kills it) and collects the
// streams marked kCapture. Fails only when the child cannot be started.
Result<ProcessResult> runProcess(const ProcessOptions& options,
                                 std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

// Starts a child and does not wait for it; it is reaped in the background
// and outlives the server. Failures are ignored.
void startDetached(const std::vector<std::string>& argv);

// Kills the process group of every child still running that is not meant
// to outlive the server: the last thing the process does before it exits,
// so that no FFmpeg or FFprobe goes on without it.
void endChildren();

// Full path of `name` on PATH (executable regular files only; empty PATH
// elements, which would mean the working folder, are skipped), "" if absent.
std::string findOnPath(std::string_view name);

}  // namespace tovira::platform
