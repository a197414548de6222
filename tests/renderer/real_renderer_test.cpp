// The real server inside the renderer harness's "srv" namespace, with two
// real renderers (gmediarender) on the same namespace LAN, driven through the
// API as the dashboard does.
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <boost/json.hpp>

#include "core/json_read.h"
#include "http/client.h"
#include "renderer/packet_capture.h"
#include "support/netns.h"
#include "support/server_process.h"
#include "support/temp_dir.h"
#include "upnp/soap.h"

namespace tovira {
namespace {

using namespace std::chrono_literals;
using testing::CommandResult;
using testing::EnterNetns;
using ::testing::HasSubstr;
using testing::runCommand;

constexpr const char* kServerNamespace = "srv";
constexpr const char* kServerIP = "10.231.0.1";
constexpr const char* kLivingRoom = "10.231.0.2_LivingRoom";
constexpr const char* kQuarto = "10.231.0.3_QuartoTV";
constexpr const char* kStateDir = "/run/renderer-harness";

std::string peerDir() {
  const char* dir = std::getenv("TOVIRA_RENDERER_PEER");
  return dir != nullptr ? dir : testing::sourceDir() + "/../shared/peers/renderer";
}

// "H:MM:SS" (or "HH:MM:SS") as seconds; -1 when it is not that.
int seconds(const std::string& text) {
  int h = 0, m = 0, s = 0;
  if (std::sscanf(text.c_str(), "%d:%d:%d", &h, &m, &s) != 3) return -1;
  return h * 3600 + m * 60 + s;
}

// A JSON text value as a string ("" for anything else).
std::string text(const boost::json::value& v) { return v.is_string() ? std::string(v.as_string()) : ""; }

struct Reply {
  int status = 0;
  std::string body;
  boost::json::value json;
};

// Everything the tests share: the harness, the library, the server.
struct Harness {
  std::string failure;  // set up failed: every test fails with this
  std::string skip;     // the server does not serve the library yet
  std::unique_ptr<testing::TempDir> work;
  std::unique_ptr<testing::ServerProcess> server;
  std::unique_ptr<testing::RequestCapture> capture;
  int port = 0;
  std::string mediaID;
  std::string mediaTitle;
  bool harnessUp = false;

  std::string url(const std::string& path) const {
    return "http://" + std::string(kServerIP) + ":" + std::to_string(port) + path;
  }

  // One API call, made from inside the server's namespace.
  Reply call(const std::string& method, const std::string& path, const std::string& body = "",
             std::chrono::milliseconds timeout = 10s) const {
    EnterNetns inside(kServerNamespace);
    Reply reply;
    if (!inside.ok()) {
      reply.body = inside.error();
      return reply;
    }
    http::ClientRequest request;
    request.method = method;
    request.url = url(path);
    request.body = body;
    if (!body.empty()) request.headers = {{"Content-Type", "application/json"}};
    request.timeout = timeout;
    auto response = http::fetch(request);
    if (!response) {
      reply.body = response.error().message;
      return reply;
    }
    reply.status = response->status;
    reply.body = response->body;
    if (auto parsed = json::parseWhole(reply.body)) reply.json = *parsed;
    return reply;
  }

