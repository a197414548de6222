/*
 * Shows and changes the server name and the TMDB key. A GET answers from a snapshot of the store
 * and gives only a hint of the key. A PUT is checked completely first, then saved, and the
 * configuration that the store returns is handed to `apply_`. Save and application share one lock,
 * so the services see configurations in the order they were saved.
 */
#include "api/settings.h"

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "core/json_read.h"
#include "core/json_writer.h"
#include "core/text.h"
#include "core/utf8.h"
#include "http/reply.h"

namespace tovira::api {

namespace {

constexpr std::string_view kSaved = "Configurações salvas.";

// Where each character of `s` starts, or nothing when `s` is not valid UTF-8.
std::optional<std::vector<std::size_t>> characterStarts(std::string_view s) {
  std::vector<std::size_t> starts;
  for (std::size_t pos = 0; pos < s.size();) {
    utf8proc_int32_t cp = 0;
    const std::size_t n = text::decodeUtf8(s, pos, cp);
    // Zero marks bytes that do not decode; going on would also leave `pos` where it is and never
    // end the loop.
    if (n == 0) return std::nullopt;
    starts.push_back(pos);
    pos += n;
  }
  return starts;
}

// One text field of the body: nothing when it is left out (or null), an
// error reply's message when it is not a text.
struct TextField {
  std::optional<std::string> value;
  bool wrongType = false;
};

TextField textField(const json::ObjectReader& reader, std::string_view key) {
  const boost::json::value* found = reader.find(key);
  if (found == nullptr || found->is_null()) return {};
  if (!found->is_string()) return {.value = std::nullopt, .wrongType = true};
  const boost::json::string& s = found->get_string();
  return {.value = std::string(s.data(), s.size())};
}

// The trimmed server name, or the message of a 400 reply.
Result<std::string> checkedServerName(std::string_view given) {
  const std::string_view name = text::trimSpace(given);
  const std::optional<std::vector<std::size_t>> chars = characterStarts(name);
  if (!chars) return makeError("O nome do servidor tem caracteres inválidos");
  // The limit counts characters, not bytes: a name of 64 "ã" takes 128 bytes and still fits. A
  // name made only of blanks is empty after trimming and is refused.
  if (chars->empty() || chars->size() > kMaxServerNameChars) {
    return makeError("O nome do servidor deve ter de 1 a {} caracteres", kMaxServerNameChars);
  }
  // Testing single bytes is enough, because every byte of a longer UTF-8 sequence is 0x80 or
  // above. The cast matters where char is signed: those bytes would be negative and pass for
  // control characters.
  for (const char c : name) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      return makeError("O nome do servidor tem caracteres inválidos");
    }
  }
  return std::string(name);
}

}  // namespace

std::string keyHint(std::string_view key) {
  if (key.empty()) return {};
  const std::optional<std::vector<std::size_t>> chars = characterStarts(key);
  // A key that is not UTF-8 is shown by no character at all.
  if (!chars) return "…";
  // A key of 32 characters shows 4, one of 6 shows 3, and one of a single character shows none.
  // The cut uses character starts, so it never splits a character.
  const std::size_t shown = std::min(kKeyHintChars, chars->size() / 2);
  if (shown == 0) return "…";
  return "…" + std::string(key.substr((*chars)[chars->size() - shown]));
}

void Settings::handle(http::ResponseWriter& w, http::Request& r) {
  if (r.method == "PUT") {
    save(w, r);
    return;
  }
  if (r.method != "GET") {
    http::writeError(w, "Método não permitido", 405);
    return;
  }
  const config::Config cfg = store_.Snapshot();
  http::writeJsonReply(w, json::KeySet()
                              .set("server_name", cfg.ServerName)
                              .set("tmdb_key_hint", keyHint(cfg.TMDBApiKey))
                              .set("tmdb_key_set", !cfg.TMDBApiKey.empty())
                              .str());
}

void Settings::save(http::ResponseWriter& w, const http::Request& r) {
  const Result<boost::json::value> parsed = json::parseWhole(r.body);
  if (!parsed.ok() || !parsed->is_object()) {
    http::writeError(w, "JSON inválido", 400);
    return;
  }
  const json::ObjectReader reader(parsed->get_object());
  const TextField name = textField(reader, "server_name");
  const TextField key = textField(reader, "tmdb_api_key");
  if (name.wrongType) {
    http::writeError(w, "O nome do servidor deve ser um texto", 400);
    return;
  }
  if (key.wrongType) {
    http::writeError(w, "A chave do TMDB deve ser um texto", 400);
    return;
  }

  // Only fields given in the body are set here. Both are checked before the store is touched, so a
  // bad name also keeps a new key from being saved.
  config::Store::SettingsChange change;
  if (name.value) {
    Result<std::string> checked = checkedServerName(*name.value);
    if (!checked) {
      http::writeError(w, checked.error().message, 400);
      return;
    }
    change.ServerName = std::move(*checked);
  }
  // A key pasted with a line break or blanks around it.
  if (key.value) change.TMDBApiKey = std::string(text::trimSpace(*key.value));

  // Held from the save until after `apply_`: otherwise two PUTs could apply in the reverse order
  // of their saves and leave the services on the older configuration. The mutex is not recursive,
  // so `apply_` must not save settings itself.
  std::lock_guard lock(saveMu_);
  const Result<config::Config> saved = store_.SetSettings(change);
  if (!saved) {
    http::writeError(w, "Não foi possível salvar a configuração: " + saved.error().message, 500);
    return;
  }
  apply_(*saved);
  http::writeJsonReply(w, json::KeySet().set("message", kSaved).set("success", true).str());
}

void addSettingsRoutes(http::ServeMux& mux, Settings& settings, const Gates& gates) {
  RouteGroup(mux, gates.managed).handle("/api/settings", [&settings](http::ResponseWriter& w, http::Request& r) {
    settings.handle(w, r);
  });
}

}  // namespace tovira::api
