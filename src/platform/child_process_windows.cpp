/*
 * Starts children through CreateProcessW and ends or waits for them through their process handles.
 * launch() resolves the program, makes three inheritable stream handles, creates the child
 * suspended, puts it in a shared job unless it is to outlive the server, and records its handle in
 * a map under its pid. The other methods find the handle again by that pid; wait() closes it and
 * drops the entry, so it comes last for a child. runProcess() reads the pipes on threads, which
 * must finish before wait() closes those pipes. endChildren() goes through the job alone and
 * leaves the map as it is.
 */
#include "platform/child_process.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "core/text.h"
#include "platform/error_text.h"
#include "platform/paths.h"
#include "platform/win32/descriptor.h"
#include "platform/win32/text.h"
#include "platform/windows_rules.h"

namespace tovira::platform {
namespace {

// The exit status a killed child reports, as a SIGKILL reads on Linux.
constexpr DWORD kKilledStatus = 128 + 9;

std::mutex gProcessesMutex;
// Filled by launch() and emptied by wait(). ChildProcess stores only the pid, so this map owns the
// process handle in between; while the handle is open, Windows does not give the pid to another
// process.
std::map<pid_t, HANDLE> gProcesses;

// The handle is lent, not given: the lock covers the lookup only, and wait() is what closes the
// handle. Returns null for a pid that was never started or is already reaped.
HANDLE processHandle(pid_t pid) {
  std::lock_guard lock(gProcessesMutex);
  auto it = gProcesses.find(pid);
  return it != gProcesses.end() ? it->second : nullptr;
}

// One job for every child: closed with the server's last handle, also when
// the server is killed, so no FFmpeg outlives it.
HANDLE childrenJob() {
  // Created once, on first use, and kept until the process exits. A failed creation is kept as
  // null too, so callers test for it. The null security attributes make the handle
  // non-inheritable, so no child can keep the job open.
  static HANDLE job = [] {
    HANDLE created = ::CreateJobObjectW(nullptr, nullptr);
    if (created == nullptr) return created;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    ::SetInformationJobObject(created, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    return created;
  }();
  return job;
}

// A handle the child inherits: a copy of `handle` that can be inherited.
HANDLE inheritable(HANDLE handle) {
  HANDLE copy = nullptr;
  if (!::DuplicateHandle(::GetCurrentProcess(), handle, ::GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS)) {
    return nullptr;
  }
  return copy;
}

// Returns INVALID_HANDLE_VALUE on failure, unlike inheritable(), which returns null; launch() has
// to test for both.
HANDLE openNull(bool write) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  return ::CreateFileW(L"NUL", write ? GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                       OPEN_EXISTING, 0, nullptr);
}

// The dot must come after the last separator, so a dot in a folder name does not count: in
// "C:\a.b\ffmpeg" the dot is at 4 and the last slash at 6, which gives false.
bool hasExtension(std::string_view name) {
  const size_t slash = name.find_last_of("\\/");
  const size_t dot = name.rfind('.');
  return dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash);
}

bool isFile(const std::string& path) {
  std::wstring wide;
  if (!win32::extendedPath(path, wide)) return false;
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// An unset variable and an empty one both come back as "".
std::string environment(const wchar_t* name) {
  const wchar_t* value = ::_wgetenv(name);
  return value != nullptr ? win32::narrow(value) : std::string();
}

// The executable extensions of PATHEXT, lower case, ".exe" and ".com" when
// it is not set.
std::vector<std::string> executableExtensions() {
  std::vector<std::string> out;
  std::string_view rest;
  const std::string pathext = environment(L"PATHEXT");
  // `rest` is only a view, so `pathext` must stay alive through the loop. For example ".COM;
  // .EXE;bat" gives ".com" and ".exe": blanks are trimmed, and "bat" is dropped because it has no
  // leading dot.
  rest = pathext;
  while (!rest.empty()) {
    const size_t semicolon = rest.find(';');
    const std::string_view item = text::trimSpace(rest.substr(0, semicolon));
    if (!item.empty() && item[0] == '.') out.push_back(text::asciiLower(item));
    if (semicolon == std::string_view::npos) break;
    rest.remove_prefix(semicolon + 1);
  }
  if (out.empty()) out = {".com", ".exe"};
  return out;
}

// One end of a pipe the server reads, and the child's inheritable copy of
// the other end.
struct ChildPipe {
  UniqueFd read;
  HANDLE childEnd = nullptr;
};

bool makePipe(ChildPipe& pipe) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  pipe.read.reset(fds[0]);
  // Closed on return, so the inheritable copy is the server's only write end. Once launch() closes
  // that copy as well, the read end can reach end of stream when the child is gone.
  UniqueFd write(fds[1]);
  pipe.childEnd = inheritable(win32::handleOf(write.get()));
  return pipe.childEnd != nullptr;
}

int millisecondsUntil(std::chrono::steady_clock::time_point deadline) {
  // Rounded up, so 0.2 ms left still waits 1 ms. A deadline that has passed gives 0, which makes
  // the wait a mere check.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return left.count() <= 0 ? 0 : static_cast<int>(std::min<long long>(left.count(), 1 << 30));
}

}  // namespace

