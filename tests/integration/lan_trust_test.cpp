// Who may do what, tried against the real executable from a second machine:
// the server runs in one network namespace (10.232.0.1) and the phones and
// TVs of the LAN in another (10.232.0.2 and .3). A LAN device may list,
// stream and cast but not change the server; the PC itself and the devices
// paired with it may. Requests that a browser makes for another site are
// refused on every route.
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include "platform/child_process.h"
#include "platform/network.h"
#include "support/lan_client.h"
#include "support/netns.h"
#include "support/server_process.h"
#include "support/temp_dir.h"

namespace tovira {
namespace {

using namespace std::chrono_literals;
using testing::EnterNetns;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using testing::NetnsPair;
using ::testing::Not;
using testing::RawReply;
using testing::ServerProcess;
using testing::TempDir;

// Both refusals come with status 403, so the tests compare bodies to learn which rule answered:
// this text belongs to the pairing rule on management routes, kDenied to the Host and cross-site
// rules that also cover the open routes. The fixture starts a new server for each test, learns the
// video's id from it, and sends hand-built HTTP text from a chosen source address. Where a refused
// call would have altered the library, the folder list is read before and after, since a status
// alone does not show that nothing changed.
constexpr std::string_view kNotPaired =
    "Este aparelho não está autorizado. Abra Servidor no computador e leia o código QR para parear.\n";
constexpr std::string_view kDenied = "Acesso negado\n";
// kPC is the server's end; kPhone and kLaptop are two source addresses in the same LAN namespace.
// Having two lets a test tell a rule tied to an address from one tied to a token or an offer.
constexpr const char* kPC = NetnsPair::kServerIP;
constexpr const char* kPhone = NetnsPair::kLanIP;
constexpr const char* kLaptop = NetnsPair::kOtherLanIP;

// True only when the process ran within 60 seconds and exited with 0. The captured output is not
// passed on, so the caller learns nothing but success or failure. -nostdin and -y keep it from
// waiting for an answer on the terminal.
bool ffmpeg(std::vector<std::string> args) {
  platform::ProcessOptions options;
  options.argv = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y"};
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  options.stdoutMode = platform::Output::kCapture;
  options.stderrMode = platform::Output::kCapture;
  auto run = platform::runProcess(options, std::chrono::steady_clock::now() + 60s);
  return run.ok() && run->exitCode == 0;
}

// The helpers below fill this by position, so the order method, target, body, headers must stay as
// it is or change together with them.
struct Call {
  std::string method = "GET";
  std::string target;
  std::string body;
  std::vector<std::string> headers;  // "Name: value" lines besides Host
};

// One request, closed after its reply.
std::string requestText(const Call& call, const std::string& host) {
  std::string text = fmt::format("{} {} HTTP/1.1\r\nHost: {}\r\n", call.method, call.target, host);
  for (const std::string& h : call.headers) text += h + "\r\n";
  // A POST or DELETE states its length even when empty, so the rescan call sends "Content-Length:
  // 0", while a plain GET sends no length. The size counts bytes, not letters:
  // {"server_name":"Escritório"} is 28 characters but 29 bytes, because ó takes two in UTF-8.
  if (!call.body.empty() || call.method == "POST" || call.method == "DELETE") {
    text += fmt::format("Content-Type: application/json\r\nContent-Length: {}\r\n", call.body.size());
  }
  return text + "Connection: close\r\n\r\n" + call.body;
}

std::string describe(const Call& call) { return call.method + " " + call.target; }

// The start of a reply body, for a failure message (media bodies are binary).
std::string shown(const std::string& body) {
  std::string out;
  // Bytes of 0x80 and above become dots whether char is signed or not: they are either negative or
  // greater than 0x7f. "Olá\n" is shown as "Ol..\n".
  for (char c : body.substr(0, 120)) out += (c >= 0x20 && c < 0x7f) || c == '\n' ? c : '.';
  return out;
}

Call get(std::string target, std::vector<std::string> headers = {}) {
  return Call{"GET", std::move(target), "", std::move(headers)};
}
Call post(std::string target, std::string body = "", std::vector<std::string> headers = {}) {
  return Call{"POST", std::move(target), std::move(body), std::move(headers)};
}
Call del(std::string target, std::string body = "", std::vector<std::string> headers = {}) {
  return Call{"DELETE", std::move(target), std::move(body), std::move(headers)};
}
Call put(std::string target, std::string body, std::vector<std::string> headers = {}) {
  return Call{"PUT", std::move(target), std::move(body), std::move(headers)};
}

// A library with a video and its subtitle, a dashboard folder, and the real
// server serving them inside the "server" namespace.
class LanTrustTest : public ::testing::Test {
 protected:
  // Runs before every test, so no pairing or setting carries over from one to the next. The
  // library has to be complete before the server starts, because the listing read right after must
  // already hold the video.
  void SetUp() override {
    ASSERT_EQ(lan_.error(), "") << "cannot build the namespace LAN: " << lan_.error();
    dir_.mkdir("media/Filmes/Filme (2020)");
    dir_.mkdir("outside");
    ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=10:duration=2", "-c:v", "libx264", "-preset",
                        "ultrafast", "-pix_fmt", "yuv420p", dir_.file("media/Filmes/Filme (2020)/Filme.2020.mp4")}))
        << "ffmpeg could not make the fixture";
    dir_.write("media/Filmes/Filme (2020)/Filme.2020.pt.srt", "1\n00:00:00,500 --> 00:00:01,500\nOlá\n");
    dir_.write("web/index.html", "<!doctype html><title>Tovira</title>\n");
    startServer();
    RawReply list = fromLoopback(get("/api/media"));
    ASSERT_EQ(list.status, 200) << list.body;
    const boost::json::value media = boost::json::parse(list.body);
    // Exactly one entry shows that the subtitle was not listed as a video, and makes at(0) below
    // certain to be the film.
    ASSERT_EQ(media.at("media").as_array().size(), 1u) << list.body;
    videoID_ = std::string(media.at("media").at(0).at("id").as_string());
    // The subtitle route takes the file's path in hex, so its slashes, spaces and parentheses need
    // no escaping in the URL.
    subtitleHex_ = hex(dir_.file("media/Filmes/Filme (2020)/Filme.2020.pt.srt"));
  }

  void startServer() {
    // Written only on the first start. A restart must find the file as the server left it, with
    // any settings saved since.
    if (!testing::fileExists(dir_.file("config.json"))) testing::writeConfig(dir_.path(), port_, {dir_.file("media")});
    dir_.write("bin/xdg-open", "#!/bin/sh\nexit 0\n");
    ::chmod(dir_.file("bin/xdg-open").c_str(), 0755);
    const char* path = std::getenv("PATH");
    // A child process inherits the network namespace of the thread that starts it, so this has to
    // come before the ServerProcess is made.
    EnterNetns inside(lan_.server());
    ASSERT_TRUE(inside.ok()) << inside.error();
    // The folder with the stub comes first, so it wins over an installed xdg-open; the caller's
    // PATH follows for all other tools. getenv gives null when PATH is unset, hence the fallback.
    server_ = std::make_unique<ServerProcess>(
        dir_.path(), std::vector<std::string>{"PATH=" + dir_.file("bin") + ":" + (path ? path : "/usr/bin:/bin")});
    ASSERT_TRUE(server_->waitReady()) << server_->stderrText();
  }

  void restartServer() {
    // The old process must be gone before the new one starts, since both use the same port and the
    // same folder. Everything the new one knows about earlier pairings comes from that folder.
    server_->signal(SIGTERM);
    ASSERT_TRUE(server_->waitExit().has_value());
    startServer();
  }

  // Two lowercase digits for each byte, so "Olá" gives "4f6cc3a1". Reading the bytes as unsigned
  // keeps those above 7f from being formatted as negative numbers.
  static std::string hex(std::string_view text) {
    std::string out;
    for (unsigned char c : text) out += fmt::format("{:02x}", c);
    return out;
  }

  std::string serverHost() const { return fmt::format("{}:{}", kPC, port_); }

  // From a device of the LAN.
  RawReply fromLan(const Call& call, const char* source = kPhone) const {
    return testing::exchangeFrom(lan_.lan(), source, kPC, port_, requestText(call, serverHost()));
  }
  // From the PC itself, through its LAN address (a browser on the PC that
  // opened the banner's address).
  RawReply fromPC(const Call& call) const {
    // Source and destination are the same address, so the server sees a peer that is not loopback
    // and has to recognise its own LAN address.
    return testing::exchangeFrom(lan_.server(), kPC, kPC, port_, requestText(call, serverHost()));
  }
  // From the PC itself over loopback, as the dashboard opened at start-up.
  RawReply fromLoopback(const Call& call, const std::string& host = "") const {
    const std::string name = host.empty() ? fmt::format("localhost:{}", port_) : host;
    return testing::exchangeFrom(lan_.server(), "127.0.0.1", "127.0.0.1", port_, requestText(call, name));
  }

  // A request body naming a folder outside the library.
  std::string outsideFolder() const { return fmt::format("{{\"path\":\"{}\"}}", dir_.file("outside")); }

  // Every route that changes the server, with a request it would carry out.
  std::vector<Call> managementCalls() const {
    // This is the library's own folder, so the DELETE below would empty the folder list if it were
    // carried out.
    const std::string folder = fmt::format("{{\"path\":\"{}\"}}", dir_.file("media"));
    // Shutdown stays last: were it accepted, the calls before it would still have had a running
    // server to answer them.
    return {
        get("/api/browse"),
        get("/api/browse?path=%2F"),
        get("/api/browse/search?q=Filme&path=" + dir_.path()),
        get("/api/folders"),
        post("/api/folders", outsideFolder()),
        del("/api/folders", folder),
        post("/api/rescan"),
        get("/api/pairing"),
        post("/api/pairing"),
        del("/api/pairing/0123456789abcdef"),
        get("/api/settings"),
        put("/api/settings", "{\"server_name\":\"Invadido\",\"tmdb_api_key\":\"\"}"),
        post("/api/server/shutdown"),
    };
  }

  // Every route there is, with a request it would answer.
  std::vector<Call> everyRoute() const {
    // Uses the video id and subtitle path that SetUp fills in, so call it only from a test body.
    std::vector<Call> calls = {
        get("/"),
        get("/index.html"),
        get("/api/status"),
        get("/api/media"),
        get("/api/media/" + videoID_),
        get("/api/devices"),
        get("/api/devices/scan"),
        post("/api/cast", "{}"),
        post("/api/control", "{}"),
        get("/api/position?device_id=x"),
        get("/api/trailer?title=Filme&year=2020&type=movie"),
        get("/thumbnails/" + videoID_ + ".jpg"),
        get("/thumbnails/photo/" + videoID_ + ".jpg"),
        get("/stream/" + videoID_),
        get("/stream/transcode/" + videoID_),
        get("/stream/subtitles/" + videoID_ + "?file=" + subtitleHex_),
        get("/stream/subtitles/embedded/" + videoID_ + "?index=0"),
        get("/pair?token=0000"),
        post("/api/pair", "{\"code\":\"000000\"}"),
    };
    // Appended after the open routes, which keeps shutdown at the end of this list too. Moving out
    // of the elements is fine because the loop owns the temporary vector.
    for (Call& c : managementCalls()) calls.push_back(std::move(c));
    return calls;
  }

  std::vector<std::string> folders() const {
    RawReply reply = fromLoopback(get("/api/folders"));
    std::vector<std::string> out;
    // A failed request gives a list such as {"<403>"}, so a comparison with the real folders fails
    // and prints the status.
    if (reply.status != 200) return {"<" + std::to_string(reply.status) + ">"};
    const boost::json::value list = boost::json::parse(reply.body);
    for (const auto& f : list.at("folders").as_array()) out.emplace_back(f.as_string());
    return out;
  }

  // A new one-time pairing token and code, made on the PC.
  struct Offer {
    // The token goes into /pair?token=, the code into the body of POST /api/pair; either one pairs
    // a device. The url already contains the token.
    std::string token;
    std::string code;
    std::string url;
  };
  // Each call replaces the offer before it, so a test that needs two valid pairings must use the
  // first before asking for the second. ASSERT cannot be used in a function that returns a value;
  // on failure the strings come back empty.
  Offer newOffer() const {
    RawReply reply = fromLoopback(post("/api/pairing"));
    EXPECT_EQ(reply.status, 200) << reply.body;
    if (reply.status != 200) return {};
    const boost::json::value offer = boost::json::parse(reply.body);
    return {std::string(offer.at("token").as_string()), std::string(offer.at("code").as_string()),
            std::string(offer.at("url").as_string())};
  }

  // The namespaces and the folder are declared before server_ because members are destroyed in
  // reverse order: the process object goes first, while what it runs in still exists.
  NetnsPair lan_;
  TempDir dir_;
  // Chosen once for each test, so the address stays the same across restartServer().
  int port_ = testing::freePort();
  std::unique_ptr<ServerProcess> server_;
  std::string videoID_;
  std::string subtitleHex_;
};

