// Windows only: the POSIX file and folder calls on UTF-8 paths, carried out
// with the wide Windows API on their \\?\ form.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdio>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <windows.h>

#include <bcrypt.h>

#include "platform/win32/descriptor.h"
#include "platform/win32/text.h"

namespace tovira::win32 {
namespace {

// Carries POSIX file and folder calls out on Windows. A UTF-8 path goes through extendedPath to
// its wide form, a Windows call acts on it, and a failure becomes an errno value with -1 or null
// returned. The *at calls first join the name to the folder descriptor's stored path with pathAt,
// then take the same route. Opened files and folders become Descriptor objects in the shared
// table, whose numbers fstat and fdopendir accept. A folder listing keeps its state in a DIR, from
// opendir or fdopendir until closedir.
int fail(int error) {
  errno = error;
  return -1;
}

timespec fromFileTime(const FILETIME& time) {
  // 100 ns ticks since 1601-01-01.
  const unsigned long long ticks = (static_cast<unsigned long long>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  // The 1970 epoch in those ticks. Ten million ticks make a second, so 15,000,000 ticks past it
  // give tv_sec 1 and tv_nsec 500,000,000.
  constexpr unsigned long long kUnixEpoch = 116444736000000000ULL;
  const long long since = static_cast<long long>(ticks - kUnixEpoch);
  timespec out{};
  out.tv_sec = since / 10000000;
  out.tv_nsec = static_cast<long>((since % 10000000) * 100);
  return out;
}

// The attribute alone is not enough, because other Windows features use reparse points too; the
// tag decides. Junctions, which carry the mount point tag, count as links. A failed tag query
// answers no.
bool isSymlink(HANDLE handle, DWORD attributes) {
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return false;
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag)) return false;
  return tag.ReparseTag == IO_REPARSE_TAG_SYMLINK || tag.ReparseTag == IO_REPARSE_TAG_MOUNT_POINT;
}

// With `links` set, the handle must have been opened with FILE_FLAG_OPEN_REPARSE_POINT, or it
// names the link's target and the link goes unseen. When the query fails, *out is left as it was.
int fillStat(HANDLE handle, struct stat* out, bool links) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle, &info)) return failFromLastError();
  *out = {};
  out->st_dev = info.dwVolumeSerialNumber;
  // Together with the volume serial number this identifies the file, so two hard links to one file
  // give the same st_dev and st_ino.
  out->st_ino = (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  out->st_nlink = info.nNumberOfLinks;
  out->st_size =
      static_cast<long long>((static_cast<unsigned long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
  // The permission bits follow from this attribute alone, and just for regular files; folders
  // report 0755 either way.
  const bool readOnly = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
  if (links && isSymlink(handle, info.dwFileAttributes)) {
    out->st_mode = S_IFLNK | 0777;
  } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    out->st_mode = _S_IFDIR | 0755;
    out->st_size = 0;
  } else {
    out->st_mode = _S_IFREG | (readOnly ? 0444 : 0644);
  }
  out->st_atim = fromFileTime(info.ftLastAccessTime);
  out->st_mtim = fromFileTime(info.ftLastWriteTime);
  // BY_HANDLE_FILE_INFORMATION carries no status change time, so the last write time is given here
  // too.
  out->st_ctim = fromFileTime(info.ftLastWriteTime);
  return 0;
}

int statPath(const char* path, struct stat* out, bool links) {
  std::wstring wide;
  if (!extendedPath(path, wide)) return -1;
  // Attribute access and full sharing keep a stat from disturbing other users of the file.
  // CreateFileW opens folders only with FILE_FLAG_BACKUP_SEMANTICS, and the reparse flag makes the
  // handle name the link itself.
  HANDLE handle =
      ::CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | (links ? FILE_FLAG_OPEN_REPARSE_POINT : 0), nullptr);
  if (handle == INVALID_HANDLE_VALUE) return failFromLastError();
  const int result = fillStat(handle, out, links);
  ::CloseHandle(handle);
  return result;
}

