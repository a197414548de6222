/*
 * Checks the text form of the configuration record, and the Store that loads it from disk and
 * saves it when the folder list changes. The ConfigFile tests work on strings alone, through
 * encodeConfigFile and decodeConfigFile. The StoreTest tests use real files: Load picks a file,
 * Snapshot hands out the current record, and SetFolders changes the list and writes the whole
 * record back. Their paths are relative, so the fixture moves the process into a temporary folder.
 * The working directory belongs to the whole process, so two of these tests must not run at once
 * inside one process.
 */
#include "config/store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace tovira::config {
namespace {

namespace fs = std::filesystem;

// Must equal the folder list of a fresh Config, since tests compare against it to show that
// decoding left the field alone.
const std::vector<std::string> kDefaultFolders{"./sample_media", "../sample_media"};

// Every test runs in a fresh working folder of its own.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = fs::current_path();
    // mkdtemp replaces the six X characters in place, so the pattern has to be a writable string
    // and is copied to dir_ only after the call.
    std::string pattern = (fs::temp_directory_path() / "tovira-config-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    fs::current_path(dir_);
  }
  void TearDown() override {
    // Step out before deleting: otherwise the process would stand in a removed folder and the next
    // SetUp could not read its current path.
    fs::current_path(previous_);
    std::error_code ec;
    // Restores access first, so that a folder whose permissions a test had narrowed can still be
    // emptied. The error code keeps a failed cleanup from throwing.
    fs::permissions(dir_, fs::perms::all, ec);
    fs::remove_all(dir_, ec);
  }