std::string cookieHeader(const std::string& token) { return "Cookie: tovira_device=" + token; }

TEST_F(LanTrustTest, ALanDeviceCannotManageTheServerButStillListsAndStreams) {
  const std::vector<std::string> before = folders();
  for (const Call& call : managementCalls()) {
    for (const char* source : {kPhone, kLaptop}) {
      // 13 calls from two addresses make 26 refusals. The body matters as much as the status, as
      // it shows that the pairing rule refused and not the Host or cross-site rule.
      RawReply reply = fromLan(call, source);
      EXPECT_EQ(reply.status, 403) << describe(call) << " from " << source << ": " << reply.body;
      EXPECT_EQ(reply.body, kNotPaired) << describe(call) << " from " << source;
    }
  }
  EXPECT_EQ(folders(), before) << "a LAN device changed the library folders";
  EXPECT_THAT(testing::readFile(dir_.file("config.json")), Not(HasSubstr("Invadido")))
      << "a LAN device changed the settings";

  // The calls above ended with a shutdown request, so an answer here proves that it was not
  // carried out.
  RawReply status = fromLan(get("/api/status"));
  EXPECT_EQ(status.status, 200) << "the server must still run";
  EXPECT_EQ(fromLan(get("/api/media")).status, 200);
  EXPECT_EQ(fromLan(get("/api/media/" + videoID_)).status, 200);
  EXPECT_EQ(fromLan(get("/api/devices")).status, 200);
  // Both ends of a byte range are included, so 0-99 is 100 bytes.
  RawReply range = fromLan(get("/stream/" + videoID_, {"Range: bytes=0-99"}));
  EXPECT_EQ(range.status, 206);
  EXPECT_EQ(range.body.size(), 100u);
  EXPECT_EQ(fromLan(get("/thumbnails/" + videoID_ + ".jpg")).status, 200);
  RawReply subtitle = fromLan(get("/stream/subtitles/" + videoID_ + "?file=" + subtitleHex_));
  EXPECT_EQ(subtitle.status, 200);
  EXPECT_THAT(subtitle.body, HasSubstr("Olá"));
}

