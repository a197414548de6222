/*
 * Checks reading and changing the settings through their handler, down to the bytes of the
 * configuration file. A request goes to the settings object, which updates the store, and the
 * store writes the file; after a successful save the new configuration is handed to a callback
 * that the fixture records. The tests compare these three places, so a refused or failed change
 * must show in none of them. The key is shown only as a short hint, whose rule is tested on its
 * own.
 */
#include "api/settings.h"

#include <sys/stat.h>

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "config/store.h"
#include "support/response_recorder.h"
#include "support/temp_dir.h"

namespace tovira::api {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::TempDir;

// The hint shows the last four characters, 6789. The first eight are searched for in the answer to
// prove that the rest stays hidden.
constexpr std::string_view kKey = "abcdef0123456789abcdef0123456789";

// Counts pieces, not bytes: 64 times "ç" is 128 bytes in UTF-8, which is what the name limit is
// tested with.
std::string repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// A configuration file, the settings over it, and what they handed on.
struct Fixture {
  // The settings refer to the store, and their callback writes to applied through this. The
  // settings are therefore declared last and destroyed first, and a fixture must stay where it was
  // built.
  TempDir dir;
  std::unique_ptr<config::Store> store;
  std::vector<config::Config> applied;
  std::unique_ptr<Settings> settings;

  // The content always goes to config.json, while the argument only chooses the path the store
  // uses. Any other name thus gives a store whose file does not exist.
  explicit Fixture(const std::string& file = "config.json") {
    dir.write("config.json",
              "{\"server_port\": 8080, \"media_folders\": [\"/m\"], \"tmdb_api_key\": \"\", \"server_name\": \"Tovira "
              "PC\"}\n");
    store = config::Store::LoadFrom({dir.file(file)});
    settings = std::make_unique<Settings>(*store, [this](const config::Config& cfg) { applied.push_back(cfg); });
  }

  // Each call gets a fresh recorder but the same settings object, so changes carry over from one
  // call to the next.
  http::ResponseRecorder call(const std::string& method, const std::string& body = "") {
    http::ResponseRecorder w;
    http::Request r;
    r.method = method;
    r.path = r.rawPath = r.target = "/api/settings";
    r.body = body;
    settings->handle(w, r);
    return w;
  }
  std::string file() const { return testing::readFile(dir.file("config.json")); }
};

TEST(SettingsTest, ShowsTheNameAndOnlyAHintOfTheKey) {
  Fixture f;
  http::ResponseRecorder initial = f.call("GET");
  EXPECT_EQ(initial.status(), 200);
  EXPECT_EQ(initial.sentHeaders().get("Content-Type"), "application/json");
  EXPECT_EQ(initial.body(), "{\"server_name\":\"Tovira PC\",\"tmdb_key_hint\":\"\",\"tmdb_key_set\":false}\n");

  // The tab and newline are JSON escapes here and become real characters only after parsing, so
  // trimming has to work on the decoded values.
  http::ResponseRecorder saved =
      f.call("PUT", "{\"server_name\": \"  Sala de Estar\\t\", \"tmdb_api_key\": \" " + std::string(kKey) + "\\n\"}");
  EXPECT_EQ(saved.status(), 200);
  EXPECT_EQ(saved.body(), "{\"message\":\"Configurações salvas.\",\"success\":true}\n");

  http::ResponseRecorder shown = f.call("GET");
  EXPECT_EQ(shown.body(), "{\"server_name\":\"Sala de Estar\",\"tmdb_key_hint\":\"…6789\",\"tmdb_key_set\":true}\n");
  EXPECT_THAT(shown.body(), Not(HasSubstr(kKey.substr(0, 8))));

  // Saved, trimmed, with the rest of the file as it was.
  EXPECT_EQ(f.file(), "{\n  \"server_port\": 8080,\n  \"media_folders\": [\n    \"/m\"\n  ],\n  \"tmdb_api_key\": \"" +
                          std::string(kKey) + "\",\n  \"server_name\": \"Sala de Estar\"\n}\n");
  // One PUT gives one hand-over. The two GET requests around it add none.
  ASSERT_EQ(f.applied.size(), 1u);
  EXPECT_EQ(f.applied[0].TMDBApiKey, kKey);
  EXPECT_EQ(f.applied[0].ServerName, "Sala de Estar");
}

TEST(SettingsTest, AFieldLeftOutKeepsItsValueAndAnEmptyKeyRemovesTheKey) {
  Fixture f;
  ASSERT_EQ(f.call("PUT", "{\"tmdb_api_key\": \"" + std::string(kKey) + "\"}").status(), 200);
  ASSERT_EQ(f.call("PUT", "{\"server_name\": \"Quarto\"}").status(), 200);
  EXPECT_EQ(f.store->Snapshot().TMDBApiKey, kKey);
  // A null counts as a field left out, unlike the empty string below, and an unknown field is
  // ignored. The request still succeeds and is handed on like any other.
  ASSERT_EQ(f.call("PUT", "{\"tmdb_api_key\": null, \"outro\": 1}").status(), 200);
  EXPECT_EQ(f.store->Snapshot().TMDBApiKey, kKey);
  EXPECT_EQ(f.store->Snapshot().ServerName, "Quarto");

  ASSERT_EQ(f.call("PUT", "{\"tmdb_api_key\": \"\"}").status(), 200);
  EXPECT_EQ(f.call("GET").body(), "{\"server_name\":\"Quarto\",\"tmdb_key_hint\":\"\",\"tmdb_key_set\":false}\n");
  EXPECT_THAT(f.file(), HasSubstr("\"tmdb_api_key\": \"\""));
  // The four PUT requests make four hand-overs, including the one that changed nothing.
  ASSERT_EQ(f.applied.size(), 4u);
  EXPECT_EQ(f.applied.back().TMDBApiKey, "");
}

TEST(SettingsTest, RefusesBadBodiesAndNamesWithoutChangingAnything) {
  struct Case {
    std::string body;
    std::string message;
  };
  const std::string nameLength = "O nome do servidor deve ter de 1 a 64 caracteres\n";
  // An array and text after the object count as invalid JSON, since the body must be exactly one
  // object. A wrong field type refuses the whole request, so the key "x" sent beside a bad name is
  // not kept. A no-break space is blank like a normal one, and 65 characters are one too many in
  // one-byte and two-byte letters alike.
  const Case cases[] = {
      {"", "JSON inválido\n"},
      {"não é JSON", "JSON inválido\n"},
      {"[\"server_name\"]", "JSON inválido\n"},
      {"{\"server_name\": \"A\"} {}", "JSON inválido\n"},
      {"{\"server_name\": 5}", "O nome do servidor deve ser um texto\n"},
      {"{\"server_name\": [\"A\"], \"tmdb_api_key\": \"x\"}", "O nome do servidor deve ser um texto\n"},
      {"{\"tmdb_api_key\": true}", "A chave do TMDB deve ser um texto\n"},
      {"{\"tmdb_api_key\": {}}", "A chave do TMDB deve ser um texto\n"},
      {"{\"server_name\": \"\"}", nameLength},
      {"{\"server_name\": \" \\u00a0 \"}", nameLength},
      {"{\"server_name\": \"" + repeat("a", 65) + "\"}", nameLength},
      {"{\"server_name\": \"" + repeat("ç", 65) + "\"}", nameLength},
      {"{\"server_name\": \"Sala\\nQuarto\"}", "O nome do servidor tem caracteres inválidos\n"},
      {"{\"server_name\": \"Sala \xff\"}", "O nome do servidor tem caracteres inválidos\n"},
  };
  // One fixture serves all cases, so the checks after the loop catch a change let through by any
  // of them.
  Fixture f;
  const std::string before = f.file();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    http::ResponseRecorder w = f.call("PUT", c.body);
    EXPECT_EQ(w.status(), 400);
    EXPECT_EQ(w.body(), c.message);
    EXPECT_EQ(w.sentHeaders().get("Content-Type"), "text/plain; charset=utf-8");
  }
  EXPECT_EQ(f.file(), before);
  EXPECT_TRUE(f.applied.empty());

