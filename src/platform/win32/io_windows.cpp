// Windows only: descriptors, pipes, event counters, poll and the BSD socket
// calls, on Windows handles and Winsock sockets.

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/win32/descriptor.h"
#include "platform/win32/text.h"

namespace tovira::win32 {
namespace {

// Backs descriptor numbers with a table of shared Descriptor objects and runs the POSIX I/O and
// socket calls on them. A call looks its number up with descriptor() or socketOf(), which hold
// gTableMutex briefly and return a shared reference, then works without that lock. So close frees
// the number at once, but the handle lasts until running calls let go. read and write branch on
// the kind: sockets to recv and send, event counters to a mutex and condition variable, the rest
// to ReadFile and WriteFile. poll combines WSAPoll with repeated looks at pipes and counters.
std::mutex gTableMutex;
// The index is the descriptor number and a null entry is a free one. Touch it only with
// gTableMutex held.
std::vector<std::shared_ptr<Descriptor>> gTable;

struct WinsockStart {
  WinsockStart() {
    WSADATA data;
    ::WSAStartup(MAKEWORD(2, 2), &data);
  }
};

// The local static makes the start-up run once, even when several threads open their first socket
// together. socket() calls this; the other socket calls need a descriptor that already came from
// there.
void startWinsock() { static WinsockStart started; }

// Wraps one of the process's own streams, for fd 0 to 2. Null means the process has no such
// stream, as in a program without a console, and the caller reports EBADF. `owned` is cleared so
// that dropping the object leaves the handle open.
std::shared_ptr<Descriptor> standardStream(int fd) {
  const DWORD which = fd == 0 ? STD_INPUT_HANDLE : fd == 1 ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE;
  HANDLE handle = ::GetStdHandle(which);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return nullptr;
  auto object = std::make_shared<Descriptor>();
  object->owned = false;
  object->handle = handle;
  DWORD mode = 0;
  switch (::GetFileType(handle)) {
    case FILE_TYPE_CHAR:
      // Character devices include more than consoles. GetConsoleMode succeeds only on a real
      // console, so output sent to NUL becomes kFile and isatty says no.
      object->kind = ::GetConsoleMode(handle, &mode) ? DescriptorKind::kConsole : DescriptorKind::kFile;
      break;
    case FILE_TYPE_PIPE:
      object->kind = fd == 0 ? DescriptorKind::kPipeRead : DescriptorKind::kPipeWrite;
      break;
    case FILE_TYPE_DISK:
      object->kind = DescriptorKind::kFile;
      break;
    default:
      return nullptr;
  }
  return object;
}

int fail(int error) {
  errno = error;
  return -1;
}

// Call this straight after the failed Winsock call, before anything else can replace the thread's
// last error.
int failFromWinsock() { return fail(errnoFromWinsock(::WSAGetLastError())); }

// Readable without blocking: data waiting, or the other end gone.
bool pipeReadable(HANDLE handle, bool& hangUp) {
  DWORD available = 0;
  // A failed peek counts as a hang-up whatever its error, so that the reader goes on to ReadFile
  // and meets the end or the real error there instead of waiting.
  if (!::PeekNamedPipe(handle, nullptr, 0, nullptr, &available, nullptr)) {
    hangUp = true;
    return true;
  }
  return available > 0;
}

// An error or hang-up counts as ready too, so the receive that follows returns at once and reports
// it.
bool socketReady(SOCKET socket, short events, int timeoutMs) {
  WSAPOLLFD p{socket, events, 0};
  return ::WSAPoll(&p, 1, timeoutMs) > 0;
}

ssize_t readHandle(Descriptor& d, void* buffer, size_t size) {
  if (d.kind == DescriptorKind::kFolder) return fail(EISDIR);
  // ReadFile would block on an empty pipe, so non-blocking mode is imitated by peeking first.
  if (d.kind == DescriptorKind::kPipeRead && d.nonBlocking) {
    bool hangUp = false;
    if (!pipeReadable(d.handle, hangUp)) return fail(EAGAIN);
  }
  DWORD got = 0;
  // ReadFile takes a 32-bit length. Capping at 1 GiB gives a short read for larger requests, which
  // POSIX allows, so callers must go by the count returned.
  const DWORD want = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
  if (!::ReadFile(d.handle, buffer, want, &got, nullptr)) {
    const DWORD error = ::GetLastError();
    // A broken pipe means that the writing end is closed and the data used up, which POSIX reports
    // as 0, the end of the file.
    if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) return 0;
    return fail(errnoFromWin32(error));
  }
  return static_cast<ssize_t>(got);
}

ssize_t writeHandle(Descriptor& d, const void* data, size_t size) {
  if (d.kind == DescriptorKind::kFolder) return fail(EISDIR);
  // O_APPEND exists only as this flag; the handle was opened with ordinary write access, so the
  // position is moved to the end before each write.
  if (d.append) {
    LARGE_INTEGER zero{};
    ::SetFilePointerEx(d.handle, zero, nullptr, FILE_END);
  }
  DWORD put = 0;
  const DWORD want = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
  if (!::WriteFile(d.handle, data, want, &put, nullptr)) {
    const DWORD error = ::GetLastError();
    // Both errors mean that the reading end is closed or closing. There is no SIGPIPE here, so the
    // caller learns of it from EPIPE alone.
    if (error == ERROR_BROKEN_PIPE || error == ERROR_NO_DATA) return fail(EPIPE);
    return fail(errnoFromWin32(error));
  }
  return static_cast<ssize_t>(put);
}

// The returned reference keeps the socket open while the caller uses it, even if another thread
// closes fd in the meantime.
std::shared_ptr<Descriptor> socketOf(int fd) {
  auto d = descriptor(fd);
  if (d == nullptr) return nullptr;
  if (d->kind != DescriptorKind::kSocket) {
    errno = ENOTSOCK;
    return nullptr;
  }
  return d;
}

// Hands the socket over to a new Descriptor, which closes it. The nonBlocking flag must match the
// mode set in Winsock, as Winsock offers no way to ask for it and recv, recvfrom and fcntl rely on
// the flag.
int newSocketDescriptor(SOCKET socket, bool nonBlocking) {
  auto object = std::make_shared<Descriptor>();
  object->kind = DescriptorKind::kSocket;
  object->socket = socket;
  object->nonBlocking = nonBlocking;
  if (nonBlocking) {
    u_long on = 1;
    ::ioctlsocket(socket, FIONBIO, &on);
  }
  return addDescriptor(std::move(object));
}

}  // namespace

