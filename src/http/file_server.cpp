/*
 * Answers requests with the files and folders below one root folder. The handler made by
 * fileServer keeps a normalised root and passes each request to serveFile, which turns the URL
 * into a path, opens it, checks the open file and then redirects, sends content or lists the
 * folder. Type, location and size are taken from the open descriptor, so they describe the very
 * file that is sent. A folder with a usable index page is served as that page, and only the others
 * reach listFolder.
 */
#include "http/file_server.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "http/content.h"
#include "http/reply.h"
#include "http/serve_mux.h"
#include "http/url_escape.h"
#include "platform/real_path.h"
#include "platform/unique_fd.h"

namespace tovira::http {
namespace {

// ENOTDIR arises when a path goes on below a file, as in "/a.txt/b", and counts as not found.
// Callers must pass errno before another call can change it.
void writeOpenError(ResponseWriter& w, int error) {
  if (error == ENOENT || error == ENOTDIR || error == ENAMETOOLONG) {
    writeError(w, "404 page not found", 404);
  } else if (error == EACCES || error == EPERM) {
    writeError(w, "403 Forbidden", 403);
  } else {
    writeError(w, "500 Internal Server Error", 500);
  }
}

// Relative redirect, the query kept.
void localRedirect(ResponseWriter& w, const Request& r, const std::string& location) {
  // The location must already be escaped by the caller; the raw query is appended as it came.
  std::string target = location;
  if (!r.rawQuery.empty()) target += "?" + r.rawQuery;
  w.header().set("Location", target);
  w.writeHeader(301);
}

// "/a/b/" gives "b", "/" stays "/" and an empty path gives ".".
std::string baseName(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/" || path.empty()) return std::string(path.empty() ? "." : "/");
  std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

timefmt::TimePoint modificationTime(const struct stat& st) {
  auto since = std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
  return timefmt::TimePoint(std::chrono::duration_cast<timefmt::TimePoint::duration>(since));
}

// Used for folder listings only; files leave their conditions to serveContent.
bool notModifiedSince(const Request& r, timefmt::TimePoint modtime) {
  if (r.method != "GET" && r.method != "HEAD") return false;
  std::string ims = r.headers.get("If-Modified-Since");
  // A modification time equal to the epoch counts as unknown, just as serveFile then sends no
  // Last-Modified.
  if (ims.empty() || modtime == timefmt::TimePoint{}) return false;
  timefmt::TimePoint t;
  if (!timefmt::parseHttpDate(ims, t)) return false;
  using std::chrono::floor;
  using std::chrono::seconds;
  // HTTP dates carry whole seconds. A folder changed at 10.7 s is announced as 10 s, and without
  // the rounding 10.7 <= 10 would fail each time.
  return floor<seconds>(modtime.time_since_epoch()) <= floor<seconds>(t.time_since_epoch());
}

// Whether the file open on `fd` (opened as `path`) really lies below `root`:
// a link inside the served folder leads nowhere else.
bool withinRoot(int fd, const std::string& path, const std::string& root) {
  // An empty root stands for "/", as fileServer stores it. If either real path cannot be found,
  // the file counts as outside.
  const std::optional<std::string> realRoot = platform::realPath(root.empty() ? "/" : root);
  const std::optional<std::string> real = platform::realPathOfOpenFile(fd, path);
  return realRoot && real && platform::isWithinFolder(*real, *realRoot);
}

void listFolder(ResponseWriter& w, int fd) {
  // The listing reads through its own descriptor: closedir closes it.
  platform::UniqueFd copy(::dup(fd));
  DIR* dir = copy.valid() ? ::fdopendir(copy.get()) : nullptr;
  if (dir == nullptr) {
    writeError(w, "500 Internal Server Error", 500);
    return;
  }
  // From here the stream owns the descriptor. Releasing it earlier would leak it when fdopendir
  // fails; not releasing it would close it twice.
  copy.release();
  std::vector<std::string> names;
  while (dirent* e = ::readdir(dir)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    bool isDir = e->d_type == DT_DIR;
    // Some file systems do not report a type. Links are not followed here, so a link to a folder
    // is listed without a slash, as it is when its type is reported.
    if (e->d_type == DT_UNKNOWN) {
      struct stat st {};
      isDir = ::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    }
    if (isDir) name += "/";
    names.push_back(std::move(name));
  }
  ::closedir(dir);
  // readdir gives no useful order. The comparison is by bytes, so upper case names come before
  // lower case ones.
  std::sort(names.begin(), names.end());

  std::string body = "<!doctype html>\n<meta name=\"viewport\" content=\"width=device-width\">\n<pre>\n";
  for (const std::string& name : names) {
    std::string href = escapeURLPath(name);
    // A first segment with a colon would read as a URL scheme.
    std::size_t colon = href.find(':');
    // "a:b.txt" becomes "./a:b.txt". Without a slash the second find gives npos, which is larger
    // than any colon position.
    if (colon != std::string::npos && colon < href.find('/')) href.insert(0, "./");
    body += "<a href=\"";
    body += htmlEscape(href);
    body += "\">";
    body += htmlEscape(name);
    body += "</a>\n";
  }
  body += "</pre>\n";
  w.header().set("Content-Type", "text/html; charset=utf-8");
  w.write(body);
}

void serveFile(ResponseWriter& w, Request& r, const std::string& root) {
  std::string url = r.path;
  if (url.empty() || url[0] != '/') url = "/" + url;

  constexpr std::string_view kIndexPage = "/index.html";
  // "/docs/index.html" is sent to "./", which a client resolves to "/docs/".
  if (url.size() >= kIndexPage.size() &&
      url.compare(url.size() - kIndexPage.size(), kIndexPage.size(), kIndexPage) == 0) {
    localRedirect(w, r, "./");
    return;
  }

  // Cleaning removes every ".." against the root, so the name stays below it.
  std::string name = cleanURLPath(url);
  // With the slash kept, opening "/a.txt/" would fail with ENOTDIR and never reach the redirect to
  // the form without it.
  if (name.size() > 1 && name.back() == '/') name.pop_back();
  // c_str() ends at the first zero byte for open, which would then open a shorter name than the
  // one requested.
  if (name.find('\0') != std::string::npos) {
    writeError(w, "404 page not found", 404);
    return;
  }
  std::string full = root + name;

  // O_NONBLOCK keeps the open of a named pipe from waiting for a writer; the type check below then
  // turns it away.
  platform::UniqueFd file(::open(full.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (file.get() < 0) {
    writeOpenError(w, errno);
    return;
  }
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) {
    writeOpenError(w, errno);
    return;
  }
  if ((!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) || !withinRoot(file.get(), full, root)) {
    writeError(w, "404 page not found", 404);
    return;
  }

  // Canonical URLs: a folder ends in "/", a file does not.
  if (S_ISDIR(st.st_mode)) {
    if (url.back() != '/') {
      // Relative to "/a/b", the location "b/" resolves to "/a/b/".
      localRedirect(w, r, escapeURLPath(baseName(url)) + "/");
      return;
    }
  } else if (url.back() == '/') {
    std::string base = baseName(url);
    if (base == "/" || base == ".") base.clear();
    // "/a/b.txt/" gets "../b.txt", which resolves to "/a/b.txt".
    localRedirect(w, r, "../" + escapeURLPath(base));
    return;
  }

  std::string servedName = baseName(name);
  if (S_ISDIR(st.st_mode)) {
    // For "/" the root is used alone, since full already ends in a slash.
    std::string index = (name == "/" ? root : full) + std::string(kIndexPage);
    platform::UniqueFd indexFile(::open(index.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat indexSt {};
    // When any of these tests fails the folder stays selected and is listed instead, also when the
    // index is a link leading out of the root.
    if (indexFile.get() >= 0 && ::fstat(indexFile.get(), &indexSt) == 0 && S_ISREG(indexSt.st_mode) &&
        withinRoot(indexFile.get(), index, root)) {
      // File, status and name change together, so everything below treats the index as the file
      // asked for.
      file = std::move(indexFile);
      st = indexSt;
      servedName = "index.html";
    }
  }

  timefmt::TimePoint modtime = modificationTime(st);
  if (S_ISDIR(st.st_mode)) {
    if (notModifiedSince(r, modtime)) {
      Headers& h = w.header();
      h.remove("Content-Type");
      h.remove("Content-Length");
      h.remove("Content-Encoding");
      w.writeHeader(304);
      return;
    }
    if (modtime != timefmt::TimePoint{}) w.header().set("Last-Modified", timefmt::httpDate(modtime));
    listFolder(w, file.get());
    return;
  }
  // The descriptor is only lent: file keeps owning it and must outlive this call.
  serveContent(w, r, servedName, modtime, ContentFile{file.get(), static_cast<std::int64_t>(st.st_size)});
}

}  // namespace

Handler fileServer(std::string root) {
  // The order matters: an empty argument becomes the current folder first, and only then may "/"
  // become empty, so that root + "/a" gives "/a" and not "//a".
  if (root.empty()) root = ".";
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  if (root == "/") root.clear();
  return [root = std::move(root)](ResponseWriter& w, Request& r) { serveFile(w, r, root); };
}

}  // namespace tovira::http