  void setUp() {
    failure = testing::namespacesUnavailableReason();
    if (!failure.empty()) return;
    const std::string up = peerDir() + "/up.sh";
    struct stat st {};
    if (::stat(up.c_str(), &st) != 0) {
      failure = "the renderer harness is missing: no " + up;
      return;
    }
    work = std::make_unique<testing::TempDir>();
    const std::string media = work->mkdir("Filmes");
    // One keyframe a second, so a seek lands near its target.
    CommandResult made = runCommand({"ffmpeg",
                                     "-nostdin",
                                     "-loglevel",
                                     "error",
                                     "-y",
                                     "-f",
                                     "lavfi",
                                     "-i",
                                     "testsrc=size=320x240:rate=25",
                                     "-f",
                                     "lavfi",
                                     "-i",
                                     "sine=frequency=440",
                                     "-t",
                                     "40",
                                     "-c:v",
                                     "libx264",
                                     "-preset",
                                     "ultrafast",
                                     "-g",
                                     "25",
                                     "-c:a",
                                     "aac",
                                     "-movflags",
                                     "+faststart",
                                     media + "/Tom & Jerry's Day (2019).mp4"});
    if (made.status != 0) {
      failure = "ffmpeg could not make the test video: " + made.output;
      return;
    }

    CommandResult started = runCommand({up, "Living Room", "Quarto (TV)"});
    harnessUp = true;
    if (started.status != 0) {
      failure = "the renderer harness did not come up (exit " + std::to_string(started.status) + "; " +
                (started.status == 2 ? "run scripts/install-deps.sh" : "see its output") + "):\n" + started.output;
      return;
    }

    const std::string bin = work->mkdir("bin");
    work->write("bin/xdg-open", "#!/bin/sh\nexit 0\n");
    ::chmod(work->file("bin/xdg-open").c_str(), 0755);
    work->write("web/index.html", "<!doctype html><title>Tovira</title>");
    const char* path = std::getenv("PATH");
    {
      EnterNetns inside(kServerNamespace);
      if (!inside.ok()) {
        failure = inside.error();
        return;
      }
      port = testing::freePort();
      testing::writeConfig(work->path(), port, {media});
      // Started from inside the namespace, the server lives there.
      server = std::make_unique<testing::ServerProcess>(
          work->path(),
          std::vector<std::string>{"PATH=" + bin + ":" + (path ? path : "/usr/bin:/bin"), "HOME=" + work->path()});
    }
    if (!server->waitReady(60s)) {
      failure = "the server did not start:\n" + server->stdoutText() + server->stderrText();
      return;
    }
    capture = std::make_unique<testing::RequestCapture>(kServerNamespace, "veth0", port);
    if (!capture->error().empty()) {
      failure = capture->error();
      return;
    }

    Reply library = call("GET", "/api/media");
    if (library.status == 404) {
      skip = "the library endpoints are not served yet (/api/media answers 404)";
      return;
    }
    if (library.status != 200) {
      failure = "/api/media answered " + std::to_string(library.status) + ": " + library.body;
      return;
    }
    const boost::json::value* items =
        library.json.is_object() ? library.json.as_object().if_contains("media") : nullptr;
    if (items == nullptr || !items->is_array() || items->as_array().empty()) {
      failure = "/api/media lists no item: " + library.body;
      return;
    }
    const auto& item = items->as_array()[0].as_object();
    mediaID = boost::json::value_to<std::string>(item.at("id"));
    mediaTitle = boost::json::value_to<std::string>(item.at("title"));

    EnterNetns inside(kServerNamespace);
    http::ClientRequest probe;
    probe.url = url("/stream/" + mediaID);
    probe.headers = {{"Range", "bytes=0-0"}};
    auto streamed = http::fetch(probe);
    if (streamed && streamed->status == 404) {
      skip = "the stream endpoint is not served yet (/stream/" + mediaID + " answers 404)";
    }
  }

  void tearDown() {
    capture.reset();
    server.reset();  // ends the server (by its PID) before the namespaces go
    if (harnessUp) {
      CommandResult down = runCommand({peerDir() + "/down.sh"});
      if (down.status != 0) ADD_FAILURE() << "down.sh failed:\n" << down.output;
    }
    work.reset();
  }
};

Harness* harness = nullptr;

class RealRendererTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    harness = new Harness();
    harness->setUp();
  }
  static void TearDownTestSuite() {
    harness->tearDown();
    delete harness;
    harness = nullptr;
  }

  void SetUp() override {
    ASSERT_EQ(harness->failure, "");
    if (!harness->skip.empty()) GTEST_SKIP() << harness->skip;
    // The device routes themselves are this suite's subject: their absence fails.
    Reply devices = harness->call("GET", "/api/devices");
    ASSERT_EQ(devices.status, 200) << "the device routes are not served: " << devices.body;
  }

  static const Harness& h() { return *harness; }

