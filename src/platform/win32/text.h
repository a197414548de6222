#pragma once

// Windows only. Text and paths at the border between the server (UTF-8
// everywhere) and the wide Windows API (UTF-16).

#include <string>
#include <string_view>

namespace tovira::win32 {

// UTF-8 to UTF-16; an invalid sequence becomes U+FFFD.
std::wstring widen(std::string_view utf8);
// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string narrow(std::wstring_view utf16);

// The form of a UTF-8 path that file operations hand to Windows: absolute
// (a relative path is taken against the working folder), cleaned of "." and
// ".." elements, "/" read as "\", and in the \\?\ form (\\?\C:\..., or
// \\?\UNC\server\share\... for a share), so that neither the 260-character
// limit nor the old DOS rules apply: CON or NUL are then plain names and
// trailing dots and blanks stay part of a name, as the path rules read them.
// A path already in the \\?\ form is kept as it is. Device paths (\\.\ and
// \??\) and texts holding a NUL character are refused: false, with errno set.
bool extendedPath(std::string_view utf8, std::wstring& out);

// The everyday form of a path Windows returned: \\?\C:\x becomes C:\x and
// \\?\UNC\srv\share\x becomes \\srv\share\x; other paths stay as they are.
std::wstring withoutExtendedPrefix(std::wstring path);

// The errno value closest to a Windows error code (GetLastError()).
int errnoFromWin32(unsigned long error);
// Sets errno from GetLastError(); returns -1 for the caller to pass on.
int failFromLastError();

}  // namespace tovira::win32
