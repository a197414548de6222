#include "platform/paths.h"

#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "core/text.h"
#include "platform/error_text.h"

namespace tovira::platform {
namespace {

// The lexical rules shared by both sets, parameterised by the separator test.
// Cleaning works on the part after the volume: collapse separators, drop ".",
// let ".." eat the element before it (or vanish right after the root), and
// keep leading ".." of a relative path. `rewritten` tells whether any byte was
// written that differs from the input at its place, which the Windows rules
// need to decide whether a relative result could read as a volume.
template <class Rules>
std::string cleanRemainder(std::string_view path, bool* rewritten = nullptr) {
  const bool rooted = !path.empty() && Rules::isSeparator(path[0]);
  std::string out;
  out.reserve(path.size());
  bool changed = false;
  auto append = [&](char c) {
    if (out.size() >= path.size() || path[out.size()] != c) changed = true;
    out.push_back(c);
  };
  size_t r = 0;
  size_t dotdot = 0;  // where ".." must stop: after the root or after leading ".." elements
  if (rooted) {
    append(Rules::kSeparator);
    r = 1;
    dotdot = 1;
  }
  const size_t n = path.size();
  while (r < n) {
    if (Rules::isSeparator(path[r]) || (path[r] == '.' && (r + 1 == n || Rules::isSeparator(path[r + 1])))) {
      ++r;  // a separator, or a "." element: nothing to keep
    } else if (path[r] == '.' && path[r + 1] == '.' && (r + 2 == n || Rules::isSeparator(path[r + 2]))) {
      r += 2;
      if (out.size() > dotdot) {
        size_t w = out.size() - 1;
        while (w > dotdot && !Rules::isSeparator(out[w])) --w;
        out.resize(w);
      } else if (!rooted) {
        if (!out.empty()) append(Rules::kSeparator);
        append('.');
        append('.');
        dotdot = out.size();
      }
    } else {
      if ((rooted && out.size() != 1) || (!rooted && !out.empty())) append(Rules::kSeparator);
      for (; r < n && !Rules::isSeparator(path[r]); ++r) append(path[r]);
    }
  }
  if (out.empty()) append('.');
  if (rewritten != nullptr) *rewritten = changed;
  return out;
}

std::string fromSlash(std::string_view path) {
  std::string out(path);
  for (char& c : out) {
    if (c == '/') c = '\\';
  }
  return out;
}

bool windowsSeparator(char c) { return WindowsPaths::isSeparator(c); }

// Case-insensitive prefix test where any separator matches any separator; a
// longer text must continue with a separator right after the prefix.
bool pathHasPrefixFold(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (windowsSeparator(prefix[i])) {
      if (!windowsSeparator(s[i])) return false;
    } else if (std::toupper(static_cast<unsigned char>(prefix[i])) != std::toupper(static_cast<unsigned char>(s[i]))) {
      return false;
    }
  }
  return s.size() == prefix.size() || windowsSeparator(s[prefix.size()]);
}

// Length of \\host\share (or of the host alone when no share follows),
// counting from `prefixLength`, the length of what precedes the host.
size_t uncLength(std::string_view path, size_t prefixLength) {
  int count = 0;
  for (size_t i = prefixLength; i < path.size(); ++i) {
    if (windowsSeparator(path[i]) && ++count == 2) return i;
  }
  return path.size();
}

// A volume holding a ".." element is no volume: it would let cleaning climb
// out of it.
size_t validVolumeLength(std::string_view path, size_t n) {
  std::string_view rest = path.substr(0, n);
  while (!rest.empty()) {
    size_t i = 0;
    while (i < rest.size() && !windowsSeparator(rest[i])) ++i;
    if (rest.substr(0, i) == "..") return 0;
    rest = i < rest.size() ? rest.substr(i + 1) : std::string_view{};
  }
  return n;
}

size_t windowsVolumeLength(std::string_view path) {
  if (path.size() >= 2 && path[1] == ':') return 2;
  if (path.empty() || !windowsSeparator(path[0])) return 0;
  if (pathHasPrefixFold(path, R"(\\.)") || pathHasPrefixFold(path, R"(\\?)") || pathHasPrefixFold(path, R"(\??)")) {
    // Device paths (\\.\X, \\?\X, \??\X): the component after the prefix
    // belongs to the volume, so \\?\C:\ keeps its last separator.
    if (path.size() == 3) return 3;
    std::string_view after = path.substr(4);
    if (pathHasPrefixFold(after, "UNC")) return validVolumeLength(path, uncLength(path, 8));
    size_t i = 0;
    while (i < after.size() && !windowsSeparator(after[i])) ++i;
    return validVolumeLength(path, 4 + i);
  }
  if (path.size() >= 2 && windowsSeparator(path[1])) return validVolumeLength(path, uncLength(path, 2));
  return 0;
}

bool startsWithTwoSeparators(std::string_view path) {
  return path.size() >= 2 && windowsSeparator(path[0]) && windowsSeparator(path[1]);
}

}  // namespace