Result<OutputPipe> OutputPipe::open() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return makeError("pipe: {}", errorText(errno));
  OutputPipe pipe;
  pipe.read.reset(fds[0]);
  pipe.write.reset(fds[1]);
  return pipe;
}

Result<ChildProcess> ChildProcess::start(const ProcessOptions& options) { return launch(options, std::nullopt); }

Result<ChildProcess> ChildProcess::start(const ProcessOptions& options, OutputPipe stdoutPipe) {
  return launch(options, std::move(stdoutPipe));
}

Result<ChildProcess> ChildProcess::launch(const ProcessOptions& options, std::optional<OutputPipe> stdoutPipe) {
  if (options.argv.empty()) return Error{"exec: no command"};
  const std::string& name = options.argv[0];
  // A bare name is looked up here, so the working folder never supplies the
  // program (CreateProcessW would look there first).
  std::string program = name.find_first_of("\\/") == std::string::npos ? findOnPath(name) : name;
  if (program.empty()) return makeError("exec: \"{}\": executable file not found in %PATH%", name);

  // The child's standard streams: the null device, the server's own, or a
  // pipe. Every handle made here is closed when this function returns; the
  // child keeps its copies.
  std::vector<HANDLE> owned;
  // Hands the handle back unchanged, so a call that makes one can be wrapped in place. Null and
  // INVALID_HANDLE_VALUE are not recorded and so never reach CloseHandle.
  auto own = [&owned](HANDLE handle) {
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) owned.push_back(handle);
    return handle;
  };
  struct Closer {
    std::vector<HANDLE>& handles;
    ~Closer() {
      for (HANDLE h : handles) ::CloseHandle(h);
    }
  } closer{owned};

  // Until pid_ is set near the end, an early return destroys an object with pid -1, which only
  // closes its pipes.
  ChildProcess child;
  // `readEnd` is set only for the pipe modes and otherwise stays invalid, so that stdoutFd() or
  // stderrFd() gives -1. An inherited stream that the server itself lacks becomes the null device.
  auto streamHandle = [&](Output mode, int serverFd, UniqueFd& readEnd) -> HANDLE {
    switch (mode) {
      case Output::kInherit: {
        HANDLE mine = win32::handleOf(serverFd);
        return mine != INVALID_HANDLE_VALUE ? own(inheritable(mine)) : own(openNull(true));
      }
      case Output::kCapture:
      case Output::kPipe: {
        ChildPipe pipe;
        if (!makePipe(pipe)) return nullptr;
        readEnd = std::move(pipe.read);
        return own(pipe.childEnd);
      }
      default:
        return own(openNull(true));
    }
  };
  HANDLE input = own(openNull(false));
  HANDLE output = nullptr;
  if (stdoutPipe) {
    output = own(inheritable(win32::handleOf(stdoutPipe->write.get())));
    // The child has its own copy by now. A write end left open in the server would keep the reader
    // from seeing end of stream.
    stdoutPipe->write.reset();
    child.stdout_ = std::move(stdoutPipe->read);
  } else {
    output = streamHandle(options.stdoutMode, 1, child.stdout_);
  }
  HANDLE error = streamHandle(options.stderrMode, 2, child.stderr_);
  if (input == INVALID_HANDLE_VALUE || output == nullptr || output == INVALID_HANDLE_VALUE || error == nullptr ||
      error == INVALID_HANDLE_VALUE) {
    return makeError("fork/exec {}: {}", program,
                     errorText(win32::errnoFromWin32(::GetLastError()), ErrorCase::kAsWritten));
  }

  // Only these three handles reach the child, whatever else the server holds.
  std::array<HANDLE, 3> handles{input, output, error};
  const DWORD handleCount = output == error ? 2 : 3;
  // The first call is expected to fail: it only reports how many bytes the list needs.
  SIZE_T attributeSize = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &attributeSize);
  std::vector<unsigned char> attributeBuffer(attributeSize);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributeBuffer.data());
  // The list keeps a pointer to `handles` and lives inside `attributeBuffer`, so both must stay in
  // place until CreateProcessW has returned.
  if (!::InitializeProcThreadAttributeList(attributes, 1, 0, &attributeSize) ||
      !::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles.data(),
                                   handleCount * sizeof(HANDLE), nullptr, nullptr)) {
    return makeError("fork/exec {}: {}", program,
                     errorText(win32::errnoFromWin32(::GetLastError()), ErrorCase::kAsWritten));
  }

  STARTUPINFOEXW startup{};
  // The size of the extended structure, which must go together with EXTENDED_STARTUPINFO_PRESENT
  // below, or the handle list is not used.
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
  startup.StartupInfo.wShowWindow = SW_HIDE;
  startup.StartupInfo.hStdInput = input;
  startup.StartupInfo.hStdOutput = output;
  startup.StartupInfo.hStdError = error;
  startup.lpAttributeList = attributes;

  // Kept in a variable of its own because CreateProcessW may write into the command line buffer.
  std::wstring commandLine = win32::widen(windowsCommandLine(options.argv));
  std::wstring application;
  if (!win32::extendedPath(program, application)) application = win32::widen(program);
  application = win32::withoutExtendedPrefix(application);
  PROCESS_INFORMATION process{};
  // Suspended, so that the child is in the job before it runs its first instruction and whatever
  // it starts lands there too. Handle inheritance must be TRUE for the handle list to work. The
  // two null pointers before the startup data give the child the server's environment and working
  // folder.
  const BOOL created =
      ::CreateProcessW(application.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                       CREATE_NO_WINDOW | CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT,
                       nullptr, nullptr, &startup.StartupInfo, &process);
  // Taken at once, because the clean-up call that follows may change the last error.
  const DWORD createError = ::GetLastError();
  ::DeleteProcThreadAttributeList(attributes);
  if (!created) {
    return makeError("fork/exec {}: {}", program, errorText(win32::errnoFromWin32(createError), ErrorCase::kAsWritten));
  }
  // A child the user sees (the browser) goes on after the server; every
  // other one is in the job and ends with it.
  if (HANDLE job = childrenJob(); job != nullptr && !options.outlivesServer) {
    ::AssignProcessToJobObject(job, process.hProcess);
  }
  ::ResumeThread(process.hThread);
  ::CloseHandle(process.hThread);

  // The process handle stays open on purpose, even if the child has already ended: wait() needs it
  // for the exit code.
  child.pid_ = static_cast<pid_t>(process.dwProcessId);
  {
    std::lock_guard lock(gProcessesMutex);
    gProcesses[child.pid_] = process.hProcess;
  }
  return child;
}