TEST_F(LanTrustTest, ThePCItselfManagesOverLoopbackAndItsLanAddress) {
  for (const Call& call : {get("/api/folders"), get("/api/browse"), get("/api/browse?path=" + dir_.path()),
                           get("/api/pairing"), get("/api/settings")}) {
    RawReply overLan = fromPC(call);
    EXPECT_EQ(overLan.status, 200) << describe(call) << ": " << overLan.body;
    RawReply overLoopback = fromLoopback(call);
    EXPECT_EQ(overLoopback.status, 200) << describe(call) << ": " << overLoopback.body;
  }
  // Changes are sent through the LAN address and read back over loopback, so both ways in must act
  // on the same state.
  RawReply added = fromPC(post("/api/folders", outsideFolder()));
  EXPECT_EQ(added.status, 200) << added.body;
  EXPECT_THAT(folders(), ::testing::Contains(dir_.file("outside")));
  RawReply rescan = fromLoopback(post("/api/rescan"));
  EXPECT_EQ(rescan.status, 200) << rescan.body;
  RawReply renamed = fromPC(put("/api/settings", "{\"server_name\":\"Escritório\"}"));
  EXPECT_EQ(renamed.status, 200) << renamed.body;
  EXPECT_THAT(fromLoopback(get("/api/settings")).body, HasSubstr("\"server_name\":\"Escritório\""));

  const Offer offer = newOffer();
  EXPECT_THAT(offer.token, MatchesRegex("[0-9a-f]{64}"));
  EXPECT_THAT(offer.code, MatchesRegex("[0-9]{6}"));
  // The offer was asked for over localhost, yet the link must carry the LAN address: on a phone,
  // localhost would mean the phone itself.
  EXPECT_EQ(offer.url, fmt::format("http://{}:{}/pair?token={}", kPC, port_, offer.token));
}