// ---- Windows rules ----

std::string_view WindowsPaths::volume(std::string_view path) { return path.substr(0, windowsVolumeLength(path)); }

std::string WindowsPaths::clean(std::string_view path) {
  const size_t volumeLength = windowsVolumeLength(path);
  std::string_view rest = path.substr(volumeLength);
  if (rest.empty()) {
    if (volumeLength > 1 && startsWithTwoSeparators(path)) return fromSlash(path);
    return std::string(path) + ".";
  }
  bool rewritten = false;
  std::string out = cleanRemainder<WindowsPaths>(rest, &rewritten);
  if (volumeLength == 0 && rewritten) {
    // A relative result must not turn into a drive path ("a/../c:" would
    // become "c:") nor into a device path ("\a\..\??\c:" would become
    // "\??\c:").
    size_t firstSeparator = 0;
    while (firstSeparator < out.size() && !isSeparator(out[firstSeparator])) ++firstSeparator;
    if (out.find(':') < firstSeparator) {
      out.insert(0, ".\\");
    } else if (out.size() >= 3 && isSeparator(out[0]) && out[1] == '?' && out[2] == '?') {
      out.insert(0, "\\.");
    }
  }
  return fromSlash(path.substr(0, volumeLength)) + out;
}

std::string WindowsPaths::parent(std::string_view path) {
  const size_t volumeLength = windowsVolumeLength(path);
  size_t i = path.size();
  while (i > volumeLength && !isSeparator(path[i - 1])) --i;
  std::string_view rest = path.substr(volumeLength, i - volumeLength);
  // After a volume a run of separators is one separator, never the start of
  // a share: "C:\\a\b" has the parent "C:\a".
  while (volumeLength > 0 && rest.size() > 1 && isSeparator(rest[0]) && isSeparator(rest[1])) rest.remove_prefix(1);
  std::string dir = clean(rest);
  std::string vol = fromSlash(path.substr(0, volumeLength));
  if (dir == "." && vol.size() > 2) return vol;  // a share: its own parent
  return vol + dir;
}

std::string WindowsPaths::base(std::string_view path) {
  if (path.empty()) return ".";
  while (!path.empty() && isSeparator(path.back())) path.remove_suffix(1);
  path.remove_prefix(windowsVolumeLength(path));
  size_t i = path.size();
  while (i > 0 && !isSeparator(path[i - 1])) --i;
  path.remove_prefix(i);
  if (path.empty()) return std::string(1, kSeparator);
  return std::string(path);
}

std::string WindowsPaths::join(const std::vector<std::string_view>& elements) {
  std::string joined;
  char last = 0;
  for (std::string_view e : elements) {
    if (e.empty()) continue;
    // The first element is taken as it is, and "C:" + "f" stays relative to
    // the drive's working folder: "C:f".
    const bool asItIs = joined.empty() || (last == ':' && !startsWithTwoSeparators(joined));
    if (!joined.empty() && isSeparator(last)) {
      // Never let the elements glue together into a share (\\host) that no
      // single element named.
      while (!e.empty() && isSeparator(e[0])) e.remove_prefix(1);
      // "\" followed by "??" would read as the device prefix \??\.
      if (joined.size() == 1 && e.substr(0, 2) == "??" && (e.size() == 2 || isSeparator(e[2]))) joined += ".\\";
    } else if (!asItIs) {
      joined.push_back(kSeparator);
      last = kSeparator;
    }
    if (!e.empty()) {
      joined += e;
      last = e.back();
    }
  }
  if (joined.empty()) return {};
  return clean(joined);
}

bool WindowsPaths::isAbsolute(std::string_view path) {
  const size_t volumeLength = windowsVolumeLength(path);
  if (volumeLength == 0) return false;
  if (startsWithTwoSeparators(path)) return true;
  return path.size() > volumeLength && isSeparator(path[volumeLength]);
}

// ---- POSIX rules ----

std::string PosixPaths::clean(std::string_view path) {
  if (path.empty()) return ".";
  return cleanRemainder<PosixPaths>(path);
}

std::string PosixPaths::parent(std::string_view path) {
  size_t i = path.size();
  while (i > 0 && !isSeparator(path[i - 1])) --i;
  return clean(path.substr(0, i));
}

