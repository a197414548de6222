#pragma once
#include <sys/socket.h>

// The narrow (UTF-8 free, ASCII) error texts of getaddrinfo.
#undef gai_strerror
#define gai_strerror gai_strerrorA
