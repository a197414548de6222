#pragma once

// Windows only: open on UTF-8 paths and the descriptor flags, carried out by
// platform/win32. Descriptors are the server's own (files, sockets, pipes,
// events), not the C runtime's.
#include <sys/types.h>

#include_next <fcntl.h>

#undef O_RDONLY
#undef O_WRONLY
#undef O_RDWR
#undef O_CREAT
#undef O_TRUNC
#undef O_EXCL
#undef O_APPEND
#define O_RDONLY 0x0
#define O_WRONLY 0x1
#define O_RDWR 0x2
#define O_ACCMODE 0x3
#define O_CREAT 0x40
#define O_EXCL 0x80
#define O_NOCTTY 0x100
#define O_TRUNC 0x200
#define O_APPEND 0x400
#define O_NONBLOCK 0x800
#define O_DIRECTORY 0x10000
#define O_NOFOLLOW 0x20000
#define O_CLOEXEC 0x80000

#define F_GETFL 3
#define F_SETFL 4
#define F_GETFD 1
#define F_SETFD 2
#define F_DUPFD_CLOEXEC 1030
#define FD_CLOEXEC 1

int open(const char* path, int flags, ...);
int openat(int dirfd, const char* path, int flags, ...);
int fcntl(int fd, int command, ...);
