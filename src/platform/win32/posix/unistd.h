/*
 * Declares the POSIX file, descriptor and environment calls for code that runs on Windows, layered
 * over the toolchain's own unistd.h and filling in constants it leaves out.
 */
#pragma once

// Windows only: the descriptor and file calls of POSIX on the server's own
// descriptors and on UTF-8 paths, carried out by platform/win32.
#include <sys/types.h>

#include <cstddef>

#include_next <unistd.h>

#ifndef STDIN_FILENO
#define STDIN_FILENO 0
#define STDOUT_FILENO 1
#define STDERR_FILENO 2
#endif
#ifndef F_OK
// F_OK asks only whether the path exists; the other three are bits that can be joined, as in R_OK
// | W_OK = 6.
#define F_OK 0
#define X_OK 1
#define W_OK 2
#define R_OK 4
#endif

ssize_t read(int fd, void* buffer, size_t size);
ssize_t write(int fd, const void* data, size_t size);
ssize_t pread(int fd, void* buffer, size_t size, off_t offset);
off_t lseek(int fd, off_t offset, int whence);
int close(int fd);
int dup(int fd);
int dup2(int fd, int target);
int pipe(int fds[2]);
int pipe2(int fds[2], int flags);
int fsync(int fd);
int unlink(const char* path);
int rmdir(const char* path);
int access(const char* path, int mode);
int symlink(const char* target, const char* path);
int link(const char* target, const char* path);
ssize_t readlink(const char* path, char* buffer, size_t size);
char* getcwd(char* buffer, size_t size);
// chdir, mkdtemp, setenv and unsetenv are also declared in tovira_posix.h; the signatures must
// stay the same in both, or the declarations conflict or become separate overloads.
int chdir(const char* path);
char* mkdtemp(char* pattern);
int getpid();
int isatty(int fd);
int setenv(const char* name, const char* value, int overwrite);
int unsetenv(const char* name);
char* realpath(const char* path, char* resolved);