TEST_F(LanTrustTest, PairingByQRCodeForgedUsedAndRevokedTokens) {
  // A token nobody made.
  RawReply forged = fromLan(get("/pair?token=" + std::string(64, 'a')));
  // The invented token has the length and alphabet of a real one, so only its being unknown sets
  // it apart.
  EXPECT_EQ(forged.status, 403);
  EXPECT_EQ(testing::cookieValue(forged, "tovira_device"), "");
  EXPECT_EQ(fromLan(get("/api/folders", {cookieHeader(std::string(64, 'a'))})).body, kNotPaired);

  // A token whose offer was replaced by a newer one, as one that expired, pairs nobody.
  const Offer replaced = newOffer();
  // The order matters: this second offer is what makes the first one stale. The stale token is
  // tried before the new one is used, so its refusal comes from the replacement alone.
  const Offer offer = newOffer();
  RawReply stale = fromLan(get("/pair?token=" + replaced.token));
  EXPECT_EQ(stale.status, 403) << stale.body;
  EXPECT_EQ(testing::cookieValue(stale, "tovira_device"), "");

  // The User-Agent is sent because the device's name is taken from it; the check for "Android"
  // further down depends on this.
  RawReply paired = fromLan(get("/pair?token=" + offer.token, {"User-Agent: Mozilla/5.0 (Linux; "
                                                               "Android 14; Pixel 8) Chrome/126.0"}));
  EXPECT_EQ(paired.status, 303) << paired.body;
  EXPECT_EQ(paired.headers.get("Location"), "/");
  const std::string device = testing::cookieValue(paired, "tovira_device");
  ASSERT_THAT(device, MatchesRegex("[0-9a-f]{64}"));
  const std::string setCookie = paired.headers.get("Set-Cookie");
  // HttpOnly hides the cookie from page scripts, SameSite=Strict keeps browsers from sending it
  // with requests that other sites start, Path=/ covers all routes, and Max-Age lets it outlive
  // the browser session. Each is looked for separately, so their order is free.
  EXPECT_THAT(setCookie, HasSubstr("; HttpOnly"));
  EXPECT_THAT(setCookie, HasSubstr("; SameSite=Strict"));
  EXPECT_THAT(setCookie, HasSubstr("; Path=/"));
  EXPECT_THAT(setCookie, HasSubstr("; Max-Age="));

  // The token pairs once.
  RawReply again = fromLan(get("/pair?token=" + offer.token), kLaptop);
  EXPECT_EQ(again.status, 403);
  EXPECT_EQ(testing::cookieValue(again, "tovira_device"), "");

  // The device token is not tied to the address it was given to.
  for (const char* source : {kPhone, kLaptop}) {
    RawReply listed = fromLan(get("/api/folders", {cookieHeader(device)}), source);
    EXPECT_EQ(listed.status, 200) << source << ": " << listed.body;
  }
  RawReply browsed = fromLan(get("/api/browse", {cookieHeader(device)}));
  EXPECT_EQ(browsed.status, 200) << browsed.body;
  RawReply settings = fromLan(put("/api/settings", "{\"server_name\":\"Sala\"}", {cookieHeader(device)}));
  EXPECT_EQ(settings.status, 200) << settings.body;
  // A paired device manages, but only the PC makes pairing codes.
  RawReply offerFromPhone = fromLan(post("/api/pairing", "", {cookieHeader(device)}));
  // The same cookie was just accepted for the settings and is accepted below for listing pairings.
  // Only creating an offer asks for more than being paired.
  EXPECT_EQ(offerFromPhone.status, 403) << offerFromPhone.body;

  // The list names the device without any token material.
  RawReply list = fromLan(get("/api/pairing", {cookieHeader(device)}));
  ASSERT_EQ(list.status, 200) << list.body;
  EXPECT_THAT(list.body, Not(HasSubstr(device)));
  const boost::json::value listed = boost::json::parse(list.body);
  // One entry, although four pairing attempts were made: the forged, stale and reused tokens left
  // nothing behind.
  ASSERT_EQ(listed.at("devices").as_array().size(), 1u);
  const std::string id(listed.at("devices").at(0).at("id").as_string());
  EXPECT_EQ(listed.at("this_device").as_string(), id);
  EXPECT_THAT(std::string(listed.at("devices").at(0).at("name").as_string()), HasSubstr("Android"));

  // Pairings survive a restart; the state file keeps only a digest, 0600.
  restartServer();
  EXPECT_EQ(fromLan(get("/api/folders", {cookieHeader(device)})).status, 200);
  const std::string state = testing::readFile(dir_.file("pairing.json"));
  EXPECT_THAT(state, HasSubstr(id));
  EXPECT_THAT(state, Not(HasSubstr(device)));
  struct stat st {};
  ASSERT_EQ(::stat(dir_.file("pairing.json").c_str(), &st), 0);
  // st_mode also holds the file type; the mask keeps the permission bits, so 0100600 becomes 0600.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Revoked from the PC: the cookie no longer opens anything.
  RawReply revoked = fromPC(del("/api/pairing/" + id));
  EXPECT_EQ(revoked.status, 200) << revoked.body;
  RawReply refused = fromLan(get("/api/folders", {cookieHeader(device)}));
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.body, kNotPaired);
  // The id is gone after the first delete, so a second one finds nothing.
  EXPECT_EQ(fromPC(del("/api/pairing/" + id)).status, 404);
}

