#include "config/store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>

#include "core/json_read.h"
#include "core/json_writer.h"
#include "core/text.h"
#include "platform/error_text.h"
#include "platform/paths.h"
#include "platform/unique_fd.h"

namespace tovira::config {

namespace {

using platform::HostPaths;

// The whole content of `path`, or nothing when any step of reading fails
// (missing file, no access, a folder of that name).
std::optional<std::string> readWholeFile(const std::string& path) {
  const platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return std::nullopt;
  std::string content;
  char buf[8192];
  while (true) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    content.append(buf, static_cast<std::size_t>(n));
  }
  return content;
}

bool writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// The file a save really replaces: a link to the configuration is followed,
// so the rename lands on the linked file and the link stays a link.
std::string saveTarget(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr) return path;
  return resolved;
}

// Writes `content` to a temporary file beside `target`, flushes it to disk
// and renames it over `target`: a failure at any step leaves the previous
// file whole.
Status replaceFile(const std::string& target, std::string_view content) {
  std::string folder = HostPaths::parent(target);
  std::string temp = HostPaths::join({folder, "." + HostPaths::base(target) + ".tmp-" + std::to_string(::getpid())});

  platform::UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd.valid()) return makeError("open {}: {}", temp, platform::errorText(errno));
  // A file that already exists keeps its permissions (a user may have
  // narrowed them to guard the TMDB key).
  struct stat st;
  if (::stat(target.c_str(), &st) == 0) ::fchmod(fd.get(), st.st_mode & 07777);

  // Each failure removes the temporary file; the descriptor closes with `fd`.
  auto fail = [&](std::string_view step, int err) {
    fd.reset();
    ::unlink(temp.c_str());
    return makeError("{} {}: {}", step, temp, platform::errorText(err));
  };
  if (!writeAll(fd.get(), content)) return fail("write", errno);
  if (::fsync(fd.get()) != 0) return fail("sync", errno);
  if (!fd.close()) return fail("close", errno);
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return makeError("rename {} {}: {}", temp, target, platform::errorText(err));
  }
  // Makes the rename itself durable; the new content is in place either way.
  const platform::UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.valid()) ::fsync(dir.get());
  return {};
}

}  // namespace

std::string encodeConfigFile(const Config& cfg) {
  std::string out;
  json::Writer w(out, 2);
  w.beginObject()
      .field("server_port", cfg.ServerPort)
      .field("media_folders", cfg.MediaFolders)
      .field("tmdb_api_key", cfg.TMDBApiKey)
      .field("server_name", cfg.ServerName)
      .endObject();
  out += '\n';
  return out;
}

void decodeConfigFile(std::string_view text, Config& cfg) {
  auto parsed = json::parseWhole(text);
  if (!parsed.ok() || !parsed->is_object()) return;
  // Each key is taken on its own: a wrongly typed one keeps its value and
  // does not stop the others.
  json::ObjectReader reader(parsed->get_object());
  reader.read("server_port", cfg.ServerPort)
      .read("media_folders", cfg.MediaFolders)
      .read("tmdb_api_key", cfg.TMDBApiKey)
      .read("server_name", cfg.ServerName);
}

std::unique_ptr<Store> Store::Load() { return LoadFrom({"config.json", HostPaths::join({"server", "config.json"})}); }

std::unique_ptr<Store> Store::LoadFrom(const std::vector<std::string>& candidates) {
  auto store = std::make_unique<Store>();
  // With no readable candidate, saves create the first one.
  if (!candidates.empty()) store->path_ = candidates.front();
  for (const auto& candidate : candidates) {
    std::optional<std::string> content = readWholeFile(candidate);
    if (!content) continue;
    store->path_ = candidate;
    decodeConfigFile(*content, store->cfg_);
    break;
  }
  return store;
}

Config Store::Snapshot() const {
  std::lock_guard lock(mu_);
  return cfg_;
}

Status Store::SetFolders(const std::vector<std::string>& folders) {
  std::lock_guard lock(mu_);
  cfg_.MediaFolders = folders;
  return saveLocked();
}

Status Store::saveLocked() { return replaceFile(saveTarget(path_), encodeConfigFile(cfg_)); }

}  // namespace tovira::config
