#pragma once

// Windows only: folder listings on UTF-8 paths, carried out by platform/win32
// with FindFirstFileExW. Names are UTF-8.
#include <sys/types.h>

enum { DT_UNKNOWN = 0, DT_FIFO = 1, DT_CHR = 2, DT_DIR = 4, DT_BLK = 6, DT_REG = 8, DT_LNK = 10, DT_SOCK = 12 };

struct dirent {
  unsigned long long d_ino;
  unsigned char d_type;
  char d_name[1024];
};

struct DIR;

DIR* opendir(const char* path);
DIR* fdopendir(int fd);
dirent* readdir(DIR* dir);
int closedir(DIR* dir);
int dirfd(DIR* dir);