TEST_F(LanTrustTest, APairedDeviceRevokesItselfOrAnother) {
  const Offer first = newOffer();
  // The phone pairs by link and the laptop by code, so both ways are used. This offer is spent
  // before the next is made, as a new one would cancel it.
  const std::string phone = testing::cookieValue(fromLan(get("/pair?token=" + first.token)), "tovira_device");
  const Offer second = newOffer();
  RawReply byCode = fromLan(post("/api/pair", "{\"code\":\"" + second.code + "\"}"), kLaptop);
  EXPECT_EQ(byCode.status, 200) << byCode.body;
  const std::string laptop = testing::cookieValue(byCode, "tovira_device");
  // Without these checks an empty or shared cookie would let the later comparisons pass or fail
  // for the wrong reason.
  ASSERT_FALSE(phone.empty());
  ASSERT_FALSE(laptop.empty());
  ASSERT_NE(phone, laptop);

  const boost::json::value fromLaptop =
      boost::json::parse(fromLan(get("/api/pairing", {cookieHeader(laptop)}), kLaptop).body);
  ASSERT_EQ(fromLaptop.at("devices").as_array().size(), 2u);
  std::string phoneID;
  for (const auto& d : fromLaptop.at("devices").as_array()) {
    // With exactly two devices, the one that is not the caller must be the phone.
    if (d.at("id").as_string() != fromLaptop.at("this_device").as_string()) phoneID = d.at("id").as_string();
  }
  RawReply revoked = fromLan(del("/api/pairing/" + phoneID, "", {cookieHeader(laptop)}), kLaptop);
  EXPECT_EQ(revoked.status, 200) << revoked.body;
  // Revoking takes effect on the phone's next request, while the device that asked for it stays
  // paired.
  EXPECT_EQ(fromLan(get("/api/folders", {cookieHeader(phone)})).body, kNotPaired);
  EXPECT_EQ(fromLan(get("/api/folders", {cookieHeader(laptop)}), kLaptop).status, 200);
}