  static void writeFile(const fs::path& path, std::string_view content) {
    // A bare name such as "config.json" has an empty parent path, for which there is no folder to
    // create.
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the test goes on.
    std::ofstream(path, std::ios::binary) << content;
  }
  static std::string readFile(const fs::path& path) {
    // A file that cannot be opened reads as an empty string, so comparisons with expected text
    // fail instead of throwing.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }
  static std::vector<std::string> entries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    // Directory iteration has no defined order; sorting lets tests compare whole lists and index
    // into them. Names starting with a dot are listed too, so a leftover temporary file would show
    // up.
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path previous_;
  fs::path dir_;
};

void expectDefaults(const Config& cfg) {
  EXPECT_EQ(cfg.ServerPort, 8080);
  EXPECT_EQ(cfg.MediaFolders, kDefaultFolders);
  EXPECT_EQ(cfg.TMDBApiKey, "");
  EXPECT_EQ(cfg.ServerName, "Tovira PC");
}

TEST(ConfigFile, EncodesIndentedInFieldOrder) {
  Config cfg;
  cfg.ServerPort = 9090;
  cfg.MediaFolders = {"C:\\Filmes", "/srv/Séries <&>"};
  cfg.TMDBApiKey = "abc";
  EXPECT_EQ(encodeConfigFile(cfg),
            "{\n"
            "  \"server_port\": 9090,\n"
            "  \"media_folders\": [\n"
            "    \"C:\\\\Filmes\",\n"
            "    \"/srv/Séries \\u003c\\u0026\\u003e\"\n"
            "  ],\n"
            "  \"tmdb_api_key\": \"abc\",\n"
            "  \"server_name\": \"Tovira PC\"\n"
            "}\n");
  // An empty list stays on one line as [] instead of opening an indented block.
  cfg.MediaFolders.clear();
  EXPECT_NE(encodeConfigFile(cfg).find("  \"media_folders\": [],\n"), std::string::npos);
}

TEST(ConfigFile, EncodedFormDecodesToTheSameRecord) {
  Config cfg;
  cfg.ServerPort = 1;
  // These values need escaping: a quote, backslashes, and a newline in the key below. All four
  // fields differ from the defaults, so a field lost on the way would show. The empty server name
  // must be written out too, or decoding would leave "Tovira PC" in place.
  cfg.MediaFolders = {"a\"b", "\\\\srv\\share", "日本"};
  cfg.TMDBApiKey = "k\n";
  cfg.ServerName = "";
  Config back;
  decodeConfigFile(encodeConfigFile(cfg), back);
  EXPECT_EQ(back.ServerPort, cfg.ServerPort);
  EXPECT_EQ(back.MediaFolders, cfg.MediaFolders);
  EXPECT_EQ(back.TMDBApiKey, cfg.TMDBApiKey);
  EXPECT_EQ(back.ServerName, cfg.ServerName);
}

TEST(ConfigFile, DecodesKeysIgnoringCaseAndKeepsDefaultsForTheRest) {
  Config cfg;
  // Decoding lays the document over the record it is given, so fields without a key keep what they
  // held.
  decodeConfigFile(R"({"SERVER_PORT": 9000})", cfg);
  EXPECT_EQ(cfg.ServerPort, 9000);
  EXPECT_EQ(cfg.MediaFolders, kDefaultFolders);
  EXPECT_EQ(cfg.ServerName, "Tovira PC");

  Config mixed;
  decodeConfigFile(R"({"Media_Folders": ["/a"], "TMDB_API_KEY": "k", "Server_Name": "Sala", "extra": {"x": 1}})",
                   mixed);
  EXPECT_EQ(mixed.MediaFolders, std::vector<std::string>{"/a"});
  EXPECT_EQ(mixed.TMDBApiKey, "k");
  EXPECT_EQ(mixed.ServerName, "Sala");
  EXPECT_EQ(mixed.ServerPort, 8080);
}

TEST(ConfigFile, WronglyTypedKeysKeepTheirDefaultsAndOthersAreTaken) {
  Config cfg;
  // The text "9000" is not converted to a port, nor the number 5 to a key. The bad first key does
  // not stop the ones after it from being read.
  decodeConfigFile(R"({"server_port": "9000", "media_folders": ["/x"], "tmdb_api_key": 5, "server_name": "Sala"})",
                   cfg);
  EXPECT_EQ(cfg.ServerPort, 8080);
  EXPECT_EQ(cfg.MediaFolders, std::vector<std::string>{"/x"});
  EXPECT_EQ(cfg.TMDBApiKey, "");
  EXPECT_EQ(cfg.ServerName, "Sala");

  Config other;
  // 8081.0 has a whole value but is written as a fraction, so it is refused as a port. A lone
  // string is not taken as a list of one.
  decodeConfigFile(R"({"server_port": 8081.0, "media_folders": "/x", "server_name": "Sala"})", other);
  EXPECT_EQ(other.ServerPort, 8080);
  EXPECT_EQ(other.MediaFolders, kDefaultFolders);
  EXPECT_EQ(other.ServerName, "Sala");
}

TEST(ConfigFile, NullFolderListEmptiesIt) {
  Config cfg;
  // The effect of null depends on the field: it empties a list but leaves a string as it was.
  decodeConfigFile(R"({"media_folders": null, "server_name": null})", cfg);
  EXPECT_TRUE(cfg.MediaFolders.empty());
  EXPECT_EQ(cfg.ServerName, "Tovira PC");
}

TEST(ConfigFile, TextThatIsNotOneValidDocumentChangesNothing) {
  // The first five texts all contain a readable port 9000, so a decoder that stored values before
  // it had accepted the whole text would fail here. The fourth starts with two byte order marks.
  // The last two are valid JSON but not objects.
  const char* bad[] = {
      R"({"server_port": 9000,})",
      R"({"server_port": 9000} {"server_port": 9001})",
      R"({"server_port": 9000} trailing)",
      "\xEF\xBB\xBF\xEF\xBB\xBF{\"server_port\": 9000}",
      R"({"server_port": 9000)",
      "",
      "[9000]",
      "null",
  };
  for (const char* text : bad) {
    // A fresh record for each text keeps one case from affecting the next.
    Config cfg;
    decodeConfigFile(text, cfg);
    expectDefaults(cfg);
  }
}

TEST(ConfigFile, ALeadingByteOrderMarkIsRead) {
  Config cfg;
  // One mark is accepted; the test above shows that two are not.
  decodeConfigFile("\xEF\xBB\xBF{\"server_port\": 9000, \"media_folders\": [\"/m\"]}", cfg);
  EXPECT_EQ(cfg.ServerPort, 9000);
  EXPECT_EQ(cfg.MediaFolders, std::vector<std::string>{"/m"});
}

TEST_F(StoreTest, NoFileGivesDefaultsAndTheFirstChangeCreatesConfigJson) {
  auto store = Store::Load();
  expectDefaults(store->Snapshot());
  // The path is already settled although no file exists: it names where the first save will go.
  EXPECT_EQ(store->path(), "config.json");
  EXPECT_FALSE(fs::exists("config.json"));

  ASSERT_TRUE(store->SetFolders({"/srv/Filmes"}).ok());
  Config expected;
  expected.MediaFolders = {"/srv/Filmes"};
  // The saved file holds the full record, defaults included, and not just the list that was
  // changed.
  EXPECT_EQ(readFile("config.json"), encodeConfigFile(expected));
  EXPECT_EQ(entries("."), std::vector<std::string>{"config.json"});  // no temporary file left behind
}

TEST_F(StoreTest, CopyInsideServerFolderIsLoadedAndSavedBack) {
  writeFile("server/config.json", R"({"server_port": 9000, "tmdb_api_key": "k"})");
  auto store = Store::Load();
  EXPECT_EQ(store->path(), "server/config.json");
  EXPECT_EQ(store->Snapshot().ServerPort, 9000);

  ASSERT_TRUE(store->SetFolders({"/m"}).ok());
  // The save goes back to the file that was loaded. A new config.json here would take precedence
  // over the server copy at the next load.
  EXPECT_FALSE(fs::exists("config.json"));
  Config reread;
  decodeConfigFile(readFile("server/config.json"), reread);
  EXPECT_EQ(reread.ServerPort, 9000);
  EXPECT_EQ(reread.TMDBApiKey, "k");
  EXPECT_EQ(reread.MediaFolders, std::vector<std::string>{"/m"});
  EXPECT_EQ(entries("server"), std::vector<std::string>{"config.json"});
}

TEST_F(StoreTest, ConfigJsonWinsEvenWhenInvalidAndIsKeptAsideBeforeTheNextChange) {
  // The comma before the closing brace makes the whole text invalid, so neither the port nor the
  // folder in it is used.
  const std::string bad = "{ \"server_port\": 9001, \"media_folders\": [\"/mine\"], }";
  writeFile("config.json", bad);
  writeFile("server/config.json", R"({"server_port": 9000})");
  // A readable but invalid config.json still ends the search for a file. The store starts from
  // defaults and does not fall back to port 9000 from the server copy.
  auto store = Store::Load();
  EXPECT_EQ(store->path(), "config.json");
  expectDefaults(store->Snapshot());
  EXPECT_EQ(readFile("config.json"), bad) << "loading writes nothing";

  ASSERT_TRUE(store->SetFolders({"/a", "/b"}).ok());
  Config expected;
  expected.MediaFolders = {"/a", "/b"};
  EXPECT_EQ(readFile("config.json"), encodeConfigFile(expected));
  EXPECT_EQ(readFile("server/config.json"), R"({"server_port": 9000})");
  std::vector<std::string> names = entries(".");
  // The three entries are config.json, the copy set aside and the server folder. They sort in that
  // order, because "config.json" is a prefix of the set-aside name.
  ASSERT_EQ(names.size(), 3u) << ::testing::PrintToString(names);
  EXPECT_EQ(names[0], "config.json");
  EXPECT_THAT(names[1], ::testing::MatchesRegex("config\\.json\\.bad-[0-9]{8}-[0-9]{6}"));
  EXPECT_EQ(readFile(names[1]), bad);

  // Only the file that failed to load is set aside, once.
  ASSERT_TRUE(store->SetFolders({"/c"}).ok());
  EXPECT_EQ(entries(".").size(), 3u);
}

TEST_F(StoreTest, UnreadableCandidateIsSkipped) {
  fs::create_directory("config.json");  // exists but cannot be read as a file
  writeFile("server/config.json", R"({"server_port": 9000})");
  // Unlike invalid text, a candidate that cannot be read at all lets the search move on to the
  // next one.
  auto store = Store::Load();
  EXPECT_EQ(store->path(), "server/config.json");
  EXPECT_EQ(store->Snapshot().ServerPort, 9000);
}

TEST_F(StoreTest, RemovingTheLastFolderWritesAnEmptyListAndKeepsOtherKeys) {
  writeFile("config.json", R"({"server_port": 9001, "media_folders": ["/only"], "tmdb_api_key": "key",
                               "server_name": "Sala", "unknown": true})");
  auto store = Store::Load();
  ASSERT_TRUE(store->SetFolders({}).ok());
  // A save writes the four known fields only, so the "unknown" key is gone from the file
  // afterwards.
  EXPECT_EQ(readFile("config.json"),
            "{\n"
            "  \"server_port\": 9001,\n"
            "  \"media_folders\": [],\n"
            "  \"tmdb_api_key\": \"key\",\n"
            "  \"server_name\": \"Sala\"\n"
            "}\n");
  // Loading again shows that a stored empty list stays empty and is not replaced by the default
  // folders.
  auto reloaded = Store::Load();
  EXPECT_TRUE(reloaded->Snapshot().MediaFolders.empty());
  EXPECT_EQ(reloaded->Snapshot().ServerPort, 9001);
}

