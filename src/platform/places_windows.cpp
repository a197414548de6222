/*
 * Builds the lists of places on Windows: the user's own folders, the drives and the network
 * places. For drives and network places, the system calls are wrapped in a table of functions
 * handed to windowsDrives and windowsNetworkPlaces, which turn the answers into entries. The
 * user's folders take another path: the shell is asked first, the home folder is the fallback, and
 * a path that is not an existing folder is dropped. computerRootEntries joins the three lists in
 * that order.
 */
#include "platform/places.h"

#include <sys/stat.h>

#include <windows.h>

#include <shlobj.h>
#include <winnetwk.h>

#include "platform/paths.h"
#include "platform/win32/text.h"
#include "platform/windows_rules.h"

namespace tovira::platform {
namespace {

bool isFolder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The Windows calls themselves, linked directly (kernel32 and mpr are part
// of every Windows).
WindowsPlacesApi systemApi() {
  WindowsPlacesApi api;
  api.logicalDrives = [] { return static_cast<std::uint32_t>(::GetLogicalDrives()); };
  api.driveType = [](const std::string& root) {
    return static_cast<unsigned>(::GetDriveTypeW(win32::widen(root).c_str()));
  };
  // A failed query, such as a drive with no disc in it, returns false and leaves the label
  // untouched.
  api.volumeLabel = [](const std::string& root, std::string& label) {
    wchar_t buffer[261] = {};
    if (!::GetVolumeInformationW(win32::widen(root).c_str(), buffer, 261, nullptr, nullptr, nullptr, nullptr, 0)) {
      return false;
    }
    label = win32::narrow(buffer);
    return true;
  };
  api.openEnum = [](unsigned scope, void*& handle) {
    HANDLE opened = nullptr;
    const DWORD rc = ::WNetOpenEnumW(scope, RESOURCETYPE_DISK, 0, nullptr, &opened);
    handle = opened;
    return static_cast<unsigned long>(rc);
  };
  api.enumResource = [](void* handle, std::uint32_t& count, void* buffer, std::uint32_t& size) {
    // DWORD is unsigned long, a different type from std::uint32_t even at the same width, so the
    // call needs locals of its own.
    DWORD entries = count;
    DWORD bytes = size;
    const DWORD rc = ::WNetEnumResourceW(static_cast<HANDLE>(handle), &entries, buffer, &bytes);
    // Copied back whatever the result: when the buffer cannot hold even one entry, the call
    // reports the size it needs here.
    count = entries;
    size = bytes;
    return static_cast<unsigned long>(rc);
  };
  api.closeEnum = [](void* handle) { ::WNetCloseEnum(static_cast<HANDLE>(handle)); };
  return api;
}

// Empty when the shell has no path for the folder. The shell's string is freed on failure too,
// which is harmless for null.
std::string knownFolder(REFKNOWNFOLDERID id) {
  PWSTR path = nullptr;
  std::string out;
  if (::SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path) == S_OK && path != nullptr) {
    out = win32::narrow(path);
  }
  ::CoTaskMemFree(path);
  return out;
}

}  // namespace

// No mount table on Windows: drives come from the drive letters.
std::vector<MountEntry> hostMounts() { return {}; }
std::string mountKind(const MountEntry&, bool) { return {}; }

std::vector<Place> listSystemDrives() { return windowsDrives(systemApi()); }

std::vector<Place> listNetworkPlaces() { return windowsNetworkPlaces(systemApi()); }

// The user's folders where the shell keeps them (a Desktop or Documents
// moved into OneDrive included), else under the profile folder.
std::vector<Place> quickAccessEntries(const std::string& home) {
  struct WellKnown {
    const char* label;
    const KNOWNFOLDERID* id;
    const char* name;
  };
  static const WellKnown kFolders[] = {
      {"Área de trabalho", &FOLDERID_Desktop, "Desktop"},
      {"Documentos", &FOLDERID_Documents, "Documents"},
      {"Downloads", &FOLDERID_Downloads, "Downloads"},
      {"Vídeos", &FOLDERID_Videos, "Videos"},
      {"Músicas", &FOLDERID_Music, "Music"},
      {"Imagens", &FOLDERID_Pictures, "Pictures"},
  };
  std::vector<Place> entries;
  for (const WellKnown& folder : kFolders) {
    std::string path = knownFolder(*folder.id);
    // Only an empty answer from the shell leads here: with home C:\Users\me and no answer for
    // Videos, the Videos folder in that profile is tried. A shell path that does not exist is
    // skipped below, with no second try.
    if (path.empty() && !home.empty()) path = WindowsPaths::join({home, folder.name});
    if (path.empty() || !isFolder(path)) continue;
    entries.push_back({folder.label, path, "shortcut", "quick"});
  }
  return entries;
}

std::vector<Place> quickAccessEntries() { return quickAccessEntries(homeDir()); }

std::vector<Place> computerRootEntries() {
  std::vector<Place> entries = quickAccessEntries();
  const WindowsPlacesApi api = systemApi();
  for (Place& drive : windowsDrives(api)) entries.push_back(std::move(drive));
  for (Place& place : windowsNetworkPlaces(api)) entries.push_back(std::move(place));
  return entries;
}

}  // namespace tovira::platform
