// The configuration file as the real server meets it: one written by an
// editor that puts a byte-order mark first, and one that does not parse,
// which must never be lost.
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include "support/server_process.h"
#include "support/temp_dir.h"

namespace tovira {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using testing::ServerProcess;
using ::testing::StartsWith;
using testing::TempDir;

// Each test writes config.json into a temporary folder, starts the server there and checks both
// its HTTP replies and what is left on disk. The file must be in place before start(), since the
// tests look at how the server comes up with it. A file that can be read puts the server on port_,
// the free port written into it; one that cannot leaves it on this default port, so requests go
// there instead.
constexpr int kDefaultPort = 8080;

class ConfigFileTest : public ::testing::Test {
 protected:
  void start() {
    dir_.write("bin/xdg-open", "#!/bin/sh\nexit 0\n");
    ::chmod(dir_.file("bin/xdg-open").c_str(), 0755);
    // The stub's folder goes in front of the inherited PATH, so xdg-open resolves to the script
    // that does nothing while other tools are still found.
    const char* path = std::getenv("PATH");
    server_ = std::make_unique<ServerProcess>(
        dir_.path(), std::vector<std::string>{"PATH=" + dir_.file("bin") + ":" + (path ? path : "/usr/bin:/bin")});
    ASSERT_TRUE(server_->waitReady()) << server_->stderrText();
  }

  // Connection: close lets the end of the connection mark the end of the reply. Only the body is
  // returned, so callers judge success by its text and not by a status code.
  std::string exchange(int port, const std::string& method, const std::string& target, const std::string& body = "") {
    std::string reply = testing::rawExchange(
        port, fmt::format("{} {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nContent-Type: application/json\r\n"
                          "Content-Length: {}\r\nConnection: close\r\n\r\n{}",
                          method, target, port, body.size(), body));
    // Adding 4 skips the two line breaks that end the headers. A reply without them comes back
    // whole, so no answer at all gives an empty string, which the tests check before parsing.
    return reply.substr(reply.find("\r\n\r\n") == std::string::npos ? 0 : reply.find("\r\n\r\n") + 4);
  }

  std::vector<std::string> keptAside() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_.path())) {
      const std::string name = e.path().filename().string();
      // rfind with position 0 can match only at the start of the name, so config.json itself is
      // not counted.
      if (name.rfind("config.json.bad-", 0) == 0) names.push_back(name);
    }
    return names;
  }

  // Members are destroyed in reverse order, so server_ goes before the folder it runs in.
  TempDir dir_;
  int port_ = testing::freePort();
  std::unique_ptr<ServerProcess> server_;
};

TEST_F(ConfigFileTest, AByteOrderMarkIsRead) {
  const std::string media = dir_.mkdir("media");
  // The first three bytes are the UTF-8 byte-order mark. Doubled braces are fmt's escape for
  // single ones, and the brace also ends the last hex escape because it is not a hex digit.
  dir_.write("config.json",
             fmt::format("\xEF\xBB\xBF{{\"server_port\": {}, \"media_folders\": [\"{}\"]}}\n", port_, media));
  start();
  const std::string status = exchange(port_, "GET", "/api/status");
  ASSERT_FALSE(status.empty()) << "nothing answers on the configured port";
  const boost::json::value parsed = boost::json::parse(status);
  EXPECT_EQ(parsed.at("folders").at(0).as_string(), media);
  EXPECT_FALSE(parsed.as_object().contains("config_error"));
}

TEST_F(ConfigFileTest, AFileThatDoesNotParseIsKeptAsideAndReported) {
  const std::string original = fmt::format(
      "{{\n  \"server_port\": {},\n  \"media_folders\": [\"/srv/Filmes\",],\n  \"tmdb_api_key\": \"chave\"\n}}\n",
      port_);
  dir_.write("config.json", original);
  ::chmod(dir_.file("config.json").c_str(), 0640);
  start();
  // The defaults are in use, the port among them.
  EXPECT_THAT(server_->stdoutText(), HasSubstr("config.json"));
  const std::string status = exchange(kDefaultPort, "GET", "/api/status");
  ASSERT_FALSE(status.empty());
  const boost::json::value parsed = boost::json::parse(status);
  ASSERT_TRUE(parsed.as_object().contains("config_error")) << status;
  EXPECT_THAT(std::string(parsed.at("config_error").as_string()), HasSubstr("line 3"));
  EXPECT_EQ(testing::readFile(dir_.file("config.json")), original) << "nothing is written before a change";

  // The first change sets the unreadable file aside, then writes the new one.
  const std::string media = dir_.mkdir("media");
  const std::string added = exchange(kDefaultPort, "POST", "/api/folders", "{\"path\":\"" + media + "\"}");
  EXPECT_THAT(added, HasSubstr("\"success\":true"));
  const std::vector<std::string> aside = keptAside();
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_THAT(aside[0], ::testing::MatchesRegex("config\\.json\\.bad-[0-9]{8}-[0-9]{6}"));
  EXPECT_EQ(testing::readFile(dir_.file(aside[0])), original);
  EXPECT_THAT(server_->stdoutText(), HasSubstr("kept aside as " + aside[0]));
  // Only the last entry is compared, so the check holds whatever folders the defaults put before
  // it.
  const boost::json::value saved = boost::json::parse(testing::readFile(dir_.file("config.json")));
  EXPECT_EQ(saved.at("media_folders").as_array().back().as_string(), media);
  struct stat st {};
  ASSERT_EQ(::stat(dir_.file("config.json").c_str(), &st), 0);
  // st_mode also carries the file type, which the mask removes: a regular file's 0100640 becomes
  // 0640.
  EXPECT_EQ(st.st_mode & 0777, 0640u) << "the new file keeps the old one's permissions";

  // Later changes replace the new file and set nothing else aside.
  exchange(kDefaultPort, "DELETE", "/api/folders", "{\"path\":\"" + media + "\"}");
  EXPECT_EQ(keptAside().size(), 1u);
  // The server still runs on the defaults that replaced the file, so it keeps saying so.
  EXPECT_THAT(exchange(kDefaultPort, "GET", "/api/status"), HasSubstr("\"config_error\":"));
}

}  // namespace
}  // namespace tovira
