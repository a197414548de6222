#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "api/router.h"
#include "config/store.h"
#include "http/request.h"
#include "http/response_writer.h"
#include "http/serve_mux.h"

namespace tovira::api {

// The longest server name, in characters, after trimming.
inline constexpr std::size_t kMaxServerNameChars = 64;
// The most characters of the TMDB key the settings show.
inline constexpr std::size_t kKeyHintChars = 4;

// What the settings show of a TMDB key: "…" and its last characters, at most
// kKeyHintChars of them and never more than half the key, so that a short
// key is not given away whole; "" without a key.
std::string keyHint(std::string_view key);

// The settings a user changes from the dashboard (server name, TMDB key),
// saved to the configuration file and handed to the services that use them.
class Settings {
 public:
  // `apply` gets the configuration after each successful save, one save at
  // a time, in the order of the saves.
  using Apply = std::function<void(const config::Config&)>;

  Settings(config::Store& store, Apply apply) : store_(store), apply_(std::move(apply)) {}

  // "/api/settings": GET answers {"server_name", "tmdb_key_hint",
  // "tmdb_key_set"}; PUT takes {"server_name"?, "tmdb_api_key"?} (a key left
  // out keeps its value, an empty key removes it), saves and applies it.
  void handle(http::ResponseWriter& w, http::Request& r);

 private:
  void save(http::ResponseWriter& w, const http::Request& r);

  config::Store& store_;
  const Apply apply_;
  // Keeps each save and its application together.
  std::mutex saveMu_;
};

// Behind the management gate: only the PC itself and paired devices.
void addSettingsRoutes(http::ServeMux& mux, Settings& settings, const Gates& gates);

}  // namespace tovira::api
