// A stand-in for FFmpeg in the Windows tests (no FFmpeg for Windows here):
// writes its arguments (UTF-8) and then a line every 100 ms to standard
// output, for as long as its first argument says in seconds (default 60),
// then exits 0. Started hidden and in the server's job, it shows that a
// transcode's child runs without a window and ends with the viewer or with
// the server.
#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

std::string utf8(const wchar_t* text) {
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(size > 0 ? static_cast<size_t>(size - 1) : 0, '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
  return out;
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  // Whether it got a console window of its own: a hidden child has none.
  std::printf("standin pid=%lu console=%s\n", ::GetCurrentProcessId(), ::GetConsoleWindow() != nullptr ? "yes" : "no");
  for (int i = 1; i < argc; ++i) std::printf("arg[%d]=%s\n", i, utf8(argv[i]).c_str());
  std::fflush(stdout);
  // As FFmpeg with an output of "-": the seconds may come last.
  const double seconds = argc > 1 ? std::wcstod(argv[argc > 2 && argv[1][0] == L'-' ? argc - 1 : 1], nullptr) : 60;
  for (int tick = 0; tick < (seconds > 0 ? seconds : 60) * 10; ++tick) {
    if (std::printf("frame %d\n", tick) < 0 || std::fflush(stdout) != 0) return 1;
    ::Sleep(100);
  }
  return 0;
}
