#include "platform/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/error_text.h"
#include "platform/paths.h"
#include "platform/unique_fd.h"

extern char** environ;

namespace tovira::platform {
namespace {

// The children that end with the server, from their start until they are
// reaped: a pid leaves the set before it is reaped, so endChildren() never
// signals a pid that the system has given to another process.
struct LiveChildren {
  std::mutex mu;
  std::set<pid_t> pids;
};

// Never destroyed: a detached reaper thread may still use it while the
// process exits.
LiveChildren& liveChildren() {
  static auto* live = new LiveChildren;
  return *live;
}

constexpr int kFirstServerFd = 3;
constexpr size_t kReadChunk = std::size_t{64} * 1024;

// Moves a descriptor to 3 or above, so that placing it on 1 or 2 in the child
// can never overwrite another of the child's standard streams. Only matters
// when the server itself runs with a standard stream closed.
UniqueFd aboveStandardStreams(int fd) {
  UniqueFd owned(fd);
  if (fd < 0 || fd >= kFirstServerFd) return owned;
  return UniqueFd(::fcntl(fd, F_DUPFD_CLOEXEC, kFirstServerFd));
}

// 0 or an errno value.
int openPipe(OutputPipe& pipe) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
  pipe.read = aboveStandardStreams(fds[0]);
  pipe.write = aboveStandardStreams(fds[1]);
  if (!pipe.read.valid() || !pipe.write.valid()) {
    const int err = errno;
    pipe = OutputPipe();
    return err;
  }
  return 0;
}

class SpawnSetup {
 public:
  SpawnSetup() {
    ::posix_spawn_file_actions_init(&actions_);
    ::posix_spawnattr_init(&attr_);
  }
  ~SpawnSetup() {
    ::posix_spawn_file_actions_destroy(&actions_);
    ::posix_spawnattr_destroy(&attr_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // Returns 0 or an errno value. `stdoutPipe`, when given, takes the child's
  // standard output whatever options.stdoutMode says.
  int prepare(const ProcessOptions& options, std::optional<OutputPipe> stdoutPipe) {
    int rc = ::posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (rc == 0) {
      if (stdoutPipe) {
        out_ = std::move(*stdoutPipe);
        rc = ::posix_spawn_file_actions_adddup2(&actions_, out_.write.get(), STDOUT_FILENO);
      } else {
        rc = stream(STDOUT_FILENO, options.stdoutMode, out_);
      }
    }
    if (rc == 0) rc = stream(STDERR_FILENO, options.stderrMode, err_);
    // Nothing of the server beyond the three standard streams reaches the
    // child: a listening socket or a client connection held by FFmpeg would
    // outlive the request that needed it.
    if (rc == 0) rc = ::posix_spawn_file_actions_addclosefrom_np(&actions_, kFirstServerFd);
    if (rc != 0) return rc;

    // A group of its own, so kill() reaches whatever the child starts too.
    rc = ::posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    if (rc == 0) rc = ::posix_spawnattr_setpgroup(&attr_, 0);
    // The server blocks the shutdown signals in every thread and may ignore
    // SIGPIPE; a child must start with the ordinary mask and dispositions.
    sigset_t mask;
    sigemptyset(&mask);
    if (rc == 0) rc = ::posix_spawnattr_setsigmask(&attr_, &mask);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGPIPE);
    if (rc == 0) rc = ::posix_spawnattr_setsigdefault(&attr_, &defaults);
    return rc;
  }

  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  const posix_spawnattr_t* attr() const { return &attr_; }

  // After a successful spawn: the parent keeps only the read ends.
  std::pair<UniqueFd, UniqueFd> takeReadEnds() {
    out_.write.reset();
    err_.write.reset();
    return {std::move(out_.read), std::move(err_.read)};
  }

 private:
  int stream(int target, Output mode, OutputPipe& pipe) {
    switch (mode) {
      case Output::kDiscard:
        return ::posix_spawn_file_actions_addopen(&actions_, target, "/dev/null", O_WRONLY, 0);
      case Output::kInherit:
        return 0;
      case Output::kCapture:
      case Output::kPipe:
        if (int rc = openPipe(pipe); rc != 0) return rc;
        return ::posix_spawn_file_actions_adddup2(&actions_, pipe.write.get(), target);
    }
    return EINVAL;
  }

  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
  OutputPipe out_;
  OutputPipe err_;
};

int decodeStatus(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

bool isExecutableFile(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return ::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0;
}

// A descriptor that becomes readable when the child ends, without reaping it
// (the pid stays valid for kill() until wait() runs). A pidfd where the kernel
// has them; otherwise a thread that waits with WNOWAIT and then closes the
// write end of a pipe.
class ExitWatch {
 public:
  explicit ExitWatch(pid_t pid) {
    // Through syscall(): glibc 2.36 declares pidfd_open without C linkage.
    fd_.reset(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    if (fd_.valid()) return;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    fd_.reset(fds[0]);
    auto writeEnd = std::make_shared<UniqueFd>(fds[1]);
    try {
      waiter_ = std::thread([pid, writeEnd] {
        siginfo_t info{};
        while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
        }
        writeEnd->reset();
      });
    } catch (const std::system_error&) {
      fd_.reset();
    }
  }
  ~ExitWatch() {
    if (waiter_.joinable()) waiter_.join();
  }
  ExitWatch(const ExitWatch&) = delete;
  ExitWatch& operator=(const ExitWatch&) = delete;

  int fd() const { return fd_.get(); }

 private:
  UniqueFd fd_;
  std::thread waiter_;
};

// Reads what is available; false at end of stream or on a read error.
bool readInto(int fd, std::string& sink) {
  char buffer[kReadChunk];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      sink.append(buffer, static_cast<size_t>(n));
      return true;
    }
    if (n == 0) return false;
    if (errno == EINTR) continue;
    return errno == EAGAIN;
  }
}

// Once the child has ended everything it wrote sits in the pipe. Take it
// without waiting for end of stream: a descendant that outlived the child
// could hold the write end open for ever.
void drainAvailable(int fd, std::string& sink) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return;
  size_t before;
  do {
    before = sink.size();
  } while (readInto(fd, sink) && sink.size() != before);
}

