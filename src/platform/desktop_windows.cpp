/*
 * Opens links and puts a program shortcut on the desktop through the Windows shell. The
 * ensureDesktopShortcut form without arguments finds the executable and home folder; the other
 * resolves the desktop, stops if the shortcut exists, picks an icon and hands the paths to
 * saveShortcut, which drives the shell's COM link object. Paths are narrow strings until they are
 * widened for the Windows calls.
 */
#include "platform/desktop.h"

#include <windows.h>

#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include "platform/child_process.h"
#include "platform/paths.h"
#include "platform/win32/text.h"

namespace tovira::platform {
namespace {

constexpr std::string_view kShortcutName = "Tovira Server.lnk";

// A path that extendedPath cannot convert counts as absent; a folder counts as present, since
// nothing but the attributes is asked for.
bool exists(const std::string& path) {
  std::wstring wide;
  return win32::extendedPath(path, wide) && ::GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string knownDesktop() {
  // Starts as null because CoTaskMemFree runs on success and failure alike, and it accepts null.
  PWSTR path = nullptr;
  std::string out;
  if (::SHGetKnownFolderPath(FOLDERID_Desktop, KF_FLAG_DEFAULT, nullptr, &path) == S_OK && path != nullptr) {
    out = win32::narrow(path);
  }
  ::CoTaskMemFree(path);
  return out;
}

// Writes the shortcut with the shell's own link object, so no script and no
// quoting stand between the paths and the file.
void saveShortcut(const std::string& shortcut, const std::string& executable, const std::string& programDir,
                  const std::string& icon) {
  // COM must be set up on this thread before the link is created. If the thread already uses
  // another threading mode this call fails, but COM is usable then, so the link is still tried.
  const HRESULT init = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  IShellLinkW* link = nullptr;
  if (SUCCEEDED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                   reinterpret_cast<void**>(&link)))) {
    link->SetPath(win32::widen(executable).c_str());
    link->SetWorkingDirectory(win32::widen(programDir).c_str());
    // Index 0 is the first icon in the file. Without this call the shell shows the executable's
    // own icon.
    if (!icon.empty()) link->SetIconLocation(win32::widen(icon).c_str(), 0);
    link->SetDescription(L"Tovira Server");
    // Saving goes through a second interface of the same object, which holds its own reference, so
    // both pointers are released.
    IPersistFile* file = nullptr;
    if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
      file->Save(win32::widen(shortcut).c_str(), TRUE);
      file->Release();
    }
    link->Release();
  }
  // Comes after the releases, as no COM object may be used once COM is shut down, and balances a
  // successful init alone.
  if (SUCCEEDED(init)) ::CoUninitialize();
}

}  // namespace

void openBrowser(const std::string& url) { startDetached({"rundll32", "url.dll,FileProtocolHandler", url}); }

std::string desktopFolder(const std::string& home) {
  // The shell's Desktop follows a desktop moved elsewhere (into OneDrive);
  // another user's home gets its plain Desktop folder.
  if (home == homeDir()) {
    std::string desktop = knownDesktop();
    if (!desktop.empty()) return desktop;
  }
  return home.empty() ? std::string() : WindowsPaths::join({home, "Desktop"});
}

// The key is ignored because no user-dirs.dirs is read here: a fallback of "Videos" gives the
// Videos folder under home.
std::string xdgUserDir(const std::string& home, std::string_view, std::string_view fallback) {
  return WindowsPaths::join({home, fallback});
}

// Empty because the shortcut is a binary file that the shell's link object writes itself.
std::string desktopEntryText(const std::string&, const std::string&, const std::string&) { return {}; }

void ensureDesktopShortcut() {
  const std::string executable = executablePath();
  if (executable.empty()) return;
  const std::string home = homeDir();
  if (home.empty()) return;
  ensureDesktopShortcut(executable, home);
}

void ensureDesktopShortcut(const std::string& executable, const std::string& home) {
  if (executable.empty() || home.empty()) return;
  const std::string desktop = desktopFolder(home);
  if (desktop.empty()) return;
  const std::string shortcut = WindowsPaths::join({desktop, kShortcutName});
  // An existing shortcut is never updated, also when it points elsewhere.
  if (exists(shortcut)) return;
  const std::string programDir = WindowsPaths::parent(executable);
  std::string icon = WindowsPaths::join({programDir, "winres", "icon.ico"});
  if (!exists(icon)) {
    icon = WindowsPaths::join({programDir, "icon.ico"});
    // An empty icon makes saveShortcut leave the icon location unset.
    if (!exists(icon)) icon.clear();
  }
  saveShortcut(shortcut, executable, programDir, icon);
}

}  // namespace tovira::platform
