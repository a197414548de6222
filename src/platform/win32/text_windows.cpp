#include "platform/win32/text.h"

#include <windows.h>

#include <cerrno>
#include <vector>

namespace tovira::win32 {

// The first call only measures and the second fills the string. Passing an explicit size keeps a
// terminator out of the result. Empty text returns early because the Windows call treats a size of
// 0 as an error.
std::wstring widen(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int size = static_cast<int>(utf8.size());
  const int length = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
  std::wstring out(static_cast<size_t>(length), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, out.data(), length);
  return out;
}

std::string narrow(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  const int size = static_cast<int>(utf16.size());
  // The last two arguments have to be null for CP_UTF8, or the call fails.
  const int length = ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), size, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(length), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), size, out.data(), length, nullptr, nullptr);
  return out;
}

namespace {

bool isSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

bool isDriveLetter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

// Appends the elements of `rest` to `out` (which ends with the root's "\"),
// dropping empty and "." elements and letting ".." remove the element before
// it, never the root.
void appendCleaned(std::wstring& out, std::wstring_view rest) {
  const size_t root = out.size();
  size_t i = 0;
  while (i < rest.size()) {
    while (i < rest.size() && isSeparator(rest[i])) ++i;
    size_t end = i;
    while (end < rest.size() && !isSeparator(rest[end])) ++end;
    const std::wstring_view element = rest.substr(i, end - i);
    i = end;
    if (element.empty() || element == L".") continue;
    if (element == L"..") {
      if (out.size() > root) {
        size_t cut = out.size() - 1;
        while (cut > root && out[cut - 1] != L'\\') --cut;
        out.resize(cut > root ? cut - 1 : root);
      }
      continue;
    }
    if (out.size() > root) out.push_back(L'\\');
    out.append(element);
  }
}

std::wstring currentFolder() {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    // On success n leaves out the terminator; when the buffer is too small, n is the size needed
    // including it. The loop asks again because the folder may change between calls.
    const DWORD n = ::GetCurrentDirectoryW(static_cast<DWORD>(buffer.size()), buffer.data());
    if (n == 0) return {};
    if (n < buffer.size()) return std::wstring(buffer.data(), n);
    buffer.resize(n);
  }
}

// The \\?\ form of an absolute wide path: "X:\rest" or "\\server\share\rest".
bool extendAbsolute(std::wstring_view path, std::wstring& out) {
  if (path.size() >= 2 && isDriveLetter(path[0]) && path[1] == L':') {
    out = L"\\\\?\\";
    out.push_back(path[0]);
    out += L":\\";
    appendCleaned(out, path.substr(2));
    return true;
  }
  if (path.size() >= 2 && isSeparator(path[0]) && isSeparator(path[1])) {
    // \\server\share: both names must be there and are kept whole.
    size_t i = 2;
    size_t serverEnd = i;
    while (serverEnd < path.size() && !isSeparator(path[serverEnd])) ++serverEnd;
    size_t shareStart = serverEnd + 1;
    size_t shareEnd = shareStart;
    while (shareEnd < path.size() && !isSeparator(path[shareEnd])) ++shareEnd;
    if (serverEnd == i || shareStart >= path.size() || shareEnd == shareStart) {
      errno = ENOENT;
      return false;
    }
    // Server and share become part of the root, so ".." cannot climb out of them:
    // \\srv\share\a\..\..\b gives \\?\UNC\srv\share\b.
    out = L"\\\\?\\UNC\\";
    out.append(path.substr(i, serverEnd - i));
    out.push_back(L'\\');
    out.append(path.substr(shareStart, shareEnd - shareStart));
    out.push_back(L'\\');
    appendCleaned(out, path.substr(shareEnd));
    return true;
  }
  errno = ENOENT;
  return false;
}

}  // namespace

bool extendedPath(std::string_view utf8, std::wstring& out) {
  if (utf8.empty() || utf8.find('\0') != std::string_view::npos) {
    errno = ENOENT;
    return false;
  }
  std::wstring path = widen(utf8);
  if (path.size() >= 4 && isSeparator(path[0]) && isSeparator(path[1]) && path[3] == L'\\') {
    if (path[2] == L'?') {
      out = std::move(path);
      return true;
    }
    if (path[2] == L'.') {
      errno = EINVAL;  // \\.\ names a device, never a file
      return false;
    }
  }
  if (path.size() >= 4 && isSeparator(path[0]) && path[1] == L'?' && path[2] == L'?' && isSeparator(path[3])) {
    errno = EINVAL;
    return false;
  }
  if (path.size() >= 2 && isDriveLetter(path[0]) && path[1] == L':') {
    if (path.size() > 2 && isSeparator(path[2])) return extendAbsolute(path, out);
    // "C:x" is relative to the drive's working folder; only the current
    // drive's is known, any other drive is taken from its root.
    const std::wstring cwd = currentFolder();
    // Setting bit 0x20 ignores the case of the letters. In C:\work, "c:x" becomes \\?\C:\work\x,
    // while "D:x" becomes \\?\D:\x.
    if (cwd.size() >= 2 && cwd[1] == L':' && (cwd[0] | 0x20) == (path[0] | 0x20)) {
      return extendAbsolute(cwd + L"\\" + path.substr(2), out);
    }
    return extendAbsolute(path.substr(0, 2) + L"\\" + path.substr(2), out);
  }
  if (path.size() >= 2 && isSeparator(path[0]) && isSeparator(path[1])) return extendAbsolute(path, out);
  std::wstring cwd = withoutExtendedPrefix(currentFolder());
  if (cwd.empty()) {
    errno = ENOENT;
    return false;
  }
  if (isSeparator(path[0])) {
    // Rooted on the working folder's volume.
    if (cwd.size() >= 2 && cwd[1] == L':') return extendAbsolute(cwd.substr(0, 2) + path, out);
    std::wstring share;
    if (!extendAbsolute(cwd, share)) return false;
    // \\?\UNC\server\share\ : keep the first six separators' worth.
    size_t count = 0;
    // end stops just after the sixth separator, the one that closes the share name, so out is a
    // complete root for appendCleaned.
    size_t end = 0;
    for (; end < share.size() && count < 6; ++end) {
      if (share[end] == L'\\') ++count;
    }
    out = share.substr(0, end);
    appendCleaned(out, path);
    return true;
  }
  return extendAbsolute(cwd + L"\\" + path, out);
}

std::wstring withoutExtendedPrefix(std::wstring path) {
  if (path.rfind(L"\\\\?\\UNC\\", 0) == 0) return L"\\\\" + path.substr(8);
  if (path.rfind(L"\\\\?\\", 0) == 0 && path.size() >= 6 && path[5] == L':') return path.substr(4);
  return path;
}

int errnoFromWin32(unsigned long error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_NOT_READY:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_NO_MORE_FILES:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_NETWORK_ACCESS_DENIED:
    case ERROR_CANNOT_MAKE:
      return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_DIR_NOT_EMPTY:
      return ENOTEMPTY;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
      return EPIPE;
    case ERROR_INVALID_HANDLE:
      return EBADF;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_CANT_RESOLVE_FILENAME:
      return ELOOP;
    case ERROR_NOT_SAME_DEVICE:
      return EXDEV;
    case ERROR_INVALID_PARAMETER:
      return EINVAL;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    case ERROR_OPERATION_ABORTED:
      return EINTR;
    default:
      return EIO;
  }
}

// Call it straight after the failed Windows call, since another call in between can replace the
// last error.
int failFromLastError() {
  errno = errnoFromWin32(::GetLastError());
  return -1;
}

}  // namespace tovira::win32