TEST_F(LanTrustTest, FiveWrongCodesLockTheCodeUntilANewOneIsMade) {
  const Offer offer = newOffer();
  // The real code is unpredictable and may happen to be "000000"; then "000001" is sent, so the
  // guess is wrong in every run.
  const std::string wrong = offer.code == "000000" ? "000001" : "000000";
  for (int attempt = 1; attempt <= 5; ++attempt) {
    // Attempts 1, 3 and 5 come from the phone, 2 and 4 from the laptop. Neither address reaches
    // five alone, so the lock must count guesses against the offer and not per address.
    RawReply reply = fromLan(post("/api/pair", "{\"code\":\"" + wrong + "\"}"), attempt % 2 ? kPhone : kLaptop);
    EXPECT_EQ(reply.status, 403) << "attempt " << attempt << ": " << reply.body;
    EXPECT_EQ(testing::cookieValue(reply, "tovira_device"), "");
  }
  // Locked: the right code no longer pairs, from any address, nor does the offer's QR token.
  RawReply locked = fromLan(post("/api/pair", "{\"code\":\"" + offer.code + "\"}"));
  // The fifth wrong code still got 403; 429 begins with the sixth try, even though this one is
  // right.
  EXPECT_EQ(locked.status, 429) << locked.body;
  EXPECT_EQ(testing::cookieValue(locked, "tovira_device"), "");
  EXPECT_EQ(fromLan(get("/pair?token=" + offer.token)).status, 429);

  // A new offer lifts the lock and starts a new count.
  const Offer next = newOffer();
  RawReply paired = fromLan(post("/api/pair", "{\"code\":\"" + next.code + "\"}"));
  EXPECT_EQ(paired.status, 200) << paired.body;
  const std::string device = testing::cookieValue(paired, "tovira_device");
  EXPECT_EQ(fromLan(get("/api/folders", {cookieHeader(device)})).status, 200);
  // The code was used up with it.
  RawReply reused = fromLan(post("/api/pair", "{\"code\":\"" + next.code + "\"}"), kLaptop);
  // 403 and not 429: a spent code is treated as a wrong one, not as a locked offer.
  EXPECT_EQ(reused.status, 403) << reused.body;
}