  static Reply control(const std::string& action, const std::string& value = "") {
    std::string body = R"({"device_id":")" + std::string(kLivingRoom) + R"(","action":")" + action + "\"";
    if (!value.empty()) body += R"(,"value":")" + value + "\"";
    return h().call("POST", "/api/control", body + "}");
  }

  // The renderer's position in seconds, or -1.
  static int position() {
    Reply reply = h().call("GET", std::string("/api/position?device_id=") + kLivingRoom);
    if (reply.status != 200 || !reply.json.is_object()) return -1;
    const auto& o = reply.json.as_object();
    if (!o.contains("success") || !o.at("success").as_bool()) return -1;
    return seconds(boost::json::value_to<std::string>(o.at("current_time")));
  }

  // Waits until `done` holds, polling every 200 ms.
  template <class F>
  static bool eventually(F done, std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
      if (done()) return true;
      std::this_thread::sleep_for(200ms);
    }
    return done();
  }

  static std::vector<testing::RequestCapture::Request> streamRequests() {
    std::vector<testing::RequestCapture::Request> out;
    for (auto& r : h().capture->requests()) {
      if (r.text.find(" /stream/" + h().mediaID + " ") != std::string::npos) out.push_back(r);
    }
    return out;
  }

  static std::string rangeOf(const testing::RequestCapture::Request& r) {
    auto at = r.text.find("\r\nRange: ");
    if (at == std::string::npos) return "";
    at += 9;
    return r.text.substr(at, r.text.find("\r\n", at) - at);
  }
};

TEST_F(RealRendererTest, DiscoveryListsBothRenderers) {
  boost::json::object devices;
  ASSERT_TRUE(eventually(
      [&] {
        Reply r = h().call("GET", "/api/devices");
        if (!r.json.is_object()) return false;
        devices = r.json.as_object();
        return devices.at("count").as_int64() == 2;
      },
      20s))
      << boost::json::serialize(devices);
  EXPECT_TRUE(h().server->waitForOutput("[UPnP] ✅ Smart TV discovered: Quarto (TV)", 1s));

  std::map<std::string, boost::json::object> byID;
  for (const auto& d : devices.at("devices").as_array()) {
    byID[boost::json::value_to<std::string>(d.at("id"))] = d.as_object();
  }
  ASSERT_EQ(byID.count(kLivingRoom), 1u) << boost::json::serialize(devices);
  ASSERT_EQ(byID.count(kQuarto), 1u) << boost::json::serialize(devices);
  const auto& living = byID[kLivingRoom];
  EXPECT_EQ(text(living.at("friendly_name")), "Living Room");
  EXPECT_EQ(text(living.at("device_type")), "Smart TV / DLNA");
  EXPECT_EQ(text(living.at("ip")), "10.231.0.2");
  EXPECT_EQ(text(living.at("location")), "http://10.231.0.2:49494/description.xml");
  EXPECT_EQ(text(living.at("av_transport_url")), "http://10.231.0.2:49494/upnp/control/rendertransport1");
  EXPECT_EQ(text(living.at("control_url")), "http://10.231.0.2:49494/upnp/control/rendertransport1");
  EXPECT_EQ(text(living.at("rendering_control_url")), "http://10.231.0.2:49494/upnp/control/rendercontrol1");
  EXPECT_EQ(text(byID[kQuarto].at("av_transport_url")), "http://10.231.0.3:49494/upnp/control/rendertransport1");
  EXPECT_EQ(text(byID[kQuarto].at("device_type")), "Smart TV / DLNA");

  // The start-up scan's line in the debug log.
  EXPECT_TRUE(eventually(
      [] { return h().server->debugLog().find("[UPnP] 2 DLNA / Smart TV device(s) ready\n") != std::string::npos; },
      10s))
      << h().server->debugLog();
}

