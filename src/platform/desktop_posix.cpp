#include "platform/desktop.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string_view>

#include "platform/child_process.h"
#include "platform/paths.h"
#include "platform/unique_fd.h"

namespace tovira::platform {
namespace {

constexpr std::string_view kShortcutName = "Tovira Server.desktop";

// The escapes every string value of a desktop entry takes.
std::string escapeValue(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case ' ':
        // Readers drop blanks right after "=".
        out += i == 0 ? "\\s" : " ";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

// One Exec argument, always quoted so blanks, apostrophes and the other
// reserved characters stay inside it. Within the quotes '"', '`', '$' and
// '\' take a backslash, and '%' is doubled everywhere in Exec so it is never
// read as a field code. The value escapes are applied on top of this.
std::string quoteExecArgument(std::string_view arg) {
  std::string out = "\"";
  for (const char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (c == '%') {
      out += "%%";
    } else {
      out.push_back(c);
    }
  }
  out.push_back('"');
  return out;
}

bool pathExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

bool isFolder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The value of a `key`="..." line (XDG_DESKTOP_DIR, XDG_VIDEOS_DIR, ...) as
// user-dirs.dirs writes it (a shell double-quoted word, "$HOME" allowed at
// its start), with $HOME expanded; nothing for other lines and for values
// that are not absolute.
std::optional<std::string> userDirValue(std::string_view line, std::string_view key, const std::string& home) {
  auto skipBlanks = [&line] {
    while (!line.empty() && (line[0] == ' ' || line[0] == '\t')) line.remove_prefix(1);
  };
  skipBlanks();
  if (line.substr(0, key.size()) != key) return std::nullopt;
  line.remove_prefix(key.size());
  skipBlanks();
  if (line.empty() || line[0] != '=') return std::nullopt;
  line.remove_prefix(1);
  skipBlanks();
  if (line.empty() || line[0] != '"') return std::nullopt;
  line.remove_prefix(1);

  std::string value;
  bool closed = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '"') {
      closed = true;
      break;
    }
    if (c == '\\' && i + 1 < line.size()) {
      value.push_back(line[++i]);
    } else {
      value.push_back(c);
    }
  }
  if (!closed) return std::nullopt;
  constexpr std::string_view kHome = "$HOME";
  if (value.compare(0, kHome.size(), kHome) == 0 && (value.size() == kHome.size() || value[kHome.size()] == '/')) {
    return home + value.substr(kHome.size());
  }
  if (value.empty() || value[0] != '/') return std::nullopt;
  return value;
}

bool writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

void openBrowser(const std::string& url) { startDetached({"xdg-open", url}); }

std::string desktopFolder(const std::string& home) { return xdgUserDir(home, "XDG_DESKTOP_DIR", "Desktop"); }

std::string xdgUserDir(const std::string& home, std::string_view key, std::string_view fallback) {
  std::string configHome;
  // A relative XDG_CONFIG_HOME is invalid and ignored.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') {
    configHome = xdg;
  } else {
    configHome = PosixPaths::join({home, ".config"});
  }

  std::optional<std::string> configured;
  std::ifstream file(PosixPaths::join({configHome, "user-dirs.dirs"}));
  for (std::string line; std::getline(file, line);) {
    // The file is sourced by a shell: the last assignment wins.
    if (auto value = userDirValue(line, key, home)) configured = std::move(value);
  }
  if (!configured) return PosixPaths::join({home, fallback});
  std::string folder = PosixPaths::clean(*configured);
  if (folder == PosixPaths::clean(home)) return {};
  return folder;
}

std::string desktopEntryText(const std::string& executable, const std::string& workingDir, const std::string& icon) {
  std::string text =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Tovira Server\n"
      "Comment=Tovira Server\n";
  text += "Exec=" + escapeValue(quoteExecArgument(executable)) + "\n";
  text += "Path=" + escapeValue(workingDir) + "\n";
  if (!icon.empty()) text += "Icon=" + escapeValue(icon) + "\n";
  text += "Terminal=false\n";
  return text;
}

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
  // A missing desktop folder is not created: the user may have none on purpose.
  if (desktop.empty() || !isFolder(desktop)) return;

  const std::string shortcut = PosixPaths::join({desktop, kShortcutName});
  // Whatever the user keeps there (an older launcher, a link, an edited copy)
  // is left alone.
  struct stat st {};
  if (::lstat(shortcut.c_str(), &st) == 0 || errno != ENOENT) return;

  const std::string programDir = PosixPaths::parent(executable);
  std::string icon = PosixPaths::join({programDir, "winres", "icon.ico"});
  if (!pathExists(icon)) {
    icon = PosixPaths::join({programDir, "icon.ico"});
    if (!pathExists(icon)) icon.clear();
  }

  UniqueFd fd(::open(shortcut.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0755));
  if (!fd.valid()) return;
  bool written = writeAll(fd.get(), desktopEntryText(executable, programDir, icon));
  // Launchers must be executable to be trusted by file managers; the umask
  // must not take that away.
  written = ::fchmod(fd.get(), 0755) == 0 && written;
  written = fd.close() && written;
  // A half-written launcher would block every later attempt.
  if (!written) ::unlink(shortcut.c_str());
}

}  // namespace tovira::platform