  // The limits are characters, not bytes.
  EXPECT_EQ(f.call("PUT", "{\"server_name\": \"" + repeat("ç", 64) + "\"}").status(), 200);
  EXPECT_EQ(f.store->Snapshot().ServerName, repeat("ç", 64));
  EXPECT_EQ(f.call("PUT", "{\"server_name\": \"" + repeat("a", 64) + "\"}").status(), 200);

  for (const char* method : {"POST", "DELETE", "PATCH"}) {
    http::ResponseRecorder w = f.call(method, "{}");
    EXPECT_EQ(w.status(), 405) << method;
    EXPECT_EQ(w.body(), "Método não permitido\n");
  }
}

TEST(SettingsTest, AFailedSaveChangesNothingAndSaysSo) {
  // The file's folder is gone: the temporary file cannot be made.
  Fixture f("gone/config.json");
  http::ResponseRecorder w = f.call("PUT", "{\"server_name\": \"Sala\", \"tmdb_api_key\": \"k\"}");
  EXPECT_EQ(w.status(), 500);
  // Only the start of the message is fixed, as the reason that follows depends on the system.
  EXPECT_THAT(w.body(), ::testing::StartsWith("Não foi possível salvar a configuração: "));
  // No file was ever at this path, so the name is the store's own default, which equals the one
  // the fixture writes. The new name must not stay in memory when it could not be saved.
  EXPECT_EQ(f.store->Snapshot().ServerName, "Tovira PC");
  EXPECT_EQ(f.store->Snapshot().TMDBApiKey, "");
  EXPECT_TRUE(f.applied.empty());
}

TEST(SettingsTest, ANewConfigurationFileIsTheOwnersOnly) {
  TempDir dir;
  // No file exists yet, so the save has to create it, and its permissions come from the store.
  auto store = config::Store::LoadFrom({dir.file("config.json")});
  Settings settings(*store, [](const config::Config&) {});
  http::ResponseRecorder w;
  http::Request r;
  r.method = "PUT";
  r.body = "{\"tmdb_api_key\": \"segredo\"}";
  settings.handle(w, r);
  ASSERT_EQ(w.status(), 200) << w.body();
  struct stat st {};
  ASSERT_EQ(::stat(dir.file("config.json").c_str(), &st), 0);
  // The mask drops the file type bits from st_mode. What remains, 0600, lets the owner read and
  // write and gives others nothing, as the file holds the key.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(KeyHintTest, ShowsAtMostFourCharactersAndNeverHalfTheKey) {
  struct Case {
    std::string key;
    std::string hint;
  };
  // The hint is the last four characters or half the key, rounded down, whichever is less: 8
  // characters show 4, 6 show 3, 2 show 1 and 1 shows none. Accented letters count as one
  // character each, and bytes that are not UTF-8 give only the ellipsis.
  const Case cases[] = {
      {"", ""},   {std::string(kKey), "…6789"}, {"12345678", "…5678"},     {"123456", "…456"}, {"ab", "…b"},
      {"a", "…"}, {"chave-çãé", "…-çãé"},       {"\xff\xfe\xfd\xfc", "…"},
  };
  for (const Case& c : cases) EXPECT_EQ(keyHint(c.key), c.hint) << c.key;
}

}  // namespace
}  // namespace tovira::api