TEST_F(StoreTest, SnapshotIsACopy) {
  auto store = Store::Load();
  Config before = store->Snapshot();
  std::vector<std::string> folders{"/x"};
  ASSERT_TRUE(store->SetFolders(folders).ok());
  folders.push_back("/y");  // the caller's list is not the store's
  EXPECT_EQ(before.MediaFolders, kDefaultFolders);
  EXPECT_EQ(store->Snapshot().MediaFolders, std::vector<std::string>{"/x"});
}

TEST_F(StoreTest, FailedSaveLeavesThePreviousFileWholeAndStillChangesTheList) {
  const std::string original = R"({"server_port": 9002, "media_folders": ["/old"]})";
  writeFile("config.json", original);
  auto store = Store::Load();
  // A folder where the temporary file would go makes its creation fail.
  const std::string temp = ".config.json.tmp-" + std::to_string(::getpid());
  // The name contains the process id, and the store runs in this same process, so the test can
  // work it out beforehand.
  fs::create_directory(temp);

  Status status = store->SetFolders({"/new"});
  ASSERT_FALSE(status.ok());
  // The message gives the operation, the path and the system's reason, in that order.
  EXPECT_EQ(status.error().message, "open " + temp + ": is a directory");
  EXPECT_EQ(readFile("config.json"), original);
  // The list in memory changes even when the save fails, so store and file differ until a later
  // save succeeds.
  EXPECT_EQ(store->Snapshot().MediaFolders, std::vector<std::string>{"/new"});
  EXPECT_EQ(store->Snapshot().ServerPort, 9002);

  fs::remove(temp);
  // With the obstacle gone the next save writes the complete record, including port 9002 from the
  // original load.
  ASSERT_TRUE(store->SetFolders({"/newer"}).ok());
  Config reread;
  decodeConfigFile(readFile("config.json"), reread);
  EXPECT_EQ(reread.MediaFolders, std::vector<std::string>{"/newer"});
  EXPECT_EQ(reread.ServerPort, 9002);
}

