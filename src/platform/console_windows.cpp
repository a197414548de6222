#include "platform/console.h"

#include <windows.h>

#include <cstdio>

namespace tovira::platform {

void attachParentConsole() {
  // Output already goes somewhere (a pipe, a file, a console): keep it.
  const HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
  if (output != nullptr && output != INVALID_HANDLE_VALUE) {
    ::SetConsoleOutputCP(CP_UTF8);
    return;
  }
  if (!::AttachConsole(ATTACH_PARENT_PROCESS)) return;  // started without a console
  ::SetConsoleOutputCP(CP_UTF8);
  FILE* stream = nullptr;
  ::freopen_s(&stream, "CONOUT$", "w", stdout);
  ::freopen_s(&stream, "CONOUT$", "w", stderr);
  const HANDLE console = ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                       nullptr, OPEN_EXISTING, 0, nullptr);
  if (console != INVALID_HANDLE_VALUE) {
    ::SetStdHandle(STD_OUTPUT_HANDLE, console);
    ::SetStdHandle(STD_ERROR_HANDLE, console);
  }
}

}  // namespace tovira::platform
