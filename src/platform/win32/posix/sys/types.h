#pragma once

// Windows only: the POSIX types with 64-bit file offsets.
#include_next <sys/types.h>

#include <cstdint>

using pid_t = _pid_t;
using mode_t = unsigned int;
using off_t = long long;
using dev_t = unsigned long long;
using ino_t = unsigned long long;
using nlink_t = unsigned int;
using uid_t = unsigned int;
using gid_t = unsigned int;
using blksize_t = long;
using blkcnt_t = long long;