// The path `name` names relative to the folder descriptor `dirFd`.
bool pathAt(int dirFd, const char* name, std::string& out) {
  // Rooted paths and drive paths such as C:\x ignore dirFd. name[1] is read only once name[0] is
  // known not to be the terminator.
  const bool absolute = (name[0] != '\0' && (name[0] == '\\' || name[0] == '/')) || (name[0] != '\0' && name[1] == ':');
  if (dirFd == AT_FDCWD || absolute) {
    out = name;
    return true;
  }
  auto d = descriptor(dirFd);
  if (d == nullptr) return false;
  if (d->kind != DescriptorKind::kFolder) {
    errno = ENOTDIR;
    return false;
  }
  // Joined as text: a folder stored as \\?\C:\media and the name a.txt give \\?\C:\media\a.txt.
  // The separator is added only when missing, as a drive root already ends in one.
  out = narrow(d->path);
  if (!out.empty() && out.back() != '\\') out += '\\';
  out += name;
  return true;
}

int openPath(const char* path, int flags) {
  std::wstring wide;
  // The null device of POSIX is Windows' NUL.
  if (std::strcmp(path, "/dev/null") == 0) {
    wide = L"NUL";
  } else if (!extendedPath(path, wide)) {
    return -1;
  }
  DWORD access = 0;
  switch (flags & O_ACCMODE) {
    case O_WRONLY:
      access = GENERIC_WRITE;
      break;
    case O_RDWR:
      access = GENERIC_READ | GENERIC_WRITE;
      break;
    default:
      access = GENERIC_READ;
      break;
  }
  DWORD disposition = OPEN_EXISTING;
  if ((flags & O_CREAT) != 0) {
    // O_EXCL is looked at first, since CREATE_NEW must fail on an existing file whatever O_TRUNC
    // says. Otherwise O_TRUNC creates or empties the file, and plain O_CREAT keeps the content of
    // an existing one.
    disposition = (flags & O_EXCL) != 0 ? CREATE_NEW : (flags & O_TRUNC) != 0 ? CREATE_ALWAYS : OPEN_ALWAYS;
  } else if ((flags & O_TRUNC) != 0) {
    disposition = TRUNCATE_EXISTING;
  }
  // The backup flag is needed because the path may turn out to be a folder.
  DWORD attributes = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS;
  // O_NOFOLLOW needs the link itself opened so that isSymlink can recognise it below. With O_CREAT
  // and O_EXCL, an existing link has to count as an existing name instead of leading to its
  // target.
  if ((flags & O_NOFOLLOW) != 0 || ((flags & O_CREAT) != 0 && (flags & O_EXCL) != 0)) {
    attributes |= FILE_FLAG_OPEN_REPARSE_POINT;
  }
  HANDLE handle = ::CreateFileW(wide.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                disposition, attributes, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    // Saved at once, because GetFileAttributesW below can replace the thread's last error.
    const DWORD error = ::GetLastError();
    // Opening a folder for writing.
    if (error == ERROR_ACCESS_DENIED && (flags & O_ACCMODE) != O_RDONLY) {
      const DWORD found = ::GetFileAttributesW(wide.c_str());
      if (found != INVALID_FILE_ATTRIBUTES && (found & FILE_ATTRIBUTE_DIRECTORY) != 0) return fail(EISDIR);
    }
    return fail(errnoFromWin32(error));
  }
  BY_HANDLE_FILE_INFORMATION info{};
  const bool known = ::GetFileInformationByHandle(handle, &info) != 0;
  const bool folder = known && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  // No Descriptor owns the handle yet, so both refusals below close it by hand.
  if (known && (flags & O_NOFOLLOW) != 0 && isSymlink(handle, info.dwFileAttributes)) {
    ::CloseHandle(handle);
    return fail(ELOOP);
  }
  if ((flags & O_DIRECTORY) != 0 && !folder) {
    ::CloseHandle(handle);
    return fail(ENOTDIR);
  }
  // From here the Descriptor owns the handle and closes it when its last reference goes.
  auto object = std::make_shared<Descriptor>();
  object->kind = folder ? DescriptorKind::kFolder : DescriptorKind::kFile;
  object->handle = handle;
  object->append = (flags & O_APPEND) != 0;
  object->nonBlocking = (flags & O_NONBLOCK) != 0;
  object->path = wide;
  return addDescriptor(std::move(object));
}

}  // namespace
}  // namespace tovira::win32