// Runs when the last reference goes, be it a table slot or a call still in progress. Event
// counters have neither a handle nor a socket, so nothing is closed for them.
Descriptor::~Descriptor() {
  if (!owned) return;
  if (socket != INVALID_SOCKET) ::closesocket(socket);
  if (handle != INVALID_HANDLE_VALUE && handle != nullptr) ::CloseHandle(handle);
}

// An empty slot from 0 to 2 is filled from the process's standard handle on lookup. The table is
// grown to three first so that those slots can be indexed.
std::shared_ptr<Descriptor> descriptor(int fd) {
  std::lock_guard lock(gTableMutex);
  if (fd < 0) {
    errno = EBADF;
    return nullptr;
  }
  if (gTable.size() < 3) gTable.resize(3);
  if (fd < 3 && gTable[fd] == nullptr) gTable[fd] = standardStream(fd);
  if (static_cast<size_t>(fd) >= gTable.size() || gTable[fd] == nullptr) {
    errno = EBADF;
    return nullptr;
  }
  return gTable[fd];
}

int addDescriptor(std::shared_ptr<Descriptor> object, int lowest) {
  std::lock_guard lock(gTableMutex);
  if (gTable.size() < 3) gTable.resize(3);
  // 0 to 2 stay the standard streams unless asked for.
  size_t fd = std::max(lowest, 3);
  while (fd < gTable.size() && gTable[fd] != nullptr) ++fd;
  // Asking for 10 or more with a table of 6 entries grows it to 11; slots 6 to 9 stay null and
  // free for later calls.
  if (fd >= gTable.size()) gTable.resize(fd + 1);
  gTable[fd] = std::move(object);
  return static_cast<int>(fd);
}

