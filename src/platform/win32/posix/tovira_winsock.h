#pragma once

// Windows only: Winsock, with its `struct pollfd` (whose descriptor is a
// SOCKET) renamed, so that poll.h can give POSIX's, whose descriptor is an
// int like every other descriptor of the server. Every header here that
// needs Winsock includes it through this one.
#define pollfd tovira_winsock_pollfd
#include <winsock2.h>
#include <ws2tcpip.h>
#undef pollfd

struct pollfd {
  int fd;
  short events;
  short revents;
};
