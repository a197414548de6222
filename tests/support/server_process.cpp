/*
 * Runs the real server as a child process in a working folder and lets a test follow it from
 * outside. The constructor sends the child's standard output and error to files there, and
 * waitForOutput polls them for a text. exitStatus_ is the state the methods share: waitExit fills
 * it when it reaps the child, and from then on signal and the destructor leave the process ID
 * alone, as the system may give it to another process. The free functions need no ServerProcess:
 * they write the config, talk to a loopback port or read /proc.
 */
#include "support/server_process.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/temp_dir.h"
#include "support/tool_wrapper.h"

extern char** environ;

namespace tovira::testing {

std::string serverBinary() {
  const char* bin = std::getenv("TOVIRA_SERVER_BIN");
  if (bin == nullptr || *bin == '\0') throw std::runtime_error("TOVIRA_SERVER_BIN is not set");
  return bin;
}

std::string sourceDir() {
  // The environment names another checkout; the build's own is the default.
  const char* dir = std::getenv("TOVIRA_SOURCE_DIR");
  return dir != nullptr && *dir != '\0' ? dir : TOVIRA_BUILD_SOURCE_DIR;
}

// Binding to port 0 makes the kernel pick a free port, which getsockname then reads back. The
// socket is closed before the return, so nothing holds the port for the caller.
int freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    throw std::runtime_error("bind failed");
  }
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// Escapes quotes and backslashes, so C:\a becomes "C:\\a". Other characters are copied as they
// are, so `s` must hold no control characters, which JSON does not allow inside a string.
static std::string jsonQuote(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

void writeConfig(const std::string& dir, int port, const std::vector<std::string>& folders,
                 const std::string& tmdbKey) {
  std::string text = "{\n  \"server_port\": " + std::to_string(port) + ",\n  \"media_folders\": [";
  for (size_t i = 0; i < folders.size(); ++i) text += (i ? ", " : "") + jsonQuote(folders[i]);
  text += "],\n  \"tmdb_api_key\": " + jsonQuote(tmdbKey) + ",\n  \"server_name\": \"Tovira PC\"\n}\n";
  FILE* f = std::fopen((dir + "/config.json").c_str(), "wb");
  if (f == nullptr) throw std::runtime_error("cannot write config.json");
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

ServerProcess::ServerProcess(std::string workDir, std::vector<std::string> env) : workDir_(std::move(workDir)) {
  // The server puts a launcher on the user's desktop: a test's server gets
  // its working folder as home unless the test names one.
  bool homeGiven = false;
  for (const auto& add : env) homeGiven |= add.rfind("HOME=", 0) == 0;
  if (!homeGiven) env.push_back("HOME=" + workDir_);

  std::vector<std::string> environment;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    std::string name = entry.substr(0, entry.find('='));
    bool overridden = false;
    // An inherited entry is dropped when `env` sets the same name: with HOME=/tmp/x given, the
    // inherited HOME=/root is left out. Each name given by the test thus has no inherited rival
    // that a lookup could find first.
    for (const auto& add : env) overridden |= add.substr(0, add.find('=')) == name;
    if (!overridden) environment.push_back(entry);
  }
  environment.insert(environment.end(), env.begin(), env.end());
  std::vector<char*> envp;
  // These pointers lead into the strings of `environment`, which must not change from here until
  // the spawn.
  for (auto& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);

  std::string bin = serverBinary();
  std::vector<char*> argv{bin.data(), nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The folder changes before the program is executed, so a relative path in TOVIRA_SERVER_BIN is
  // resolved from workDir_.
  posix_spawn_file_actions_addchdir_np(&actions, workDir_.c_str());
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // Truncated at each start, so a second server in the same folder is not matched against the
  // output of the first.
  posix_spawn_file_actions_addopen(&actions, 1, (workDir_ + "/stdout.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, (workDir_ + "/stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  int rc = ::posix_spawn(&pid_, bin.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error(std::string("posix_spawn: ") + std::strerror(rc));
}

ServerProcess::~ServerProcess() {
  // A child not yet reaped is killed and waited for, so that no process or zombie outlives the
  // object. SIGKILL cannot be caught, so the wait does not depend on the server's cooperation.
  if (!exitStatus_) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
}

bool ServerProcess::waitForOutput(std::string_view text, std::chrono::milliseconds timeout) {
  auto until = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < until) {
    if (stdoutText().find(text) != std::string::npos) return true;
    // Once the server has exited, the file is read again: the text may have been written between
    // the read above and the exit.
    if (waitExit(std::chrono::milliseconds(0))) return stdoutText().find(text) != std::string::npos;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// The deadline is checked after waitpid, so a timeout of 0 still looks once. The status is kept
// because a child can be reaped only once; later calls return it at once.
std::optional<int> ServerProcess::waitExit(std::chrono::milliseconds timeout) {
  auto until = std::chrono::steady_clock::now() + timeout;
  while (!exitStatus_) {
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      // Death by a signal is reported as shells do: SIGKILL (9) gives 137.
      exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    if (std::chrono::steady_clock::now() >= until) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return exitStatus_;
}

namespace {

// Whether the process has a handler for `sig` (the SigCgt mask of /proc).
bool catchesSignal(pid_t pid, int sig) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("SigCgt:", 0) != 0) continue;
    // Skips the seven characters of "SigCgt:"; strtoull passes over the white space that follows.
    // Signal n is bit n-1 of the mask, so SIGTERM (15) is bit 14, or 0x4000.
    const unsigned long long mask = std::strtoull(line.c_str() + 7, nullptr, 16);
    return ((mask >> (sig - 1)) & 1U) != 0;
  }
  return false;
}

}  // namespace

void ServerProcess::signal(int sig) {
  // A signal other than SIGINT and SIGTERM goes out without a wait. For those two the result of
  // the wait is ignored, so the signal is sent after five seconds even if no handler has appeared.
  if (exitStatus_) return;
  // The server subscribes to the stop signals just after its banner, and one
  // that comes in between ends it by the default action: wait (a little) for
  // the subscription, as a person at the console never outruns it.
  if (sig == SIGINT || sig == SIGTERM) (void)waitFor([&] { return catchesSignal(pid_, sig); }, std::chrono::seconds(5));
  ::kill(pid_, sig);
}

std::string ServerProcess::stdoutText() const { return readFile(workDir_ + "/stdout.txt"); }
std::string ServerProcess::stderrText() const { return readFile(workDir_ + "/stderr.txt"); }
std::string ServerProcess::debugLog() const { return readFile(workDir_ + "/server_debug.log"); }

// Sends the request, then gathers bytes until the peer closes or `timeout` has passed; a
// connection the server keeps open therefore costs the full time. The timeout covers the reading
// only. A failed connection gives "", just like a peer that sends nothing.
std::string rawExchange(int port, std::string_view request, std::chrono::milliseconds timeout) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return {};
  }
  size_t sent = 0;
  while (sent < request.size()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that
    // would end the test program. Reading still follows, since a reply may have come before the
    // close.
    ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  std::string out;
  auto until = std::chrono::steady_clock::now() + timeout;
  char buf[65536];
  while (true) {
    // Worked out anew each round, so a peer that sends a little at a time cannot stretch the
    // total.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

// Takes one pass over /proc and finds direct children only, not their descendants.
std::vector<ChildProcess> childProcesses(pid_t parent) {
  std::vector<ChildProcess> found;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return found;
  while (dirent* entry = ::readdir(proc)) {
    const std::string pid = entry->d_name;
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat("/proc/" + pid + "/stat");
    std::string line;
    // A process can end between the directory listing and this read; it is then skipped.
    if (!std::getline(stat, line)) continue;
    // The name may hold spaces and parentheses: it runs to the last ')'.
    const auto open = line.find('(');
    const auto close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 2 > line.size()) continue;
    // Past the last ')' and a space come the state and the parent's ID: "12 (a) b) S 7" gives the
    // name "a) b", state S and parent 7.
    std::istringstream rest(line.substr(close + 2));
    ChildProcess child;
    pid_t ppid = 0;
    rest >> child.state >> ppid;
    if (ppid != parent) continue;
    child.pid = static_cast<pid_t>(std::stol(pid));
    child.name = line.substr(open + 1, close - open - 1);
    std::ifstream cmdline("/proc/" + pid + "/cmdline");
    // The kernel separates the arguments with NUL bytes, which stay in the string, so a search for
    // two arguments joined by a space finds nothing.
    child.commandLine.assign(std::istreambuf_iterator<char>(cmdline), std::istreambuf_iterator<char>());
    found.push_back(std::move(child));
  }
  ::closedir(proc);
  return found;
}

}  // namespace tovira::testing