int millisecondsUntil(std::chrono::steady_clock::time_point deadline) {
  const auto left = deadline - std::chrono::steady_clock::now();
  if (left <= std::chrono::steady_clock::duration::zero()) return 0;
  // Rounded up, so poll() never wakes just before the deadline and spins.
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return static_cast<int>(std::min<decltype(ms)>(ms, INT_MAX));
}

}  // namespace

Result<OutputPipe> OutputPipe::open() {
  OutputPipe pipe;
  if (int rc = openPipe(pipe); rc != 0) return makeError("pipe: {}", errorText(rc));
  return pipe;
}

Result<ChildProcess> ChildProcess::start(const ProcessOptions& options) { return launch(options, std::nullopt); }

Result<ChildProcess> ChildProcess::start(const ProcessOptions& options, OutputPipe stdoutPipe) {
  return launch(options, std::move(stdoutPipe));
}

Result<ChildProcess> ChildProcess::launch(const ProcessOptions& options, std::optional<OutputPipe> stdoutPipe) {
  if (options.argv.empty()) return Error{"exec: no command"};
  const std::string& name = options.argv[0];
  // A bare name is looked up here, never by the spawn itself, so the working
  // folder can never supply the program.
  std::string program = name.find('/') == std::string::npos ? findOnPath(name) : name;
  if (program.empty()) return makeError("exec: \"{}\": executable file not found in $PATH", name);

  // These texts reach replies ("Erro ao iniciar FFmpeg: fork/exec ...") and
  // console lines, which have always shown the system's own capitals.
  SpawnSetup setup;
  if (int rc = setup.prepare(options, std::move(stdoutPipe)); rc != 0) {
    return makeError("fork/exec {}: {}", program, errorText(rc, ErrorCase::kAsWritten));
  }

  std::vector<char*> argv;
  argv.reserve(options.argv.size() + 1);
  for (const std::string& arg : options.argv) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, program.c_str(), setup.actions(), setup.attr(), argv.data(), environ);
  if (rc != 0) return makeError("fork/exec {}: {}", program, errorText(rc, ErrorCase::kAsWritten));

  ChildProcess child;
  child.pid_ = pid;
  if (!options.outlivesServer) {
    LiveChildren& live = liveChildren();
    std::lock_guard lock(live.mu);
    live.pids.insert(pid);
  }
  std::tie(child.stdout_, child.stderr_) = setup.takeReadEnds();
  return child;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      stdout_(std::move(other.stdout_)),
      stderr_(std::move(other.stderr_)),
      reaped_(std::exchange(other.reaped_, false)),
      status_(other.status_) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    if (pid_ > 0 && !reaped_) {
      kill();
      wait();
    }
    closePipes();
    pid_ = std::exchange(other.pid_, -1);
    stdout_ = std::move(other.stdout_);
    stderr_ = std::move(other.stderr_);
    reaped_ = std::exchange(other.reaped_, false);
    status_ = other.status_;
  }
  return *this;
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0 && !reaped_) {
    kill();
    wait();
  }
  closePipes();
}

