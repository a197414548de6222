/*
 * Gives the Windows build a POSIX-shaped struct stat with 64-bit sizes and timespec times,
 * together with the mode tests and calls that work on it, in place of the C runtime's own names.
 */
#pragma once

// Windows only: stat, lstat, fstat, fstatat, mkdir and chmod on UTF-8 paths,
// carried out by platform/win32 with the wide Windows API.
#include <sys/types.h>

#include <ctime>

#include_next <sys/stat.h>
#undef stat
#undef fstat

#ifndef S_IFMT
#define S_IFMT 0170000
#endif
#define S_IFLNK 0120000
#ifndef S_IFBLK
#define S_IFBLK 0060000
#endif
// These tests compare the whole type field, as the type values share bits: S_IFBLK (0060000)
// contains the bit of a folder (0040000), so testing that bit alone would take a block device for
// a folder.
#define S_ISDIR(m) (((m)&S_IFMT) == _S_IFDIR)
#define S_ISREG(m) (((m)&S_IFMT) == _S_IFREG)
#define S_ISLNK(m) (((m)&S_IFMT) == S_IFLNK)
#define S_ISCHR(m) (((m)&S_IFMT) == _S_IFCHR)
#define S_ISFIFO(m) (((m)&S_IFMT) == _S_IFIFO)
#define S_ISBLK(m) (((m)&S_IFMT) == S_IFBLK)
#define S_IRUSR 0400
#define S_IWUSR 0200
#define S_IXUSR 0100
#define S_IRWXU 0700

struct stat {
  unsigned long long st_dev;
  unsigned long long st_ino;
  unsigned int st_mode;
  unsigned int st_nlink;
  long long st_size;
  timespec st_atim;
  timespec st_mtim;
  timespec st_ctim;
};

#define AT_FDCWD (-100)
#define AT_SYMLINK_NOFOLLOW 0x100

int stat(const char* path, struct stat* out);
int lstat(const char* path, struct stat* out);
int fstat(int fd, struct stat* out);
int fstatat(int dirfd, const char* path, struct stat* out, int flags);
int mkdir(const char* path, unsigned mode);
int chmod(const char* path, unsigned mode);
int fchmod(int fd, unsigned mode);
unsigned umask(unsigned mask);