TEST_F(StoreTest, SaveIntoAFolderThatIsGoneReportsTheCause) {
  writeFile("sub/config.json", "{}");
  auto store = Store::LoadFrom({"sub/config.json"});
  fs::remove_all("sub");
  // A plain file now has the folder's name, so anything below "sub/" fails with "not a directory"
  // and not with a missing path.
  writeFile("sub", "a file now");

  Status status = store->SetFolders({"/x"});
  ASSERT_FALSE(status.ok());
  EXPECT_NE(status.error().message.find("not a directory"), std::string::npos) << status.error().message;
  EXPECT_EQ(store->Snapshot().MediaFolders, std::vector<std::string>{"/x"});
  EXPECT_EQ(readFile("sub"), "a file now");
}

// The file holds the TMDB key: a new one is readable by its owner only.
TEST_F(StoreTest, NewFileIs0600AndAnExistingFileKeepsItsPermissions) {
  // Under mask 022 a file created with the usual 0666 would end up as 0644, so reaching 0600 takes
  // a deliberate choice by the store. The old mask is put back at the end because it is
  // process-wide.
  mode_t oldMask = ::umask(022);
  auto store = Store::Load();
  ASSERT_TRUE(store->SetFolders({"/a"}).ok());
  struct stat st;
  ASSERT_EQ(::stat("config.json", &st), 0);
  // The mask 07777 keeps the permission and special bits and drops the file type that st_mode also
  // carries.
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  ::chmod("config.json", 0644);
  ASSERT_TRUE(store->SetFolders({"/b"}).ok());
  ASSERT_EQ(::stat("config.json", &st), 0);
  // The 0600 rule covers new files only: a mode set by hand has to survive the save.
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  ::umask(oldMask);
}

