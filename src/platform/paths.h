#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace tovira::platform {

// Lexical path rules, no file-system access. Two rule sets with one shape:
// WindowsPaths ("\" and "/" both separators, drive and share volumes, cleaning
// writes "\") and PosixPaths ("/" only). HostPaths names the set of the
// platform being built; code that works on real files uses HostPaths.
struct WindowsPaths {
  static constexpr char kSeparator = '\\';
  static bool isSeparator(char c) { return c == '\\' || c == '/'; }
  // "C:" or "\\server\share"; otherwise "".
  static std::string_view volume(std::string_view path);
  // Collapses separators, drops "." elements, resolves "..", no trailing
  // separator except the root's own; "" gives ".", "C:" gives "C:.".
  static std::string clean(std::string_view path);
  // Everything up to the last separator, cleaned, volume kept.
  static std::string parent(std::string_view path);
  // Last element after trailing separators are removed; a root gives "\",
  // an empty path ".".
  static std::string base(std::string_view path);
  // Non-empty elements joined with "\", then cleaned.
  static std::string join(const std::vector<std::string_view>& elements);
  static bool isAbsolute(std::string_view path);
};

struct PosixPaths {
  static constexpr char kSeparator = '/';
  static bool isSeparator(char c) { return c == '/'; }
  static std::string_view volume(std::string_view) { return {}; }
  static std::string clean(std::string_view path);
  static std::string parent(std::string_view path);
  static std::string base(std::string_view path);
  static std::string join(const std::vector<std::string_view>& elements);
  static bool isAbsolute(std::string_view path) { return !path.empty() && path[0] == '/'; }
};

#ifdef _WIN32
using HostPaths = WindowsPaths;
#else
using HostPaths = PosixPaths;
#endif

// ---- Folder comparison ----

// Normal form of a folder text for comparisons: trimmed, cleaned by the
// host's path rules, trailing separators removed, and lower-cased only where
// the file system ignores letter case (Windows). On Linux /srv/Media and
// /srv/media are two folders.
std::string normalizeCompare(std::string_view folder);
// The same with the Windows rules, whatever the host: "C:/Filmes/ " and
// "c:\filmes" give "c:\filmes"; "C:\" gives "c:" and "C:" gives "c:.".
std::string normalizeCompareWindows(std::string_view folder);
// True when both folders have the same normal form.
bool SameFolder(std::string_view a, std::string_view b);

// ---- Typed paths ----

// Whether `path` is a folder, links followed; the system's error ("stat
// <path>: no such file or directory") when its status cannot be read. Path
// resolution takes it as a parameter so the Windows forms can be tried
// against a file system made up for the purpose.
using StatFolderFn = std::function<Result<bool>(const std::string& path)>;
Result<bool> statFolder(const std::string& path);

// How a path that a user typed or picked is read. Every form is trimmed of
// white space; under the Windows rules "/" reads as "\" and a bare drive
// gets its root (D: -> D:\).
struct TypedPathForm {
  // A share keeps exactly its root separator: \\srv\share and
  // \\srv\share\\ both become \\srv\share\ (the file-system browser).
  bool shareRoot = false;
  // A file stands for its parent folder only when the parent reads as a
  // folder itself (the library folders); otherwise the parent is taken as
  // it is.
  bool checkFileParent = false;
};

// An existing folder for a typed path, or why there is none.
struct TypedFolder {
  enum class Outcome {
    kFolder,      // `path` is the folder, cleaned (a file's parent folder for a file)
    kUnreadable,  // the path's status could not be read; `error` holds the system's error
    kNotAFolder,  // a file whose parent is not a readable folder (checkFileParent only)
  };
  Outcome outcome = Outcome::kFolder;
  std::string path;
  std::string error;
};

template <class Rules>
TypedFolder resolveTypedFolder(std::string_view text, TypedPathForm form, const StatFolderFn& stat);

// ---- Host facts ----

// The extension of a path's last element: from its last "." to the end,
// "" when it has none. Separators of both rule sets end the search.
std::string_view extension(std::string_view path);

// `path` made absolute against the working directory, then cleaned.
std::string absolutePath(std::string_view path);

// Full path of the running executable, "" when unknown.
std::string executablePath();
// The user's home folder, "" when unknown.
std::string homeDir();

// The usual install places of FFmpeg's tool `name` ("ffmpeg", "ffprobe"),
// tried after PATH, in order, as full paths (the file name completed with
// ".exe" on Windows). On Linux /usr/local/bin, /usr/bin, /opt/ffmpeg/bin and
// ~/.local/bin; on Windows C:\ffmpeg\bin, the Program Files folders, Scoop's
// and WinGet's. Those under the home folder are left out when it is unknown.
std::vector<std::string> toolInstallCandidates(std::string_view name);

}  // namespace tovira::platform
