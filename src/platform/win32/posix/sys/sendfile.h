#pragma once

// Windows only: the body of a file sent on a socket, by a read and send loop
// in platform/win32.
#include <sys/types.h>

#include <cstddef>

ssize_t sendfile(int socketFd, int fileFd, off_t* offset, size_t count);
