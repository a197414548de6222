/*
 * Runs external commands and, with the ip tool, builds and removes two network namespaces joined
 * by a veth link. NetnsPair does all its setup in the constructor, stops at the first failing step
 * and leaves the reason in error_, so error() has to be looked at before the pair is used.
 * EnterNetns moves just the calling thread and needs nothing but a namespace name. The namespace
 * the program started in is recorded at load time, so that a later check can tell whether a thread
 * has left it.
 */
#include "support/netns.h"

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

extern char** environ;

namespace tovira::testing {

// argv needs at least one element, since the first names the program.
CommandResult runCommand(const std::vector<std::string>& argv) {
  CommandResult result;
  int pipeFds[2];
  // Close-on-exec keeps both pipe ends out of the child, apart from the copies dup2 makes as its
  // descriptors 1 and 2.
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[1]);
  // posix_spawnp returns the error number itself, and status keeps its -1.
  if (rc != 0) {
    ::close(pipeFds[0]);
    result.output = argv[0] + ": " + std::strerror(rc);
    return result;
  }
  char buffer[4096];
  ssize_t n;
  // Drains the pipe before waiting: a child with more output than the pipe holds would block in
  // its write and never exit if waitpid came first. The end of file needs the parent's own write
  // end closed, as it is above.
  while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) != 0) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    result.output.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(pipeFds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::string namespacesUnavailableReason() {
  if (::geteuid() != 0) {
    return "these tests create network namespaces and need root (CI runs as root); run them with sudo";
  }
  CommandResult list = runCommand({"ip", "netns", "list"});
  if (list.status != 0) return "'ip netns list' failed (is iproute2 installed?): " + list.output;
  return "";
}

namespace {

struct NamespaceID {
  dev_t dev = 0;
  ino_t ino = 0;
  bool known = false;
};

// A namespace is told by the device and inode of its /proc entry. The path goes through
// thread-self because setns moves single threads, so the process's main thread may be elsewhere.
NamespaceID currentNamespace() {
  struct stat st {};
  if (::stat("/proc/thread-self/ns/net", &st) != 0) return {};
  return {st.st_dev, st.st_ino, true};
}

// Taken when the program loads, before any test moves a thread.
const NamespaceID kStartingNamespace = currentNamespace();

}  // namespace

bool inStartingNetworkNamespace() {
  NamespaceID now = currentNamespace();
  if (!now.known || !kStartingNamespace.known) return true;
  return now.dev == kStartingNamespace.dev && now.ino == kStartingNamespace.ino;
}

EnterNetns::EnterNetns(const std::string& name) {
  // Opened before setns, since afterwards the same path leads to the new namespace.
  previous_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  int target = ::open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
  if (previous_ < 0 || target < 0) {
    error_ = "cannot open network namespace " + name + ": " + std::strerror(errno);
  } else if (::setns(target, CLONE_NEWNET) != 0) {
    error_ = "setns into " + name + ": " + std::strerror(errno);
  }
  if (target >= 0) ::close(target);
}

EnterNetns::~EnterNetns() {
  if (previous_ >= 0) {
    // Goes back only if the move took place. setns acts on the calling thread, so the object has
    // to be destroyed on the thread that made it.
    if (ok()) ::setns(previous_, CLONE_NEWNET);
    ::close(previous_);
  }
}

NetnsPair::NetnsPair() {
  const std::string tag = std::to_string(::getpid());
  server_ = "tovira-" + tag + "-srv";
  lan_ = "tovira-" + tag + "-lan";
  error_ = namespacesUnavailableReason();
  if (!error_.empty()) return;
  for (const std::string& ns : {server_, lan_}) {
    if (!run({"ip", "netns", "add", ns})) return;
    // Noted at once, so that the destructor deletes this namespace even if a later step fails.
    created_.push_back(ns);
    if (!run({"ip", "-n", ns, "link", "set", "lo", "up"})) return;
  }
  // The peer is created directly inside the LAN namespace, so both ends can be called veth0 and
  // neither appears in the starting namespace.
  if (!run({"ip", "-n", server_, "link", "add", "veth0", "type", "veth", "peer", "name", "veth0", "netns", lan_})) {
    return;
  }
  const std::vector<std::pair<std::string, std::vector<std::string>>> addresses = {
      {server_, {std::string(kServerIP) + "/24"}},
      {lan_, {std::string(kLanIP) + "/24", std::string(kOtherLanIP) + "/24"}}};
  for (const auto& [ns, list] : addresses) {
    for (const std::string& address : list) {
      if (!run({"ip", "-n", ns, "addr", "add", address, "dev", "veth0"})) return;
    }
    if (!run({"ip", "-n", ns, "link", "set", "veth0", "up"})) return;
    if (!run({"ip", "-n", ns, "route", "add", "224.0.0.0/4", "dev", "veth0"})) return;
  }
  // The link carries traffic once both ends report it up.
  for (int i = 0; i < 100; ++i) {
    CommandResult a = runCommand({"ip", "-n", server_, "-o", "link", "show", "veth0"});
    CommandResult b = runCommand({"ip", "-n", lan_, "-o", "link", "show", "veth0"});
    if (a.output.find("LOWER_UP") != std::string::npos && b.output.find("LOWER_UP") != std::string::npos) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Reached after 100 rounds with 20 ms pauses, so at least two seconds.
  error_ = "the veth link between " + server_ + " and " + lan_ + " did not come up";
}

NetnsPair::~NetnsPair() {
  for (auto it = created_.rbegin(); it != created_.rend(); ++it) runCommand({"ip", "netns", "del", *it});
}

bool NetnsPair::run(const std::vector<std::string>& argv) {
  CommandResult result = runCommand(argv);
  if (result.status == 0) return true;
  std::string line;
  for (const std::string& a : argv) line += (line.empty() ? "" : " ") + a;
  error_ = "'" + line + "' failed: " + result.output;
  return false;
}

}  // namespace tovira::testing