// The source is left with pid -1, so its destructor neither kills nor waits. The process handle
// needs no move, as the map finds it by pid.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      stdout_(std::move(other.stdout_)),
      stderr_(std::move(other.stderr_)),
      reaped_(std::exchange(other.reaped_, false)),
      status_(other.status_) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    // The child held so far must be ended and reaped first; once its pid is overwritten, nothing
    // here could close its handle.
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
    // wait() has no time limit, so without the kill the destructor could block for as long as the
    // child runs.
    kill();
    wait();
  }
  closePipes();
}

void ChildProcess::kill() {
  if (pid_ <= 0 || reaped_) return;
  if (HANDLE process = processHandle(pid_); process != nullptr) ::TerminateProcess(process, kKilledStatus);
}

// A second call returns the stored status; an object without a child returns its initial 0. The
// status is -1 when no handle or exit code can be had. Large codes turn negative in the int:
// 0xC0000005 becomes -1073741819.
int ChildProcess::wait() {
  closePipes();
  if (pid_ <= 0 || reaped_) return status_;
  HANDLE process = processHandle(pid_);
  status_ = -1;
  if (process != nullptr) {
    ::WaitForSingleObject(process, INFINITE);
    DWORD code = 0;
    if (::GetExitCodeProcess(process, &code)) status_ = static_cast<int>(code);
    ::CloseHandle(process);
    std::lock_guard lock(gProcessesMutex);
    gProcesses.erase(pid_);
  }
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

  // Each captured stream is read on a thread of its own until the child
  // closes it, so a full stderr pipe never stalls the child's stdout.
  auto reader = [](int fd, std::string* sink) {
    return std::thread([fd, sink] {
      char buffer[16 * 1024];
      for (;;) {
        // End of stream and a read error both end the thread; what was read so far stays in the
        // sink.
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) return;
        sink->append(buffer, static_cast<size_t>(n));
      }
    });
  };
  std::vector<std::thread> readers;
  if (child.stdoutFd() >= 0) readers.push_back(reader(child.stdoutFd(), &result.out));
  if (child.stderrFd() >= 0) readers.push_back(reader(child.stderrFd(), &result.err));

  HANDLE process = processHandle(child.pid());
  if (process != nullptr) {
    const DWORD timeout = deadline ? static_cast<DWORD>(millisecondsUntil(*deadline)) : INFINITE;
    // With a deadline already past, the timeout is 0: a child that has ended by then still counts
    // as finished, and any other is killed and marked timedOut.
    if (::WaitForSingleObject(process, timeout) == WAIT_TIMEOUT) {
      child.kill();
      result.timedOut = true;
    }
  }
  // The pipes end once the child (and anything that shares its handles) is
  // gone; a kill above guarantees that.
  if (result.timedOut) ::WaitForSingleObject(process, INFINITE);
  // The readers use the child's descriptors and write into `result`, so they must be done before
  // wait() closes the pipes and before `result` is returned.
  for (std::thread& t : readers) t.join();
  result.exitCode = child.wait();
  return result;
}