using tovira::win32::extendedPath;
using tovira::win32::fail;
using tovira::win32::failFromLastError;

int open(const char* path, int flags, ...) { return tovira::win32::openPath(path, flags); }

int openat(int dirFd, const char* path, int flags, ...) {
  std::string full;
  if (!tovira::win32::pathAt(dirFd, path, full)) return -1;
  return tovira::win32::openPath(full.c_str(), flags);
}

int stat(const char* path, struct stat* out) { return tovira::win32::statPath(path, out, false); }
int lstat(const char* path, struct stat* out) { return tovira::win32::statPath(path, out, true); }

// Answers by kind. The null device is opened as kFile though it is no disk file, so GetFileType is
// asked before fillStat and it reports as a character device. Sockets, pipe ends and event
// counters share the FIFO type.
int fstat(int fd, struct stat* out) {
  auto d = tovira::win32::descriptor(fd);
  if (d == nullptr) return -1;
  if (d->kind == tovira::win32::DescriptorKind::kFile || d->kind == tovira::win32::DescriptorKind::kFolder) {
    if (::GetFileType(d->handle) != FILE_TYPE_DISK) {
      *out = {};
      out->st_mode = _S_IFCHR | 0666;
      return 0;
    }
    return tovira::win32::fillStat(d->handle, out, false);
  }
  *out = {};
  out->st_mode = d->kind == tovira::win32::DescriptorKind::kConsole ? (_S_IFCHR | 0620) : (_S_IFIFO | 0600);
  return 0;
}

int fstatat(int dirFd, const char* path, struct stat* out, int flags) {
  std::string full;
  if (!tovira::win32::pathAt(dirFd, path, full)) return -1;
  return tovira::win32::statPath(full.c_str(), out, (flags & AT_SYMLINK_NOFOLLOW) != 0);
}

// The mode is ignored; with null security attributes the folder takes its rights from its parent.
int mkdir(const char* path, unsigned) {
  std::wstring wide;
  if (!extendedPath(path, wide)) return -1;
  if (!::CreateDirectoryW(wide.c_str(), nullptr)) return failFromLastError();
  return 0;
}

// Only the owner's write bit counts: 0444 sets the read-only attribute, while 0644 and 0600 both
// clear it.
int chmod(const char* path, unsigned mode) {
  std::wstring wide;
  if (!extendedPath(path, wide)) return -1;
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return failFromLastError();
  const DWORD wanted =
      (mode & S_IWUSR) != 0 ? (attributes & ~FILE_ATTRIBUTE_READONLY) : (attributes | FILE_ATTRIBUTE_READONLY);
  if (wanted != attributes && !::SetFileAttributesW(wide.c_str(), wanted)) return failFromLastError();
  return 0;
}

int fchmod(int fd, unsigned) { return tovira::win32::descriptor(fd) != nullptr ? 0 : -1; }

// The fixed mask agrees with the modes fillStat reports: 0666 less 022 is 0644, and 0777 less 022
// is 0755.
unsigned umask(unsigned) { return 022; }