// Winsock numbers its errors apart from errno, so they must pass through here before reaching a
// caller. Codes without a case become EIO.
int errnoFromWinsock(int error) {
  switch (error) {
    case WSAEINTR:
      return EINTR;
    case WSAEBADF:
    case WSAENOTSOCK:
      return EBADF;
    case WSAEACCES:
      return EACCES;
    case WSAEFAULT:
      return EFAULT;
    case WSAEINVAL:
      return EINVAL;
    case WSAEMFILE:
      return EMFILE;
    // connect handles this code itself, because POSIX calls a connection under way EINPROGRESS.
    case WSAEWOULDBLOCK:
      return EAGAIN;
    case WSAEINPROGRESS:
      return EINPROGRESS;
    case WSAEALREADY:
      return EALREADY;
    case WSAEMSGSIZE:
      return EMSGSIZE;
    case WSAEAFNOSUPPORT:
      return EAFNOSUPPORT;
    case WSAEADDRINUSE:
      return EADDRINUSE;
    case WSAEADDRNOTAVAIL:
      return EADDRNOTAVAIL;
    case WSAENETDOWN:
      return ENETDOWN;
    case WSAENETUNREACH:
      return ENETUNREACH;
    case WSAECONNABORTED:
      return ECONNABORTED;
    case WSAECONNRESET:
      return ECONNRESET;
    case WSAENOBUFS:
      return ENOBUFS;
    case WSAEISCONN:
      return EISCONN;
    case WSAENOTCONN:
      return ENOTCONN;
    // Sending after the sending side was shut down is EPIPE in POSIX; recv catches this code
    // earlier and returns 0.
    case WSAESHUTDOWN:
      return EPIPE;
    case WSAETIMEDOUT:
      return ETIMEDOUT;
    case WSAECONNREFUSED:
      return ECONNREFUSED;
    case WSAEHOSTUNREACH:
      return EHOSTUNREACH;
    default:
      return EIO;
  }
}

}  // namespace tovira::win32

using tovira::win32::Descriptor;
using tovira::win32::DescriptorKind;

ssize_t read(int fd, void* buffer, size_t size) {
  auto d = tovira::win32::descriptor(fd);
  if (d == nullptr) return -1;
  switch (d->kind) {
    case DescriptorKind::kSocket:
      return recv(fd, buffer, size, 0);
    case DescriptorKind::kEvent: {
      // A counter is transferred as one 8-byte integer, so a smaller buffer is refused before
      // anything is taken.
      if (size < 8) return tovira::win32::fail(EINVAL);
      std::unique_lock lock(d->mu);
      if (d->count == 0 && d->nonBlocking) return tovira::win32::fail(EAGAIN);
      // The wait releases the mutex, which lets write add to the count. The condition is tested
      // again on waking, since another reader may have emptied the counter first.
      d->cv.wait(lock, [&] { return d->count > 0; });
      // The whole count is taken at once: after writes of 1 and 2, one read gives 3 and the next
      // one waits or fails with EAGAIN.
      std::memcpy(buffer, &d->count, 8);
      d->count = 0;
      return 8;
    }
    default:
      return tovira::win32::readHandle(*d, buffer, size);
  }
}

ssize_t write(int fd, const void* data, size_t size) {
  auto d = tovira::win32::descriptor(fd);
  if (d == nullptr) return -1;
  switch (d->kind) {
    case DescriptorKind::kSocket:
      return send(fd, data, size, 0);
    case DescriptorKind::kEvent: {
      if (size < 8) return tovira::win32::fail(EINVAL);
      std::uint64_t add = 0;
      // Copied because the caller's bytes need not be aligned for a 64-bit integer.
      std::memcpy(&add, data, 8);
      {
        // The lock ends before the notification, so that a woken reader does not run straight into
        // a mutex still held.
        std::lock_guard lock(d->mu);
        d->count += add;
      }
      d->cv.notify_all();
      return 8;
    }
    default:
      return tovira::win32::writeHandle(*d, data, size);
  }
}

ssize_t pread(int fd, void* buffer, size_t size, off_t offset) {
  auto d = tovira::win32::descriptor(fd);
  if (d == nullptr) return -1;
  // Only files have positions to read at; for the other kinds but folders, POSIX asks for ESPIPE.
  if (d->kind != DescriptorKind::kFile)
    return tovira::win32::fail(d->kind == DescriptorKind::kFolder ? EISDIR : ESPIPE);
  OVERLAPPED at{};
  // The 64-bit offset is split into halves: 5 GiB, 0x140000000, gives Offset 0x40000000 and
  // OffsetHigh 1.
  at.Offset = static_cast<DWORD>(static_cast<unsigned long long>(offset) & 0xFFFFFFFFu);
  at.OffsetHigh = static_cast<DWORD>(static_cast<unsigned long long>(offset) >> 32);
  DWORD got = 0;
  const DWORD want = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
  if (!::ReadFile(d->handle, buffer, want, &got, &at)) {
    const DWORD error = ::GetLastError();
    // With an explicit offset, a read starting at or past the end fails with this error instead of
    // succeeding with 0 bytes.
    if (error == ERROR_HANDLE_EOF) return 0;
    return tovira::win32::fail(tovira::win32::errnoFromWin32(error));
  }
  return static_cast<ssize_t>(got);
}