// DNS rebinding: a page of attacker.example whose name now resolves to the
// PC. Only names that are this machine's own may reach it.
TEST_F(LanTrustTest, OnlyTheMachinesOwnNamesAreAcceptedAsHost) {
  const std::string name = platform::hostName();
  ASSERT_FALSE(name.empty());
  // "sala.lan" gives "sala". Without a dot, find returns npos and substr keeps the whole name.
  const std::string label = name.substr(0, name.find('.'));
  const std::string port = std::to_string(port_);
  const std::vector<std::string> before = folders();
  // Each name contains one of the machine's own names or addresses at its start or end, so a check
  // by prefix, suffix or substring would let some through. Only a match of the whole name refuses
  // them all.
  for (const std::string& host :
       std::vector<std::string>{label + ".evil.example", label + ".local.evil.example", "evil-" + label,
                                "localhost.evil.example", "127.0.0.1.nip.io"}) {
    // Origin and Host agree, as they do in a browser after rebinding. Comparing the two would find
    // nothing wrong, so the refusal has to come from the name itself.
    const std::string origin = "Origin: http://" + host + ":" + port;
    RawReply reply = fromLoopback(post("/api/folders", outsideFolder(), {origin}), host + ":" + port);
    EXPECT_EQ(reply.status, 403) << host << ": " << reply.body;
    EXPECT_EQ(reply.body, kDenied) << host;
    // Tried without Origin or port on a route that is open to the LAN, so the name alone must be
    // enough to refuse.
    EXPECT_EQ(fromLoopback(get("/api/status"), host).body, kDenied) << host;
  }
  EXPECT_EQ(folders(), before);
  for (const std::string& host :
       std::vector<std::string>{name, label + ".local", "localhost", "127.0.0.1", std::string(kPC)}) {
    RawReply reply = fromLoopback(get("/api/folders"), host + ":" + port);
    EXPECT_EQ(reply.status, 200) << host << ": " << reply.body;
  }
}