int unlink(const char* path) {
  std::wstring wide;
  if (!extendedPath(path, wide)) return -1;
  if (!::DeleteFileW(wide.c_str())) {
    const DWORD error = ::GetLastError();
    // DeleteFileW gives this error for a folder as well as for a file it may not delete; the
    // attributes tell the two apart.
    if (error == ERROR_ACCESS_DENIED) {
      const DWORD attributes = ::GetFileAttributesW(wide.c_str());
      if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return fail(EISDIR);
    }
    return fail(tovira::win32::errnoFromWin32(error));
  }
  return 0;
}

int rmdir(const char* path) {
  std::wstring wide;
  if (!extendedPath(path, wide)) return -1;
  if (!::RemoveDirectoryW(wide.c_str())) return failFromLastError();
  return 0;
}

// The C runtime's rename takes ANSI paths and refuses an existing target;
// this one, linked in its place (the archive comes first on the link line),
// takes UTF-8 and replaces the target, as POSIX's does.
extern "C" int rename(const char* from, const char* to) {
  std::wstring source;
  std::wstring target;
  if (!extendedPath(from, source) || !extendedPath(to, target)) return -1;
  // MOVEFILE_COPY_ALLOWED is left out, so a move to another volume fails instead of turning into a
  // copy and a delete.
  if (!::MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    return failFromLastError();
  }
  return 0;
}

// For anything but W_OK, existence is the whole test. Access lists are not consulted, so a later
// open can still be refused. Folders are exempt from the read-only check because that attribute
// does not stop files from being created inside them.
int access(const char* path, int mode) {
  std::wstring wide;
  if (!extendedPath(path, wide)) return -1;
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return failFromLastError();
  if ((mode & W_OK) != 0 && (attributes & FILE_ATTRIBUTE_READONLY) != 0 &&
      (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return fail(EACCES);
  }
  return 0;
}

int symlink(const char* target, const char* path) {
  std::wstring link;
  if (!extendedPath(path, link)) return -1;
  // The target is stored in the link as text, so it is widened but not passed through
  // extendedPath; a relative target stays relative. Slashes are turned because Windows does not
  // translate them in a stored target.
  std::wstring to = tovira::win32::widen(target);
  for (auto& c : to) {
    if (c == L'/') c = L'\\';
  }
  struct stat st {};
  // Lets accounts without the symbolic link privilege create links when Windows is in developer
  // mode.
  DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
  if (::stat(target, &st) == 0 && S_ISDIR(st.st_mode)) flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
  if (!::CreateSymbolicLinkW(link.c_str(), to.c_str(), flags)) return failFromLastError();
  return 0;
}

int link(const char* target, const char* path) {
  std::wstring from;
  std::wstring to;
  if (!extendedPath(target, from) || !extendedPath(path, to)) return -1;
  // Windows takes the new name first, the reverse of the POSIX order.
  if (!::CreateHardLinkW(to.c_str(), from.c_str(), nullptr)) return failFromLastError();
  return 0;
}

ssize_t readlink(const char*, char*, size_t) { return fail(EINVAL); }

char* getcwd(char* buffer, size_t size) {
  std::vector<wchar_t> wide(MAX_PATH);
  for (;;) {
    // On success n leaves out the terminator; when the buffer is too small, n is the size needed
    // with it. A folder path of 300 characters first gives 301, the buffer grows to that, and the
    // second call returns 300, which is below the size.
    const DWORD n = ::GetCurrentDirectoryW(static_cast<DWORD>(wide.size()), wide.data());
    if (n == 0) {
      failFromLastError();
      return nullptr;
    }
    if (n < wide.size()) {
      const std::string text =
          tovira::win32::narrow(tovira::win32::withoutExtendedPrefix(std::wstring(wide.data(), n)));
      // Allocated by the C runtime and owned by the caller, who frees it; `size` plays no part
      // here.
      if (buffer == nullptr) return ::_strdup(text.c_str());
      if (text.size() + 1 > size) {
        errno = ERANGE;
        return nullptr;
      }
      std::memcpy(buffer, text.c_str(), text.size() + 1);
      return buffer;
    }
    wide.resize(n);
  }
}

char* realpath(const char* path, char* resolved) {
  std::wstring wide;
  if (!extendedPath(path, wide)) return nullptr;
  // Asking for the final name needs no access rights. Links are followed, since the reparse flag
  // is absent, so the path must exist and the result names the final target.
  HANDLE handle = ::CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    failFromLastError();
    return nullptr;
  }
  std::vector<wchar_t> buffer(1024);
  DWORD n = ::GetFinalPathNameByHandleW(handle, buffer.data(), static_cast<DWORD>(buffer.size()), 0);
  // A result as large as the buffer means it was too small and nothing usable was written, so the
  // call is repeated once with room to spare.
  if (n >= buffer.size()) {
    buffer.resize(n + 1);
    n = ::GetFinalPathNameByHandleW(handle, buffer.data(), static_cast<DWORD>(buffer.size()), 0);
  }
  ::CloseHandle(handle);
  if (n == 0 || n >= buffer.size()) {
    errno = EIO;
    return nullptr;
  }
  const std::string text = tovira::win32::narrow(tovira::win32::withoutExtendedPrefix(std::wstring(buffer.data(), n)));
  if (resolved == nullptr) return ::_strdup(text.c_str());
  // The size of the caller's buffer is not passed in, so 260 bytes is the limit: 259 bytes of
  // UTF-8 and the terminator fit, one more gives ENAMETOOLONG.
  if (text.size() + 1 > 260) {
    errno = ENAMETOOLONG;
    return nullptr;
  }
  std::memcpy(resolved, text.c_str(), text.size() + 1);
  return resolved;
}

