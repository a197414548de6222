#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace tovira::config {

struct Config {
  std::int64_t ServerPort = 8080;
  std::vector<std::string> MediaFolders{"./sample_media", "../sample_media"};
  std::string TMDBApiKey;
  std::string ServerName = "Tovira PC";
};

// The configuration file's text: two-space indentation, keys in field order,
// one line break at the end.
std::string encodeConfigFile(const Config& cfg);
// Decodes `text` over `cfg`: keys match ignoring letter case, unknown keys
// are ignored, a wrongly typed key keeps its value; one leading byte-order
// mark is skipped. Text that is not one JSON object changes nothing and is
// answered with the parser's message and where it stopped ("invalid JSON at
// line 3, column 7: syntax error"); otherwise "".
std::string decodeConfigFile(std::string_view text, Config& cfg);

// The in-memory configuration behind a mutex.
class Store {
 public:
  // Reads "config.json", else "server/config.json" (relative to the working
  // directory). Never fails: missing or invalid files give the defaults. A
  // file that does not parse is never overwritten: the first save keeps it
  // aside as "<name>.bad-<local time>" before writing the new one.
  static std::unique_ptr<Store> Load();
  // A store over explicit candidates, for tests.
  static std::unique_ptr<Store> LoadFrom(const std::vector<std::string>& candidates);

  Config Snapshot() const;
  // Replaces the folder list and saves; the in-memory list changes even when
  // the save fails. The save writes a temporary file beside the target,
  // flushes it and renames it over the target, so a failed save leaves the
  // previous file whole. A new file is readable by its owner only (it holds
  // the TMDB key); a replaced one keeps its permissions.
  Status SetFolders(const std::vector<std::string>& folders);

  // The settings a user changes from the dashboard; a field without a value
  // keeps the one it has.
  struct SettingsChange {
    std::optional<std::string> ServerName;
    std::optional<std::string> TMDBApiKey;  // "" removes the key
  };
  // Applies `change` and saves as SetFolders does; when the save fails the
  // in-memory configuration goes back to what it was, so that nothing seems
  // changed that a restart would lose. Returns the configuration as it
  // stands afterwards.
  Result<Config> SetSettings(const SettingsChange& change);

  const std::string& path() const { return path_; }
  // Why the loaded file did not parse ("config.json: invalid JSON at ..."),
  // "" when it did or when there was none. It stays for the life of the
  // process: the defaults that stood in for the file stay in use.
  const std::string& loadError() const { return loadError_; }

 private:
  Status saveLocked();

  mutable std::mutex mu_;
  Config cfg_;
  std::string path_ = "config.json";
  std::string loadError_;
  // The loaded file did not parse and has not been kept aside yet.
  bool keepAsidePending_ = false;
};

}  // namespace tovira::config