off_t lseek(int fd, off_t offset, int whence) {
  auto d = tovira::win32::descriptor(fd);
  if (d == nullptr) return -1;
  if (d->kind != DescriptorKind::kFile) return tovira::win32::fail(ESPIPE);
  LARGE_INTEGER move{};
  move.QuadPart = offset;
  LARGE_INTEGER position{};
  // Any value other than SEEK_SET and SEEK_CUR is taken as SEEK_END.
  const DWORD method = whence == SEEK_SET ? FILE_BEGIN : whence == SEEK_CUR ? FILE_CURRENT : FILE_END;
  if (!::SetFilePointerEx(d->handle, move, &position, method)) return tovira::win32::failFromLastError();
  return position.QuadPart;
}

int close(int fd) {
  // Declared outside the locked block so that the object, if this was its last reference, is
  // destroyed after gTableMutex is released; closing a handle then does not hold up other lookups.
  std::shared_ptr<Descriptor> object;
  {
    std::lock_guard lock(tovira::win32::gTableMutex);
    if (fd < 0 || static_cast<size_t>(fd) >= tovira::win32::gTable.size() || tovira::win32::gTable[fd] == nullptr) {
      return tovira::win32::fail(EBADF);
    }
    // Moving out leaves the slot null, which marks the number free for addDescriptor.
    object = std::move(tovira::win32::gTable[fd]);
  }
  return 0;  // the handle closes with the last reference
}

// Both numbers share one Descriptor, so the file position, the non-blocking flag and a receive
// shutdown are seen through either.
int dup(int fd) {
  auto d = tovira::win32::descriptor(fd);
  if (d == nullptr) return -1;
  return tovira::win32::addDescriptor(d);
}

// The lookup comes before the lock because descriptor() takes the same mutex, which is not
// recursive. Whatever `target` named before loses that reference, and closes if it was the last.
int dup2(int fd, int target) {
  auto d = tovira::win32::descriptor(fd);
  if (d == nullptr) return -1;
  if (fd == target) return target;
  std::lock_guard lock(tovira::win32::gTableMutex);
  if (static_cast<size_t>(target) >= tovira::win32::gTable.size()) tovira::win32::gTable.resize(target + 1);
  tovira::win32::gTable[target] = d;
  return target;
}

int pipe2(int fds[2], int flags) {
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  // Null security attributes keep both ends from being inherited by child processes. The size,
  // 65536 bytes, is a suggestion to Windows. On failure `fds` is left unchanged.
  if (!::CreatePipe(&readEnd, &writeEnd, nullptr, 1 << 16)) return tovira::win32::failFromLastError();
  auto reader = std::make_shared<Descriptor>();
  reader->kind = DescriptorKind::kPipeRead;
  reader->handle = readEnd;
  reader->nonBlocking = (flags & O_NONBLOCK) != 0;
  auto writer = std::make_shared<Descriptor>();
  writer->kind = DescriptorKind::kPipeWrite;
  writer->handle = writeEnd;
  writer->nonBlocking = (flags & O_NONBLOCK) != 0;
  fds[0] = tovira::win32::addDescriptor(std::move(reader));
  fds[1] = tovira::win32::addDescriptor(std::move(writer));
  return 0;
}

int pipe(int fds[2]) { return pipe2(fds, 0); }

// The counter lives wholly in the Descriptor, with no Windows object behind it, so it can be
// waited for only through read and poll here.
int eventfd(unsigned int initial, int flags) {
  auto object = std::make_shared<Descriptor>();
  object->kind = DescriptorKind::kEvent;
  object->count = initial;
  object->nonBlocking = (flags & EFD_NONBLOCK) != 0;
  return tovira::win32::addDescriptor(std::move(object));
}

int fcntl(int fd, int command, ...) {
  va_list args;
  va_start(args, command);
  // The extra argument is fetched only for commands other than the two getters, because reading
  // one that was not passed is undefined behaviour.
  const int argument = command == F_GETFL || command == F_GETFD ? 0 : va_arg(args, int);
  va_end(args);
  auto d = tovira::win32::descriptor(fd);
  if (d == nullptr) return -1;
  switch (command) {
    case F_GETFL:
      return d->nonBlocking ? O_NONBLOCK : 0;
    case F_SETFL:
      // The flag is changed for all kinds; a socket must also be switched in Winsock, or the two
      // would disagree.
      d->nonBlocking = (argument & O_NONBLOCK) != 0;
      if (d->kind == DescriptorKind::kSocket) {
        u_long on = d->nonBlocking ? 1 : 0;
        ::ioctlsocket(d->socket, FIONBIO, &on);
      }
      return 0;
    case F_GETFD:
      return FD_CLOEXEC;  // no handle of the server is inherited by accident
    case F_SETFD:
      return 0;
    case F_DUPFD_CLOEXEC:
      // The argument is the lowest number wanted. The duplicate shares the object, as with dup.
      return tovira::win32::addDescriptor(d, argument);
    default:
      return tovira::win32::fail(EINVAL);
  }
}