int chdir(const char* path) {
  std::wstring wide;
  if (!extendedPath(path, wide)) return -1;
  if (!::SetCurrentDirectoryW(tovira::win32::withoutExtendedPrefix(wide).c_str())) return failFromLastError();
  return 0;
}

// The last six characters of `pattern` ("XXXXXX") become random letters and
// digits naming a new folder.
char* mkdtemp(char* pattern) {
  const size_t length = std::strlen(pattern);
  if (length < 6 || std::strcmp(pattern + length - 6, "XXXXXX") != 0) {
    errno = EINVAL;
    return nullptr;
  }
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned char random[6];
    if (::BCryptGenRandom(nullptr, random, sizeof random, BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0) {
      errno = EIO;
      return nullptr;
    }
    // Each random byte picks one of 36 characters: 200 % 36 is 20, the letter u. The caller's
    // buffer is overwritten in place, even when no folder gets made.
    for (int i = 0; i < 6; ++i) pattern[length - 6 + i] = kLetters[random[i] % 36];
    if (::mkdir(pattern, 0700) == 0) return pattern;
    // Only a name already taken is worth another draw. When all 100 attempts collide, errno is
    // still EEXIST from the last mkdir.
    if (errno != EEXIST) return nullptr;
  }
  return nullptr;
}

int getpid() { return static_cast<int>(::GetCurrentProcessId()); }

int setenv(const char* name, const char* value, int overwrite) {
  const std::wstring key = tovira::win32::widen(name);
  if (overwrite == 0 && ::_wgetenv(key.c_str()) != nullptr) return 0;
  // Both the process environment (children) and the C runtime's copy.
  ::SetEnvironmentVariableW(key.c_str(), tovira::win32::widen(value).c_str());
  return ::_wputenv_s(key.c_str(), tovira::win32::widen(value).c_str()) == 0 ? 0 : fail(EINVAL);
}

// Removes the variable from the process environment and from the C runtime's copy, the same pair
// setenv writes.
int unsetenv(const char* name) {
  const std::wstring key = tovira::win32::widen(name);
  ::SetEnvironmentVariableW(key.c_str(), nullptr);
  return ::_wputenv_s(key.c_str(), L"") == 0 ? 0 : fail(EINVAL);
}

