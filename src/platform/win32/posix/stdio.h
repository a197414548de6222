#pragma once

// Windows only: rename on UTF-8 paths that replaces an existing target, as
// POSIX's does (the C runtime's takes the ANSI code page and refuses an
// existing target). Carried out by platform/win32.
#include_next <stdio.h>

int tovira_rename(const char* from, const char* to);
#define rename tovira_rename
