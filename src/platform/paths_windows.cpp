/*
 * Finds the running program and the user's home through the Windows API, and lists the folders
 * where FFmpeg's tools may lie. A failed lookup gives an empty string, on which the tool list
 * leaves out its home entries.
 */
#include "platform/paths.h"

#include <windows.h>

#include <shlobj.h>

#include <cstdlib>
#include <vector>

#include "platform/win32/text.h"

namespace tovira::platform {

std::string executablePath() {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return {};
    // On truncation the call returns the buffer size itself, so only a smaller count means that
    // the whole path arrived.
    if (n < buffer.size()) return win32::narrow(win32::withoutExtendedPrefix(std::wstring(buffer.data(), n)));
    // Doubling from MAX_PATH runs 260, 520 and so on to 33280, the first size past this limit,
    // where the search gives up.
    if (buffer.size() >= 32768) return {};
    buffer.resize(buffer.size() * 2);
  }
}

// The user's profile folder (C:\Users\<name>), as the shell knows it; the
// USERPROFILE variable when the shell cannot tell.
std::string homeDir() {
  PWSTR path = nullptr;
  std::string home;
  // The shell allocates this string and the caller must free it whether or not the call succeeds;
  // CoTaskMemFree accepts null.
  if (::SHGetKnownFolderPath(FOLDERID_Profile, KF_FLAG_DEFAULT, nullptr, &path) == S_OK && path != nullptr) {
    home = win32::narrow(path);
  }
  ::CoTaskMemFree(path);
  if (home.empty()) {
    if (const wchar_t* profile = ::_wgetenv(L"USERPROFILE"); profile != nullptr) home = win32::narrow(profile);
  }
  return home;
}

std::vector<std::string> toolInstallCandidates(std::string_view name) {
  const std::string file = std::string(name) + ".exe";
  std::vector<std::string> out = {"C:\\ffmpeg\\bin\\" + file, "C:\\Program Files\\ffmpeg\\bin\\" + file,
                                  "C:\\Program Files\\ffmpeg\\ffmpeg-master-latest-win64-gpl\\bin\\" + file};
  if (const std::string home = homeDir(); !home.empty()) {
    out.push_back(home + "\\scoop\\apps\\ffmpeg\\current\\bin\\" + file);
    out.push_back(home + "\\AppData\\Local\\Microsoft\\WinGet\\Links\\" + file);
  }
  return out;
}

}  // namespace tovira::platform