void ChildProcess::kill() {
  if (pid_ <= 0 || reaped_) return;
  ::kill(-pid_, SIGKILL);
  // The child itself too, in case it moved to another group.
  ::kill(pid_, SIGKILL);
}

int ChildProcess::wait() {
  // Closing first means a child blocked on a full pipe that nobody reads gets
  // EPIPE and ends instead of waiting for ever.
  closePipes();
  if (pid_ <= 0 || reaped_) return status_;
  // Waits for the end without reaping: until waitpid below, the pid stays
  // this child's, and leaves the set of live children first.
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
  {
    LiveChildren& live = liveChildren();
    std::lock_guard lock(live.mu);
    live.pids.erase(pid_);
  }
  int status = 0;
  pid_t rc;
  do {
    rc = ::waitpid(pid_, &status, 0);
  } while (rc < 0 && errno == EINTR);
  status_ = rc == pid_ ? decodeStatus(status) : -1;
  reaped_ = true;
  return status_;
}

void ChildProcess::closePipes() {
  stdout_.reset();
  stderr_.reset();
}

Result<ProcessResult> runProcess(const ProcessOptions& options,
                                 std::optional<std::chrono::steady_clock::time_point> deadline) {
  auto started = ChildProcess::start(options);
  if (!started) return started.error();
  ChildProcess child = std::move(started).value();
  ProcessResult result;

  struct Stream {
    int fd;
    std::string* sink;
  };
  std::array<Stream, 2> streams{{{child.stdoutFd(), &result.out}, {child.stderrFd(), &result.err}}};
  bool exited = false;
  {
    ExitWatch watch(child.pid());
    while (!exited) {
      // Both streams are read as they fill: a child blocked on a full stderr
      // pipe would otherwise never finish its stdout.
      std::array<pollfd, 3> fds{};
      nfds_t count = 0;
      for (const Stream& s : streams) {
        if (s.fd >= 0) fds[count++] = {s.fd, POLLIN, 0};
      }
      const nfds_t watchIndex = count;
      if (watch.fd() >= 0) fds[count++] = {watch.fd(), POLLIN, 0};
      if (count == 0) break;  // nothing left to watch; wait() below blocks until the end

      int timeout = -1;
      if (deadline) {
        timeout = millisecondsUntil(*deadline);
        if (timeout == 0) {
          child.kill();
          result.timedOut = true;
          break;
        }
      }
      const int ready = ::poll(fds.data(), count, timeout);
      if (ready < 0) {
        if (errno == EINTR) continue;
        break;
      }
      for (nfds_t i = 0; i < watchIndex; ++i) {
        if (fds[i].revents == 0) continue;
        for (Stream& s : streams) {
          if (s.fd == fds[i].fd && !readInto(s.fd, *s.sink)) s.fd = -1;
        }
      }
      if (watchIndex < count && fds[watchIndex].revents != 0) exited = true;
    }
  }
  if (exited) {
    for (const Stream& s : streams) {
      if (s.fd >= 0) drainAvailable(s.fd, *s.sink);
    }
  }
  result.exitCode = child.wait();
  return result;
}

void startDetached(const std::vector<std::string>& argv) {
  auto started = ChildProcess::start({argv, Output::kDiscard, Output::kDiscard, /*outlivesServer=*/true});
  if (!started) return;
  try {
    std::thread([child = std::move(started).value()]() mutable { child.wait(); }).detach();
  } catch (const std::system_error&) {
    // No thread to reap it: the child's destructor kills and reaps it instead.
  }
}

void endChildren() {
  LiveChildren& live = liveChildren();
  std::lock_guard lock(live.mu);
  for (pid_t pid : live.pids) {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
  }
}

std::string findOnPath(std::string_view name) {
  if (name.empty()) return {};
  if (name.find('/') != std::string_view::npos) {
    std::string path(name);
    return isExecutableFile(path) ? path : std::string{};
  }
  const char* path = std::getenv("PATH");
  if (path == nullptr) return {};
  std::string_view rest = path;
  for (;;) {
    const size_t colon = rest.find(':');
    const std::string_view dir = rest.substr(0, colon);
    // Empty, "." and other relative elements name the working folder or
    // something below it; a program found there does not count.
    if (!dir.empty() && dir[0] == '/') {
      std::string candidate = PosixPaths::join({dir, name});
      if (isExecutableFile(candidate)) return candidate;
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return {};
}

}  // namespace tovira::platform