// Someone who may write into the folder plants a link where the temporary
// file of a save would go: the save neither writes through it nor leaves
// the configuration pointing at the link's target.
TEST_F(StoreTest, ALinkPlantedAtTheTemporaryNameIsNeverFollowed) {
  writeFile("config.json", R"({"server_port": 9004})");
  writeFile("victim", "keep me");
  fs::create_symlink("victim", ".config.json.tmp-" + std::to_string(::getpid()));
  auto store = Store::Load();
  // The planted link does not make the save fail, whereas the folder at the same name in an
  // earlier test does.
  ASSERT_TRUE(store->SetFolders({"/x"}).ok());
  EXPECT_EQ(readFile("victim"), "keep me");
  // Had the link itself been moved into place, config.json would now be a link to "victim".
  EXPECT_FALSE(fs::is_symlink("config.json"));
  Config reread;
  decodeConfigFile(readFile("config.json"), reread);
  EXPECT_EQ(reread.ServerPort, 9004);
  EXPECT_EQ(reread.MediaFolders, std::vector<std::string>{"/x"});
}

TEST_F(StoreTest, SaveThroughALinkReplacesTheLinkedFile) {
  writeFile("real/config.json", R"({"server_port": 9003})");
  fs::create_symlink("real/config.json", "config.json");
  auto store = Store::Load();
  ASSERT_TRUE(store->SetFolders({"/linked"}).ok());
  // The link must survive while its target gets the new text. Replacing the name config.json
  // directly would leave a plain file here and the old settings in real/.
  EXPECT_TRUE(fs::is_symlink("config.json"));
  Config reread;
  decodeConfigFile(readFile("real/config.json"), reread);
  EXPECT_EQ(reread.MediaFolders, std::vector<std::string>{"/linked"});
  EXPECT_EQ(reread.ServerPort, 9003);
}

TEST_F(StoreTest, ConcurrentChangesEndWithTheFileMatchingTheStore) {
  auto store = Store::Load();
  std::vector<std::thread> threads;
  // Four threads make ten changes each, and which comes last is not predictable. The test
  // therefore compares the file with the store's final record, which fails if saves can reach the
  // disk in another order than the changes reached memory.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&store, t] {
      for (int i = 0; i < 10; ++i) {
        EXPECT_TRUE(store->SetFolders({"/t" + std::to_string(t), "/i" + std::to_string(i)}).ok());
      }
    });
  }
  // All threads must have finished before the file and the snapshot are compared, or a change
  // could fall between the two reads.
  for (auto& th : threads) th.join();
  EXPECT_EQ(readFile("config.json"), encodeConfigFile(store->Snapshot()));
}

}  // namespace
}  // namespace tovira::config
