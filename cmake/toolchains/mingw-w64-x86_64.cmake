# Cross build for 64-bit Windows with Debian's mingw-w64 (GCC 12, POSIX threads, so
# std::thread and std::jthread work). Used by the windows preset and by
# scripts/build-windows-deps.sh for every library it builds, so the server and its
# dependencies share one compiler and one set of flags.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TOVIRA_MINGW_TRIPLE x86_64-w64-mingw32)
# The -posix names: the unsuffixed ones may point at the win32-threads variant.
set(CMAKE_C_COMPILER ${TOVIRA_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TOVIRA_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${TOVIRA_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${TOVIRA_MINGW_TRIPLE}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${TOVIRA_MINGW_TRIPLE}-gcc-ranlib-posix CACHE FILEPATH "")

# Windows 10 is the oldest target: every translation unit sees the same API level
# (Asio also warns when none is given).
set(CMAKE_C_FLAGS_INIT "-D_WIN32_WINNT=0x0A00 -DWINVER=0x0A00")
set(CMAKE_CXX_FLAGS_INIT "-D_WIN32_WINNT=0x0A00 -DWINVER=0x0A00")

# The C and C++ runtimes and winpthread are linked in, so an executable needs only
# the DLLs that ship with Windows.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Headers and libraries come only from the mingw sysroot (zlib of
# libz-mingw-w64-dev lives there) and from the prefixes the caller adds to
# CMAKE_FIND_ROOT_PATH; never from the build machine's /usr.
list(APPEND CMAKE_FIND_ROOT_PATH /usr/${TOVIRA_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
