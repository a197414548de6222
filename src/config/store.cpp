/*
 * Keeps the configuration in memory beside one JSON file. Loading takes the first candidate that
 * can be read, remembers its path for later saves and decodes it over the defaults. Changes are
 * made under the mutex and end in saveLocked, which writes the whole configuration, not just the
 * changed field. A file that did not parse raises a flag at loading, and the next save must keep
 * that file aside before replacing it.
 */
#include "config/store.h"

#include <boost/json/object.hpp>
#include <boost/json/parser.hpp>
#include <boost/json/value.hpp>

#include <algorithm>
#include <ctime>

#include <fmt/format.h>

#include "core/json_read.h"
#include "core/json_writer.h"
#include "core/log.h"
#include "platform/paths.h"
#include "platform/state_file.h"

namespace tovira::config {

namespace {

using platform::HostPaths;

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// "line 3, column 7" of the byte at `offset` (both counted from 1).
std::string position(std::string_view text, std::size_t offset) {
  // An offset past the end would make substr throw.
  offset = std::min(offset, text.size());
  const std::string_view before = text.substr(0, offset);
  const std::size_t line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
  const std::size_t lineStart = before.rfind('\n');
  const std::size_t column = offset - (lineStart == std::string_view::npos ? 0 : lineStart + 1) + 1;
  return fmt::format("line {}, column {}", line, column);
}

// The stamp of a file kept aside: local time as 20240102-120000.
std::string asideStamp() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  return fmt::format("{:04}{:02}{:02}-{:02}{:02}{:02}", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                     local.tm_hour, local.tm_min, local.tm_sec);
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

std::string decodeConfigFile(std::string_view text, Config& cfg) {
  // Reported positions therefore count from the first byte after the mark.
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  boost::json::parse_options options;
  options.allow_invalid_utf8 = true;
  options.max_depth = 64;
  boost::json::parser parser({}, options);
  std::error_code ec;
  // The count of bytes consumed doubles as the place of the error.
  const std::size_t used = parser.write(text.data(), text.size(), ec);
  if (ec) return fmt::format("invalid JSON at {}: {}", position(text, used), ec.message());
  const boost::json::value parsed = parser.release();
  // Nothing has touched `cfg` up to here, so both error returns leave it as it was.
  if (!parsed.is_object()) return "invalid configuration: the file does not hold a JSON object";
  // Each key is taken on its own: a wrongly typed one keeps its value and
  // does not stop the others.
  json::ObjectReader reader(parsed.get_object());
  // A null leaves the port and the texts alone but empties the folder list. Type errors noted by
  // the reader are not consulted.
  reader.read("server_port", cfg.ServerPort)
      .read("media_folders", cfg.MediaFolders)
      .read("tmdb_api_key", cfg.TMDBApiKey)
      .read("server_name", cfg.ServerName);
  return {};
}

std::unique_ptr<Store> Store::Load() { return LoadFrom({"config.json", HostPaths::join({"server", "config.json"})}); }

std::unique_ptr<Store> Store::LoadFrom(const std::vector<std::string>& candidates) {
  auto store = std::make_unique<Store>();
  // With no readable candidate, saves create the first one.
  if (!candidates.empty()) store->path_ = candidates.front();
  for (const auto& candidate : candidates) {
    Result<std::string> content = platform::readWholeFile(candidate);
    if (!content.ok()) continue;
    store->path_ = candidate;
    const std::string error = decodeConfigFile(*content, store->cfg_);
    if (!error.empty()) {
      store->loadError_ = fmt::format("{}: {}", candidate, error);
      store->keepAsidePending_ = true;
      log::console(
          "[Config] {} does not parse ({}); the defaults are used, and the file is kept aside before "
          "anything is saved over it\n",
          candidate, error);
    }
    // A file that was read ends the search even when it does not parse, so a later candidate never
    // stands in for a broken one.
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

Result<Config> Store::SetSettings(const SettingsChange& change) {
  std::lock_guard lock(mu_);
  const Config before = cfg_;
  if (change.ServerName) cfg_.ServerName = *change.ServerName;
  if (change.TMDBApiKey) cfg_.TMDBApiKey = *change.TMDBApiKey;
  // The rollback happens under the same lock as the change, so no Snapshot can see values that
  // were not saved.
  if (Status saved = saveLocked(); !saved) {
    cfg_ = before;
    return saved.error();
  }
  return cfg_;
}

// The caller must hold mu_; it is not recursive, so locking it again here would be an error.
Status Store::saveLocked() {
  if (keepAsidePending_) {
    Result<std::string> aside = platform::keepAside(path_, asideStamp());
    // The flag stays set on this path, so the next save tries again and the unparsable file is not
    // replaced meanwhile.
    if (!aside.ok()) return makeError("keeping {} aside: {}", path_, aside.error().message);
    // Cleared before the write: if that fails, the old file is already kept and needs no second
    // copy.
    keepAsidePending_ = false;
    log::console("[Config] The unparsable {} was kept aside as {}\n", path_, *aside);
  }
  return platform::replaceFileAtomically(path_, encodeConfigFile(cfg_));
}

}  // namespace tovira::config
