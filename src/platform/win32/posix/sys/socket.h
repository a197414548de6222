#pragma once

// Windows only: the BSD socket calls on the server's own descriptors,
// carried out by platform/win32 with Winsock. The overloads below take an
// int descriptor and so win over Winsock's own SOCKET forms.
#include <sys/types.h>
#include <tovira_winsock.h>

#include <cstddef>

#define MSG_NOSIGNAL 0
#define MSG_DONTWAIT 0x40000
#define SHUT_RD SD_RECEIVE
#define SHUT_WR SD_SEND
#define SHUT_RDWR SD_BOTH

namespace tovira::win32 {
// A socket type with flags: socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)
// then picks the overload below rather than Winsock's.
struct SocketType {
  int value;
};
enum SocketTypeFlag { kSocketCloseOnExec = 0x80000, kSocketNonBlocking = 0x800 };
constexpr SocketType operator|(int type, SocketTypeFlag flag) { return {type | static_cast<int>(flag)}; }
}  // namespace tovira::win32
#define SOCK_CLOEXEC ::tovira::win32::kSocketCloseOnExec
#define SOCK_NONBLOCK ::tovira::win32::kSocketNonBlocking

struct iovec {
  void* iov_base;
  size_t iov_len;
};
struct msghdr {
  void* msg_name;
  int msg_namelen;
  iovec* msg_iov;
  size_t msg_iovlen;
  void* msg_control;
  size_t msg_controllen;
  int msg_flags;
};

int socket(int family, tovira::win32::SocketType type, int protocol);
int bind(int fd, const sockaddr* address, socklen_t length);
int listen(int fd, int backlog);
int accept(int fd, sockaddr* address, socklen_t* length);
int accept4(int fd, sockaddr* address, socklen_t* length, int flags);
int connect(int fd, const sockaddr* address, socklen_t length);
int shutdown(int fd, int how);
int setsockopt(int fd, int level, int name, const void* value, socklen_t length);
int getsockopt(int fd, int level, int name, void* value, socklen_t* length);
int getsockname(int fd, sockaddr* address, socklen_t* length);
int getpeername(int fd, sockaddr* address, socklen_t* length);
ssize_t send(int fd, const char* data, size_t size, int flags);
ssize_t send(int fd, const void* data, size_t size, int flags);
ssize_t send(int fd, const char* data, int size, int flags);
ssize_t recv(int fd, char* buffer, size_t size, int flags);
ssize_t recv(int fd, void* buffer, size_t size, int flags);
ssize_t recv(int fd, char* buffer, int size, int flags);
ssize_t sendto(int fd, const char* data, size_t size, int flags, const sockaddr* to, socklen_t length);
ssize_t sendto(int fd, const void* data, size_t size, int flags, const sockaddr* to, socklen_t length);
ssize_t recvfrom(int fd, char* buffer, size_t size, int flags, sockaddr* from, socklen_t* length);
ssize_t recvfrom(int fd, void* buffer, size_t size, int flags, sockaddr* from, socklen_t* length);
ssize_t sendmsg(int fd, const msghdr* message, int flags);