int fsync(int fd) {
  auto d = tovira::win32::descriptor(fd);
  if (d == nullptr) return -1;
  if (d->kind == DescriptorKind::kFolder) return 0;  // folders have nothing to flush here
  if (!::FlushFileBuffers(d->handle)) return tovira::win32::failFromLastError();
  return 0;
}

int isatty(int fd) {
  auto d = tovira::win32::descriptor(fd);
  return d != nullptr && d->kind == DescriptorKind::kConsole ? 1 : 0;
}

int poll(pollfd* fds, nfds_t count, int timeoutMs) {
  constexpr long long kSocketSliceMs = 100;
  // Looked up once and held until poll returns, so the handles stay valid even if another thread
  // closes the descriptors during the wait.
  std::vector<std::shared_ptr<Descriptor>> objects(count);
  // Bad and negative numbers do not clear this. With no usable entries at all, poll just waits out
  // its timeout in socket slices.
  bool onlySockets = true;
  for (nfds_t i = 0; i < count; ++i) {
    fds[i].revents = 0;
    if (fds[i].fd < 0) continue;
    objects[i] = tovira::win32::descriptor(static_cast<int>(fds[i].fd));
    if (objects[i] != nullptr && objects[i]->kind != DescriptorKind::kSocket) onlySockets = false;
  }
  using Clock = std::chrono::steady_clock;
  // A negative timeout means no limit; the deadline is then not used to end the wait.
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
  for (;;) {
    int ready = 0;
    std::vector<WSAPOLLFD> sockets;
    std::vector<nfds_t> socketIndex;
    for (nfds_t i = 0; i < count; ++i) {
      if (fds[i].fd < 0) continue;
      const auto& d = objects[i];
      const short wanted = fds[i].events;
      short got = 0;
      if (d == nullptr) {
        // A bad descriptor counts as ready, so poll returns at once instead of waiting on a number
        // that names nothing.
        got = POLLNVAL;
      } else {
        switch (d->kind) {
          case DescriptorKind::kSocket: {
            if (d->readShut) {
              // Winsock does not wake a poll for a shutdown made on another
              // thread; Linux reports the hang-up.
              got = static_cast<short>(POLLHUP | (wanted & (POLLIN | POLLRDHUP)));
              break;
            }
            short events = 0;
            // WSAPoll rejects some flags in a request, POLLHUP among them, so only these two are
            // passed. Waiting for the peer's hang-up is therefore asked for as readability.
            if ((wanted & (POLLIN | POLLRDHUP)) != 0) events |= POLLRDNORM;
            if ((wanted & POLLOUT) != 0) events |= POLLWRNORM;
            sockets.push_back({d->socket, events, 0});
            // Maps the WSAPOLLFD at the same position back to its entry in `fds`, as the two lists
            // differ when other kinds are mixed in.
            socketIndex.push_back(i);
            // Goes on to the next entry without storing revents; a socket's result is filled in
            // after WSAPoll.
            continue;
          }
          case DescriptorKind::kPipeRead: {
            bool hangUp = false;
            // A hang-up is reported even when not asked for, as POSIX requires; waiting data only
            // when POLLIN was wanted.
            if (tovira::win32::pipeReadable(d->handle, hangUp)) got |= hangUp ? POLLHUP : (wanted & POLLIN);
            break;
          }
          case DescriptorKind::kEvent: {
            std::lock_guard lock(d->mu);
            if (d->count > 0) got |= wanted & POLLIN;
            // Adding to a counter does not wait in write, so it is writable at any time.
            got |= wanted & POLLOUT;
            break;
          }
          default:
            // Files, consoles and writing pipe ends are reported ready for whatever was asked.
            got = static_cast<short>(wanted & (POLLIN | POLLOUT));
            break;
        }
      }
      fds[i].revents = got;
      if (got != 0) ++ready;
    }
    int slice = 0;
    if (ready == 0) {
      // Rounded up, because 0.4 ms left would otherwise become a slice of 0 and the loop would
      // spin until the deadline. With sockets alone, a timeout of 250 ms runs in slices of about
      // 100, 100 and 50; with a pipe among them, 25 ms runs as 10, 10 and 5.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (onlySockets) {
        // In slices, so that a shutdown from another thread is seen.
        slice = static_cast<int>(
            std::min<long long>(timeoutMs < 0 ? kSocketSliceMs : std::max<long long>(left, 0), kSocketSliceMs));
      } else if (timeoutMs < 0 || left > 0) {
        // Pipes and events cannot be waited for together with sockets:
        // look again every few milliseconds.
        slice = static_cast<int>(std::min<long long>(timeoutMs < 0 ? 10 : left, 10));
      }
    }
    if (!sockets.empty() && ready > 0) slice = 0;
    if (!sockets.empty()) {
      // Also run when other entries are already ready, then with a slice of 0, so that the
      // sockets' revents are filled in before poll returns.
      const int n = ::WSAPoll(sockets.data(), static_cast<ULONG>(sockets.size()), slice);
      if (n < 0) return tovira::win32::failFromWinsock();
      const int readyBefore = ready;
      for (size_t k = 0; k < sockets.size(); ++k) {
        pollfd& p = fds[socketIndex[k]];
        const short r = sockets[k].revents;
        short got = 0;
        // Data arriving for a caller who asked only for POLLRDHUP leaves `got` at 0; the pause
        // after this loop covers that case.
        if ((r & (POLLRDNORM | POLLRDBAND)) != 0) got |= p.events & POLLIN;
        if ((r & POLLWRNORM) != 0) got |= p.events & POLLOUT;
        // A closed connection also counts as readable where that was asked for, since a read then
        // returns its end without blocking.
        if ((r & POLLHUP) != 0) got |= POLLHUP | (p.events & (POLLIN | POLLRDHUP));
        if ((r & POLLERR) != 0) got |= POLLERR;
        if ((r & POLLNVAL) != 0) got |= POLLNVAL;
        p.revents = got;
        if (got != 0) ++ready;
      }
      // Only events nobody asked for (data on a socket watched for its
      // hang-up): wait out the slice instead of spinning.
      if (ready == readyBefore && n > 0 && slice != 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(slice < 0 ? 10 : std::min(slice, 10)));
      }
    } else if (ready == 0 && slice != 0) {
      // With no sockets there is no WSAPoll to wait in, so the slice is slept through before the
      // next look.
      std::this_thread::sleep_for(std::chrono::milliseconds(slice < 0 ? 10 : slice));
    }
    // Readiness is tested before the deadline, so something found in the last pass is still
    // reported. A timeout of 0 makes exactly one pass.
    if (ready > 0) return ready;
    if (timeoutMs >= 0 && Clock::now() >= deadline) return 0;
  }
}

