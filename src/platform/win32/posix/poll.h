#pragma once

// Windows only: poll over the server's own descriptors (sockets, pipes,
// events), carried out by platform/win32.
#include <tovira_winsock.h>

#define POLLRDHUP 0x4000

using nfds_t = unsigned long;

int poll(pollfd* fds, nfds_t count, int timeoutMs);
