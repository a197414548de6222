#pragma once

// Windows only. The server's descriptors: small integers, as POSIX gives
// them, each naming a file, folder, socket, pipe end or event counter that
// platform/win32 keeps. A descriptor copied by dup shares the object; the
// Windows handle closes when the last descriptor naming it is closed.

#include <tovira_winsock.h>
#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace tovira::win32 {

enum class DescriptorKind { kFile, kFolder, kSocket, kPipeRead, kPipeWrite, kEvent, kConsole };

struct Descriptor {
  DescriptorKind kind = DescriptorKind::kFile;
  HANDLE handle = INVALID_HANDLE_VALUE;
  SOCKET socket = INVALID_SOCKET;
  bool nonBlocking = false;
  bool append = false;
  std::atomic<bool> readShut{false};  // shutdown() of the receiving side
  bool owned = true;                  // false for the standard streams of the process
  std::wstring path;                  // files and folders: the \\?\ path opened

  // Event counters.
  std::mutex mu;
  std::condition_variable cv;
  std::uint64_t count = 0;

  Descriptor() = default;
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor();
};

// The object a descriptor names, or null (errno EBADF).
std::shared_ptr<Descriptor> descriptor(int fd);
// A new descriptor for `object`: the lowest free number from `lowest` on.
int addDescriptor(std::shared_ptr<Descriptor> object, int lowest = 0);
// The errno value closest to a Winsock error code.
int errnoFromWinsock(int error);

}  // namespace tovira::win32

namespace tovira::win32 {
// The Windows handle behind a file or pipe descriptor, INVALID_HANDLE_VALUE
// when there is none.
inline HANDLE handleOf(int fd) {
  auto d = descriptor(fd);
  return d != nullptr ? d->handle : INVALID_HANDLE_VALUE;
}
}  // namespace tovira::win32
