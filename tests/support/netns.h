#pragma once

#include <string>
#include <vector>

// Network namespaces for the tests that send SSDP: every datagram stays on
// links between namespaces these tests made. Nothing here touches the root
// namespace's links, routes or settings.
namespace tovira::testing {

struct CommandResult {
  int status = -1;     // exit status, or -1 when it could not run or was killed
  std::string output;  // standard output and error together
};

// Runs a program (looked up in PATH) with an argument list, no shell, and
// waits for it.
CommandResult runCommand(const std::vector<std::string>& argv);

// Why namespaces cannot be made here, or "" when they can: root is needed.
std::string namespacesUnavailableReason();

// True when the calling thread is in the namespace the test program started
// in (or when that cannot be told): nothing may send SSDP from there.
bool inStartingNetworkNamespace();

// Moves the calling thread into the named namespace (/run/netns/<name>) and
// back out when it goes away. Threads and processes it starts meanwhile stay
// in that namespace for good.
class EnterNetns {
 public:
  explicit EnterNetns(const std::string& name);
  ~EnterNetns();
  EnterNetns(const EnterNetns&) = delete;
  EnterNetns& operator=(const EnterNetns&) = delete;

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }

 private:
  int previous_ = -1;
  std::string error_;
};

// Two namespaces joined by one veth pair: "server" (10.232.0.1/24) and
// "lan" (10.232.0.2/24 and 10.232.0.3/24, two hosts as far as the server can
// tell). Names carry the process ID, so runs never collide. Deleted on
// destruction.
class NetnsPair {
 public:
  static constexpr const char* kServerIP = "10.232.0.1";
  static constexpr const char* kLanIP = "10.232.0.2";
  static constexpr const char* kOtherLanIP = "10.232.0.3";

  NetnsPair();
  ~NetnsPair();
  NetnsPair(const NetnsPair&) = delete;
  NetnsPair& operator=(const NetnsPair&) = delete;

  // "" once both namespaces and the link are up, else what failed.
  const std::string& error() const { return error_; }
  const std::string& server() const { return server_; }
  const std::string& lan() const { return lan_; }

 private:
  bool run(const std::vector<std::string>& argv);

  std::string server_;
  std::string lan_;
  std::vector<std::string> created_;
  std::string error_;
};

}  // namespace tovira::testing