// What a browser sends for another site: an Origin that is not the server's
// own, or Sec-Fetch-Site "cross-site" (also on <img> and <video> loads and on
// links). Each is refused on every route before anything happens.
TEST_F(LanTrustTest, EveryRouteRefusesRequestsMadeForAnotherSite) {
  const std::string own = fmt::format("http://{}:{}", kPC, port_);
  const std::vector<std::pair<std::string, std::vector<std::string>>> foreign = {
      {"another origin", {"Origin: http://evil.example"}},
      {"an opaque origin", {"Origin: null"}},
      {"a cross-site fetch", {"Sec-Fetch-Site: cross-site", "Sec-Fetch-Mode: no-cors", "Sec-Fetch-Dest: video"}},
      {"a cross-site navigation", {"Sec-Fetch-Site: cross-site", "Sec-Fetch-Mode: navigate"}},
      {"a cross-site preflight", {"Origin: http://evil.example", "Sec-Fetch-Site: cross-site"}},
  };
  const std::vector<std::string> folderList = folders();
  // 32 calls with 5 header sets make 160 requests, all of which must end in the same refusal.
  for (const Call& route : everyRoute()) {
    for (const auto& [what, headers] : foreign) {
      Call call = route;
      call.headers = headers;
      // A preflight is the OPTIONS request a browser sends ahead of the real one, naming the
      // intended method in a header and carrying no body.
      if (what == "a cross-site preflight") {
        call.method = "OPTIONS";
        call.body.clear();
        call.headers.push_back("Access-Control-Request-Method: POST");
      }
      RawReply reply = fromLan(call);
      EXPECT_EQ(reply.status, 403) << describe(route) << " with " << what;
      // EXPECT_EQ would print the whole body on failure, which may be a video; this way only the
      // shortened text is shown.
      EXPECT_TRUE(reply.body == kDenied) << describe(route) << " with " << what << ": " << shown(reply.body);
      // Refused before the cross-origin middleware: nothing tells the browser it may read the reply.
      EXPECT_FALSE(reply.headers.has("Access-Control-Allow-Origin")) << describe(route) << " with " << what;
    }
  }
  EXPECT_EQ(folders(), folderList);

  // The server's own pages, a renderer and curl (no Sec-Fetch-Site) are served.
  for (const std::vector<std::string>& headers :
       std::vector<std::vector<std::string>>{{"Origin: " + own, "Sec-Fetch-Site: same-origin"},
                                             {"Sec-Fetch-Site: none"},
                                             {"Sec-Fetch-Site: same-site"},
                                             {}}) {
    for (const Call& route : {get("/api/media"), get("/thumbnails/" + videoID_ + ".jpg"),
                              get("/stream/" + videoID_, {"Range: bytes=0-9"})}) {
      Call call = route;
      // Appended, not assigned as in the loop above, because the stream route must keep its Range
      // header. That route answers 206, the other two 200.
      call.headers.insert(call.headers.end(), headers.begin(), headers.end());
      RawReply reply = fromLan(call);
      EXPECT_THAT(reply.status, ::testing::AnyOf(200, 206))
          << describe(call) << " " << ::testing::PrintToString(headers);
    }
  }
  // Same origin on a management route reaches the pairing rule, not the browser rule.
  EXPECT_EQ(fromLan(post("/api/folders", "{}", {"Origin: " + own})).body, kNotPaired);

  // The dashboard cannot be framed by another page.
  RawReply page = fromLan(get("/", {"Sec-Fetch-Site: none"}));
  EXPECT_EQ(page.status, 200);
  // Both headers are required: X-Frame-Options serves browsers that do not know frame-ancestors.
  EXPECT_EQ(page.headers.get("Content-Security-Policy"), "frame-ancestors 'none'");
  EXPECT_EQ(page.headers.get("X-Frame-Options"), "DENY");
}

}  // namespace
}  // namespace tovira