void startDetached(const std::vector<std::string>& argv) {
  auto started = ChildProcess::start({argv, Output::kDiscard, Output::kDiscard, /*outlivesServer=*/true});
  if (!started) return;
  try {
    // The thread owns the child, and its wait() closes the process handle. If the server exits
    // first the thread is lost but the child goes on, since it is not in the job.
    std::thread([child = std::move(started).value()]() mutable { child.wait(); }).detach();
  } catch (const std::system_error&) {
  }
}

void endChildren() {
  // Reaches only children put in the job, so those started with outlivesServer are spared. Each
  // one ended here reports 137.
  if (HANDLE job = childrenJob(); job != nullptr) ::TerminateJobObject(job, kKilledStatus);
}

std::string findOnPath(std::string_view name) {
  if (name.empty()) return {};
  const std::vector<std::string> extensions = executableExtensions();
  auto tryCandidates = [&](const std::string& base) -> std::string {
    // A name that already carries an executable extension is taken as it
    // is; otherwise each extension of PATHEXT in turn.
    if (hasExtension(base)) {
      // "tool.v2" has an extension that is normally not in the list, so the loop below goes on to
      // try names such as "tool.v2.exe".
      const std::string ext = text::asciiLower(base.substr(base.rfind('.')));
      if (std::find(extensions.begin(), extensions.end(), ext) != extensions.end() && isFile(base)) return base;
    }
    for (const std::string& ext : extensions) {
      if (isFile(base + ext)) return base + ext;
    }
    return {};
  };
  // A name with a separator is never searched on PATH; only the extensions are tried on it.
  if (name.find_first_of("\\/") != std::string_view::npos) return tryCandidates(std::string(name));
  const std::string path = environment(L"PATH");
  std::string_view rest = path;
  while (!rest.empty()) {
    const size_t semicolon = rest.find(';');
    std::string dir(text::trimSpace(rest.substr(0, semicolon)));
    // PATH elements may be quoted. The size check keeps a lone quote from counting as both the
    // opening and the closing one.
    if (dir.size() >= 2 && dir.front() == '"' && dir.back() == '"') dir = dir.substr(1, dir.size() - 2);
    // Only absolute folders: a relative one names the working folder.
    if (WindowsPaths::isAbsolute(dir)) {
      std::string found = tryCandidates(WindowsPaths::join({dir, name}));
      if (!found.empty()) return found;
    }
    if (semicolon == std::string_view::npos) break;
    rest.remove_prefix(semicolon + 1);
  }
  return {};
}

}  // namespace tovira::platform