std::string PosixPaths::base(std::string_view path) {
  if (path.empty()) return ".";
  while (!path.empty() && isSeparator(path.back())) path.remove_suffix(1);
  size_t i = path.size();
  while (i > 0 && !isSeparator(path[i - 1])) --i;
  path.remove_prefix(i);
  if (path.empty()) return std::string(1, kSeparator);
  return std::string(path);
}

std::string PosixPaths::join(const std::vector<std::string_view>& elements) {
  std::string joined;
  for (std::string_view e : elements) {
    if (e.empty()) continue;
    if (!joined.empty()) joined.push_back(kSeparator);
    joined += e;
  }
  if (joined.empty()) return {};
  return clean(joined);
}

// ---- Folder comparison ----

namespace {

std::string stripTrailingSeparators(std::string s, bool (*isSeparator)(char)) {
  while (!s.empty() && isSeparator(s.back())) s.pop_back();
  return s;
}

}  // namespace

std::string normalizeCompare(std::string_view folder) {
  std::string cleaned = HostPaths::clean(text::trimSpace(folder));
  cleaned = stripTrailingSeparators(std::move(cleaned), &HostPaths::isSeparator);
#ifdef _WIN32
  cleaned = text::toLower(cleaned);
#endif
  return cleaned;
}

std::string normalizeCompareWindows(std::string_view folder) {
  std::string cleaned = WindowsPaths::clean(text::trimSpace(folder));
  return text::toLower(stripTrailingSeparators(std::move(cleaned), &WindowsPaths::isSeparator));
}

bool SameFolder(std::string_view a, std::string_view b) { return normalizeCompare(a) == normalizeCompare(b); }

// ---- Typed paths ----

namespace {

// Trimmed, and under the Windows rules with "\" separators and the root of a
// bare drive (and, for the browser, of a bare share) made explicit.
template <class Rules>
std::string typedPathText(std::string_view text, TypedPathForm form) {
  std::string path(text::trimSpace(text));
  if constexpr (Rules::kSeparator == '\\') {
    std::replace(path.begin(), path.end(), '/', '\\');
    if (form.shareRoot && text::startsWith(path, "\\\\")) {
      while (!path.empty() && path.back() == '\\') path.pop_back();
      if (std::count(path.begin(), path.end(), '\\') == 3) path += '\\';
    } else if (path.size() == 2 && path[1] == ':') {
      path += '\\';
    }
  }
  return path;
}

}  // namespace

Result<bool> statFolder(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return makeError("stat {}: {}", path, errorText(errno));
  return S_ISDIR(st.st_mode);
}

template <class Rules>
TypedFolder resolveTypedFolder(std::string_view text, TypedPathForm form, const StatFolderFn& stat) {
  using Outcome = TypedFolder::Outcome;
  const std::string path = typedPathText<Rules>(text, form);
  Result<bool> folder = stat(path);
  if (!folder.ok()) return {Outcome::kUnreadable, "", folder.error().message};
  if (*folder) return {Outcome::kFolder, Rules::clean(path), ""};
  // A file stands for the folder that holds it.
  std::string parent = Rules::parent(path);
  if (!form.checkFileParent) return {Outcome::kFolder, std::move(parent), ""};
  Result<bool> parentFolder = stat(parent);
  if (!parentFolder.ok() || !*parentFolder) return {Outcome::kNotAFolder, "", ""};
  return {Outcome::kFolder, Rules::clean(parent), ""};
}

template TypedFolder resolveTypedFolder<WindowsPaths>(std::string_view, TypedPathForm, const StatFolderFn&);
template TypedFolder resolveTypedFolder<PosixPaths>(std::string_view, TypedPathForm, const StatFolderFn&);

// ---- Host facts ----

std::string_view extension(std::string_view path) {
  for (size_t i = path.size(); i > 0; --i) {
    const char c = path[i - 1];
    if (c == '/' || c == '\\') break;
    if (c == '.') return path.substr(i - 1);
  }
  return {};
}

std::string absolutePath(std::string_view path) {
  if (HostPaths::isAbsolute(path)) return HostPaths::clean(path);
  std::string cwd(PATH_MAX, '\0');
  while (::getcwd(cwd.data(), cwd.size()) == nullptr) {
    if (errno != ERANGE) return HostPaths::clean(path);  // no working folder to resolve against
    cwd.resize(cwd.size() * 2);
  }
  cwd.resize(cwd.find('\0'));
  return HostPaths::join({cwd, path});
}

}  // namespace tovira::platform
