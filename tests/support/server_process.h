#pragma once

#include <sys/types.h>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovira::testing {

// The tovira-server executable under test ($TOVIRA_SERVER_BIN, set by CTest).
std::string serverBinary();
// The source tree ($TOVIRA_SOURCE_DIR, else the one this build came from), for
// fixtures such as web/ and recorded transcripts.
std::string sourceDir();

// A TCP port that was free a moment ago on 127.0.0.1.
int freePort();

// Writes config.json into `dir` with the given port and folders (and an
// optional TMDB key).
void writeConfig(const std::string& dir, int port, const std::vector<std::string>& folders,
                 const std::string& tmdbKey = "");

// The real server as a child process, started in `workDir`; its standard
// output and error go to stdout.txt and stderr.txt there. The destructor
// kills it if it still runs.
class ServerProcess {
 public:
  // `env` replaces nothing: each "NAME=value" is added to (or overrides in)
  // the test's own environment.
  explicit ServerProcess(std::string workDir, std::vector<std::string> env = {});
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  pid_t pid() const { return pid_; }
  // Waits until standard output contains `text`; false at the time-out or
  // when the process ended first.
  bool waitForOutput(std::string_view text, std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Waits until the banner says the server is serving.
  bool waitReady(std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    return waitForOutput("Server Running & Ready!", timeout);
  }
  // The exit status once the process has ended, or nothing at the time-out.
  std::optional<int> waitExit(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Sends `sig`; SIGINT and SIGTERM first wait (up to 5 s) until the server
  // has subscribed to them, so that they reach its orderly stop.
  void signal(int sig);

  std::string stdoutText() const;
  std::string stderrText() const;
  std::string debugLog() const;

 private:
  std::string workDir_;
  pid_t pid_ = -1;
  std::optional<int> exitStatus_;
};

// A child process of some parent, as /proc shows it.
struct ChildProcess {
  pid_t pid = -1;
  std::string name;         // the command's name (/proc/<pid>/stat)
  char state = 0;           // 'Z' for a zombie
  std::string commandLine;  // the arguments, each ended by a NUL
};
std::vector<ChildProcess> childProcesses(pid_t parent);

// One raw exchange over a fresh connection: sends `request` as given and
// returns every byte received until the server closes or `timeout` passes.
std::string rawExchange(int port, std::string_view request,
                        std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace tovira::testing