// Folders.

struct DIR {
  // Left invalid for an empty listing, which readdir takes as the end and closedir as nothing to
  // close.
  HANDLE find = INVALID_HANDLE_VALUE;
  WIN32_FIND_DATAW data{};
  bool pending = false;  // `data` holds an entry not yet handed out
  // The descriptor given to fdopendir, which closedir closes; -1 after opendir.
  int fd = -1;
  // readdir returns a pointer to this, so an entry is good until the next readdir or closedir on
  // the same DIR.
  dirent entry{};
};

namespace {

// Windows delivers the first entry together with the search handle, so it is marked pending for
// readdir to hand out first. On failure `fd` stays open and remains the caller's.
DIR* openFolder(const std::wstring& folder, int fd) {
  std::wstring pattern = folder;
  if (!pattern.empty() && pattern.back() != L'\\') pattern += L'\\';
  pattern += L'*';
  auto* dir = new DIR;
  dir->fd = fd;
  dir->find = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &dir->data, FindExSearchNameMatch, nullptr, 0);
  if (dir->find == INVALID_HANDLE_VALUE) {
    // Read before the delete, which could change the thread's last error.
    const DWORD error = ::GetLastError();
    delete dir;
    if (error == ERROR_FILE_NOT_FOUND) {
      // An empty root folder (a drive with nothing on it): no entries.
      dir = new DIR;
      dir->fd = fd;
      return dir;
    }
    errno = error == ERROR_DIRECTORY ? ENOTDIR : tovira::win32::errnoFromWin32(error);
    return nullptr;
  }
  dir->pending = true;
  return dir;
}

}  // namespace

DIR* opendir(const char* path) {
  std::wstring wide;
  if (!extendedPath(path, wide)) return nullptr;
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    failFromLastError();
    return nullptr;
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    errno = ENOTDIR;
    return nullptr;
  }
  return openFolder(wide, -1);
}

// The listing runs on the stored path, not on the open handle. After success the DIR owns `fd`, so
// the caller must not close it separately.
DIR* fdopendir(int fd) {
  auto d = tovira::win32::descriptor(fd);
  if (d == nullptr) return nullptr;
  if (d->kind != tovira::win32::DescriptorKind::kFolder) {
    errno = ENOTDIR;
    return nullptr;
  }
  return openFolder(d->path, fd);
}

dirent* readdir(DIR* dir) {
  for (;;) {
    if (dir->find == INVALID_HANDLE_VALUE) return nullptr;
    if (!dir->pending) {
      if (!::FindNextFileW(dir->find, &dir->data)) return nullptr;
    }
    dir->pending = false;
    const std::string name = tovira::win32::narrow(dir->data.cFileName);
    // A name that does not fit together with its terminator is left out, since a shortened one
    // would name no file.
    if (name.size() >= sizeof dir->entry.d_name) continue;
    std::memcpy(dir->entry.d_name, name.c_str(), name.size() + 1);
    const DWORD attributes = dir->data.dwFileAttributes;
    // dwReserved0 holds the reparse tag only when the attribute is set, so the attribute is tested
    // first. Links are reported before folders because a link to a folder carries the directory
    // attribute too.
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
        (dir->data.dwReserved0 == IO_REPARSE_TAG_SYMLINK || dir->data.dwReserved0 == IO_REPARSE_TAG_MOUNT_POINT)) {
      dir->entry.d_type = DT_LNK;
    } else {
      dir->entry.d_type = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? DT_DIR : DT_REG;
    }
    dir->entry.d_ino = 0;
    return &dir->entry;
  }
}

int closedir(DIR* dir) {
  if (dir->find != INVALID_HANDLE_VALUE) ::FindClose(dir->find);
  if (dir->fd >= 0) ::close(dir->fd);
  delete dir;
  return 0;
}

int dirfd(DIR* dir) { return dir->fd; }
