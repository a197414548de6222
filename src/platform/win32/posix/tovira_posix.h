#pragma once

// Windows only: included first in every file of the Windows build. The POSIX
// calls that C and C++ headers declare on Linux but the Windows C runtime
// lacks, carried out by platform/win32.
#ifdef __cplusplus
#include <cstddef>
int setenv(const char* name, const char* value, int overwrite);
int unsetenv(const char* name);
char* mkdtemp(char* pattern);
int chdir(const char* path);
#endif