int socket(int family, tovira::win32::SocketType type, int protocol) {
  tovira::win32::startWinsock();
  // Winsock knows only the plain socket type, so the two flag bits are removed before the call.
  // Close-on-exec needs no further step, as sockets are created here without handle inheritance.
  const int base = type.value & ~(static_cast<int>(tovira::win32::kSocketCloseOnExec) +
                                  static_cast<int>(tovira::win32::kSocketNonBlocking));
  SOCKET s = ::WSASocketW(family, base, protocol, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return tovira::win32::failFromWinsock();
  return tovira::win32::newSocketDescriptor(s, (type.value & tovira::win32::kSocketNonBlocking) != 0);
}

// Declares `d` in the calling function and returns -1 when the lookup fails, with errno already
// set. It expands to two statements, so it cannot be the unbraced body of an if. The reference in
// `d` keeps the socket open until the function returns.
#define TOVIRA_SOCKET_OR_FAIL(d, fd)    \
  auto d = tovira::win32::socketOf(fd); \
  if (d == nullptr) return -1

int bind(int fd, const sockaddr* address, socklen_t length) {
  TOVIRA_SOCKET_OR_FAIL(d, fd);
  // The SOCKET argument selects Winsock's function of the same name; passing fd would call this
  // wrapper again. The calls below work the same way.
  if (::bind(d->socket, address, length) != 0) return tovira::win32::failFromWinsock();
  return 0;
}

int listen(int fd, int backlog) {
  TOVIRA_SOCKET_OR_FAIL(d, fd);
  if (::listen(d->socket, backlog) != 0) return tovira::win32::failFromWinsock();
  return 0;
}

int accept4(int fd, sockaddr* address, socklen_t* length, int flags) {
  TOVIRA_SOCKET_OR_FAIL(d, fd);
  SOCKET s = ::accept(d->socket, address, length);
  if (s == INVALID_SOCKET) return tovira::win32::failFromWinsock();
  ::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
  // Without this reset, a socket accepted from a non-blocking listener would fail with EAGAIN
  // although its Descriptor says it blocks. newSocketDescriptor turns non-blocking mode on again
  // when the flags ask for it.
  if (d->nonBlocking) {
    // An accepted socket inherits the listener's mode on Windows.
    u_long off = 0;
    ::ioctlsocket(s, FIONBIO, &off);
  }
  return tovira::win32::newSocketDescriptor(s, (flags & O_NONBLOCK) != 0);
}

int accept(int fd, sockaddr* address, socklen_t* length) { return accept4(fd, address, length, 0); }

int connect(int fd, const sockaddr* address, socklen_t length) {
  TOVIRA_SOCKET_OR_FAIL(d, fd);
  if (::connect(d->socket, address, length) != 0) {
    const int error = ::WSAGetLastError();
    // A non-blocking connect that has merely started is EINPROGRESS in POSIX; the general table
    // would give EAGAIN. The caller then polls for POLLOUT.
    return tovira::win32::fail(error == WSAEWOULDBLOCK ? EINPROGRESS : tovira::win32::errnoFromWinsock(error));
  }
  return 0;
}

int shutdown(int fd, int how) {
  TOVIRA_SOCKET_OR_FAIL(d, fd);
  // Recorded on the shared object for poll, which looks at it once per slice, so a waiting thread
  // notices within about 100 ms, also through a duplicate descriptor.
  if (how == SHUT_RD || how == SHUT_RDWR) d->readShut = true;
  if (::shutdown(d->socket, how) != 0) return tovira::win32::failFromWinsock();
  return 0;
}

int setsockopt(int fd, int level, int name, const void* value, socklen_t length) {
  TOVIRA_SOCKET_OR_FAIL(d, fd);
  if (::setsockopt(d->socket, level, name, static_cast<const char*>(value), length) != 0) {
    return tovira::win32::failFromWinsock();
  }
  return 0;
}

int getsockopt(int fd, int level, int name, void* value, socklen_t* length) {
  TOVIRA_SOCKET_OR_FAIL(d, fd);
  if (::getsockopt(d->socket, level, name, static_cast<char*>(value), length) != 0) {
    return tovira::win32::failFromWinsock();
  }
  return 0;
}

int getsockname(int fd, sockaddr* address, socklen_t* length) {
  TOVIRA_SOCKET_OR_FAIL(d, fd);
  if (::getsockname(d->socket, address, length) != 0) return tovira::win32::failFromWinsock();
  return 0;
}

int getpeername(int fd, sockaddr* address, socklen_t* length) {
  TOVIRA_SOCKET_OR_FAIL(d, fd);
  if (::getpeername(d->socket, address, length) != 0) return tovira::win32::failFromWinsock();
  return 0;
}

ssize_t send(int fd, const void* data, size_t size, int flags) {
  TOVIRA_SOCKET_OR_FAIL(d, fd);
  // Winsock takes an int length. Larger requests are cut to 1 GiB and give a short count, so
  // callers send the rest in a loop as sendfile does.
  const int want = static_cast<int>(std::min<size_t>(size, 1u << 30));
  const int n = ::send(d->socket, static_cast<const char*>(data), want, flags & ~MSG_DONTWAIT);
  if (n == SOCKET_ERROR) return tovira::win32::failFromWinsock();
  return n;
}

// The char pointer forms keep such calls from being ambiguous: Winsock's own send matches the data
// pointer better, while the form above matches the int descriptor better. The cast to void pointer
// leads to that main form.
ssize_t send(int fd, const char* data, int size, int flags) {
  return send(fd, static_cast<const void*>(data), static_cast<size_t>(size), flags);
}

ssize_t send(int fd, const char* data, size_t size, int flags) {
  return send(fd, static_cast<const void*>(data), size, flags);
}

ssize_t recv(int fd, void* buffer, size_t size, int flags) {
  TOVIRA_SOCKET_OR_FAIL(d, fd);
  // Winsock has no MSG_DONTWAIT, so on a blocking socket a poll with no timeout stands in for it.
  // A non-blocking socket needs no such check, because its receive returns at once anyway.
  if ((flags & MSG_DONTWAIT) != 0 && !d->nonBlocking && !tovira::win32::socketReady(d->socket, POLLRDNORM, 0)) {
    return tovira::win32::fail(EAGAIN);
  }
  const int want = static_cast<int>(std::min<size_t>(size, 1u << 30));
  const int n = ::recv(d->socket, static_cast<char*>(buffer), want, flags & ~MSG_DONTWAIT);
  if (n == SOCKET_ERROR) {
    const int error = ::WSAGetLastError();
    // A connection the peer reset reads as its end, as on Linux after a
    // shutdown of our side.
    if (error == WSAESHUTDOWN) return 0;
    return tovira::win32::fail(tovira::win32::errnoFromWinsock(error));
  }
  return n;
}

ssize_t recv(int fd, char* buffer, int size, int flags) {
  return recv(fd, static_cast<void*>(buffer), static_cast<size_t>(size), flags);
}

ssize_t recv(int fd, char* buffer, size_t size, int flags) { return recv(fd, static_cast<void*>(buffer), size, flags); }

ssize_t sendto(int fd, const void* data, size_t size, int flags, const sockaddr* to, socklen_t length) {
  TOVIRA_SOCKET_OR_FAIL(d, fd);
  const int n =
      ::sendto(d->socket, static_cast<const char*>(data), static_cast<int>(size), flags & ~MSG_DONTWAIT, to, length);
  if (n == SOCKET_ERROR) return tovira::win32::failFromWinsock();
  return n;
}

ssize_t sendto(int fd, const char* data, size_t size, int flags, const sockaddr* to, socklen_t length) {
  return sendto(fd, static_cast<const void*>(data), size, flags, to, length);
}

ssize_t recvfrom(int fd, void* buffer, size_t size, int flags, sockaddr* from, socklen_t* length) {
  TOVIRA_SOCKET_OR_FAIL(d, fd);
  if ((flags & MSG_DONTWAIT) != 0 && !d->nonBlocking && !tovira::win32::socketReady(d->socket, POLLRDNORM, 0)) {
    return tovira::win32::fail(EAGAIN);
  }
  const int n =
      ::recvfrom(d->socket, static_cast<char*>(buffer), static_cast<int>(size), flags & ~MSG_DONTWAIT, from, length);
  if (n == SOCKET_ERROR) {
    const int error = ::WSAGetLastError();
    // A datagram larger than the buffer: its start, as on Linux.
    if (error == WSAEMSGSIZE) return static_cast<ssize_t>(size);
    return tovira::win32::fail(tovira::win32::errnoFromWinsock(error));
  }
  return n;
}

ssize_t recvfrom(int fd, char* buffer, size_t size, int flags, sockaddr* from, socklen_t* length) {
  return recvfrom(fd, static_cast<void*>(buffer), size, flags, from, length);
}

// Sends the pieces of msg_iov in order with a single call, without first copying them together.
// The message's address, its control data and the flags argument are not used.
ssize_t sendmsg(int fd, const msghdr* message, int) {
  TOVIRA_SOCKET_OR_FAIL(d, fd);
  std::vector<WSABUF> buffers(message->msg_iovlen);
  for (size_t i = 0; i < message->msg_iovlen; ++i) {
    buffers[i].buf = static_cast<char*>(message->msg_iov[i].iov_base);
    buffers[i].len = static_cast<ULONG>(message->msg_iov[i].iov_len);
  }
  DWORD sent = 0;
  // With no OVERLAPPED structure or completion routine, the call finishes before it returns, so
  // `sent` is valid and the local buffer list may go away.
  if (::WSASend(d->socket, buffers.data(), static_cast<DWORD>(buffers.size()), &sent, 0, nullptr, nullptr) != 0) {
    return tovira::win32::failFromWinsock();
  }
  return static_cast<ssize_t>(sent);
}

// A read and send loop rather than TransmitFile: TransmitFile serves only two
// transfers at a time on the desktop editions of Windows, and a home server
// streams to several TVs and phones at once.
ssize_t sendfile(int socketFd, int fileFd, off_t* offset, size_t count) {
  auto file = tovira::win32::descriptor(fileFd);
  if (file == nullptr) return -1;
  char buffer[64 * 1024];
  // One call moves at most 64 KiB, so callers must repeat it: 200,000 bytes take at least four
  // calls, three of 65,536 and one of 3,392.
  const size_t want = std::min(count, sizeof buffer);
  const ssize_t got = offset != nullptr ? pread(fileFd, buffer, want, *offset) : read(fileFd, buffer, want);
  // Passes on 0 at the end of the file and -1 with errno from the failed read.
  if (got <= 0) return got;
  size_t done = 0;
  while (done < static_cast<size_t>(got)) {
    const ssize_t n = send(socketFd, buffer + done, static_cast<size_t>(got) - done, 0);
    if (n < 0) {
      // Bytes already sent must be reported, or the caller would send them twice; a lasting error
      // shows again on the next call.
      if (done > 0) break;
      return -1;
    }
    done += static_cast<size_t>(n);
  }
  // Advances by what was sent, not by what was read, so the next call reads the unsent part again.
  if (offset != nullptr) *offset += static_cast<off_t>(done);
  return static_cast<ssize_t>(done);
}
