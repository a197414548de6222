#pragma once

// Windows only: a counter that poll sees as readable while it is above 0.
#include <sys/types.h>

#define EFD_CLOEXEC 0x80000
#define EFD_NONBLOCK 0x800

int eventfd(unsigned int initial, int flags);
