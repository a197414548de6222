#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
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
// are ignored, a wrongly typed key keeps its value; text that is not one
// valid JSON document changes nothing.
void decodeConfigFile(std::string_view text, Config& cfg);

// The in-memory configuration behind a mutex.
class Store {
 public:
  // Reads "config.json", else "server/config.json" (relative to the working
  // directory). Never fails: missing or invalid files give the defaults.
  static std::unique_ptr<Store> Load();
  // A store over explicit candidates, for tests.
  static std::unique_ptr<Store> LoadFrom(const std::vector<std::string>& candidates);

  Config Snapshot() const;
  // Replaces the folder list and saves; the in-memory list changes even when
  // the save fails. The save writes a temporary file beside the target,
  // flushes it and renames it over the target, so a failed save leaves the
  // previous file whole.
  Status SetFolders(const std::vector<std::string>& folders);

  const std::string& path() const { return path_; }

 private:
  Status saveLocked();

  mutable std::mutex mu_;
  Config cfg_;
  std::string path_ = "config.json";
};

}  // namespace tovira::config