TEST_F(RealRendererTest, CastAndControlAVideo) {
  ASSERT_TRUE(
      eventually([] { return h().call("GET", "/api/devices").json.as_object().at("count").as_int64() == 2; }, 20s));

  // Cast: the renderer fetches our stream URL, from the start.
  Reply cast =
      h().call("POST", "/api/cast", R"({"media_id":")" + h().mediaID + R"(","device_id":")" + kLivingRoom + R"("})");
  ASSERT_EQ(cast.status, 200) << cast.body;
  EXPECT_EQ(text(cast.json.at("message")), "Transmitindo '" + h().mediaTitle + "' para Living Room");
  ASSERT_TRUE(eventually([] { return !streamRequests().empty(); }, 5s)) << "the renderer never asked for the stream";
  auto first = streamRequests().front();
  EXPECT_EQ(first.sourceIP, "10.231.0.2");
  EXPECT_THAT(first.text, HasSubstr("GET /stream/" + h().mediaID + " HTTP/1.1\r\n"));
  EXPECT_EQ(rangeOf(first), "");
  // The renderer's log shows the URI and the metadata as it read them: a
  // well-formed DIDL-Lite document whose title is escaped once.
  const std::string rendererLog = testing::readFile(std::string(kStateDir) + "/tv1.log");
  for (const std::string& expected : {"CurrentTrackURI: " + h().url("/stream/" + h().mediaID),
                                      "<dc:title>" + upnp::escapeXML(h().mediaTitle) + "</dc:title>"}) {
    EXPECT_NE(rendererLog.find(expected), std::string::npos) << "the renderer's log lacks: " << expected;
  }

  int playing = 0;
  ASSERT_TRUE(eventually([&] { return (playing = position()) >= 2; }, 8s)) << "the position never advanced";

  // Pause freezes the position; play resumes it.
  ASSERT_EQ(control("pause").status, 200);
  std::this_thread::sleep_for(600ms);
  const int paused = position();
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(position(), paused);
  Reply played = control("PLAY");
  ASSERT_EQ(played.status, 200) << played.body;
  EXPECT_EQ(played.body, R"({"action":"PLAY","device":"Living Room","success":true})"
                         "\n");
  EXPECT_TRUE(eventually([&] { return position() > paused; }, 5s));

  // Seek: the renderer reopens the stream at a byte offset.
  const std::size_t before = streamRequests().size();
  ASSERT_EQ(control("seek", "25").status, 200);
  ASSERT_TRUE(eventually(
      [&] {
        auto all = streamRequests();
        for (std::size_t i = before; i < all.size(); ++i) {
          if (rangeOf(all[i]).rfind("bytes=", 0) == 0 && rangeOf(all[i]) != "bytes=0-") return true;
        }
        return false;
      },
      5s))
      << "no ranged request after the seek";
  for (std::size_t i = before; i < streamRequests().size(); ++i) {
    const std::string range = rangeOf(streamRequests()[i]);
    if (!range.empty()) {
      EXPECT_THAT(range, ::testing::MatchesRegex("bytes=[0-9]+-"));
    }
  }
  EXPECT_TRUE(eventually([] { return position() >= 25; }, 5s));

  Reply volume = control("volume", "30");
  EXPECT_EQ(volume.status, 200) << volume.body;

  // gmediarender has no SetPlaySpeed: every candidate is refused, and the
  // endpoint still reports success.
  Reply speed = control("speed", "1.5");
  EXPECT_EQ(speed.status, 200) << speed.body;
  EXPECT_EQ(speed.body, R"({"action":"speed","device":"Living Room","success":true})"
                        "\n");
  EXPECT_TRUE(h().server->waitForOutput(
      "[Cast] ⚠️ TV 'Living Room' might not support playback speed control via UPnP (SetPlaySpeed): "
      "erro SOAP da TV (HTTP 500): ",
      2s));

  Reply stop = control("stop");
  EXPECT_EQ(stop.status, 200) << stop.body;
}

TEST_F(RealRendererTest, AScanAfterARendererStopsNoLongerListsIt) {
  // Bringing the harness to one renderer stops the second.
  CommandResult shrunk = runCommand({peerDir() + "/up.sh", "Living Room"});
  ASSERT_EQ(shrunk.status, 0) << shrunk.output;

  Reply listed = h().call("GET", "/api/devices");
  EXPECT_EQ(listed.json.at("count").as_int64(), 2) << "a periodic scan never forgets; only the scan endpoint does";

  Reply scanned = h().call("GET", "/api/devices/scan", "", 20s);
  ASSERT_EQ(scanned.status, 200) << scanned.body;
  ASSERT_EQ(scanned.json.at("count").as_int64(), 1) << scanned.body;
  EXPECT_EQ(text(scanned.json.at("devices").as_array()[0].at("id")), kLivingRoom);

  Reply position = h().call("GET", std::string("/api/position?device_id=") + kQuarto);
  EXPECT_EQ(position.status, 404);
}

}  // namespace
}  // namespace tovira
