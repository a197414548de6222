// The real server inside the renderer harness's "srv" namespace, with real
// renderers on the same namespace LAN, driven through the API as the
// dashboard does: two gmediarender (libupnp) and, for casting, Rygel (GUPnP),
// so that every cast, control and position test runs against two UPnP stacks.
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <boost/json.hpp>

#include "http/client.h"
#include "renderer/server_in_namespace.h"
#include "support/netns.h"
#include "support/server_process.h"
#include "support/temp_dir.h"
#include "upnp/description.h"
#include "upnp/soap.h"

namespace tovira {
namespace {

using namespace std::chrono_literals;
using testing::CommandResult;
using testing::EnterNetns;
using ::testing::HasSubstr;
using testing::rendererPeerDir;
using testing::runCommand;
using Reply = testing::ApiReply;

constexpr const char* kServerNamespace = testing::ServerInNamespace::kNamespace;
constexpr const char* kLivingRoom = "10.231.0.2_LivingRoom";
constexpr const char* kQuarto = "10.231.0.3_QuartoTV";
constexpr const char* kStateDir = "/run/renderer-harness";
// Long enough to check what comes next while an episode plays, short enough to wait for its end.
// The autoplay test derives its waits from this value.
constexpr int kEpisodeSeconds = 12;

// "H:MM:SS" (or "HH:MM:SS") as seconds; -1 when it is not that.
int seconds(const std::string& text) {
  // "0:01:05" gives 65. Text such as "NOT_IMPLEMENTED" fails to match three numbers and gives -1,
  // which no caller can mistake for a position.
  int h = 0, m = 0, s = 0;
  if (std::sscanf(text.c_str(), "%d:%d:%d", &h, &m, &s) != 3) return -1;
  return h * 3600 + m * 60 + s;
}

// A JSON text value as a string ("" for anything else).
std::string text(const boost::json::value& v) { return v.is_string() ? std::string(v.as_string()) : ""; }

// Everything the tests share: the harness, the library, the server.
struct Harness : testing::ServerInNamespace {
  std::string failure;  // set up failed: every test fails with this
  std::string skip;     // the server does not serve the library yet
  // Holds the media files the server streams, so it must outlive the server; tearDown resets it
  // last.
  std::unique_ptr<testing::TempDir> work;
  std::string mediaID;
  std::string mediaTitle;
  // True as soon as up.sh has run, even if it failed, so that tearDown also clears away a harness
  // that came up only in part.
  bool harnessUp = false;
  // Set before setUp runs; the rygel fields below are filled only when it is true.
  bool withRygel = false;
  std::string rygelName;
  std::string rygelIP;
  std::string rygelID;
  struct Item {
    std::string id;
    std::string title;
  };
  std::vector<Item> episodes;  // in library order

  // The newline put before both the key and the text makes a key match only at the start of a
  // line, the first line included. In "A=1\nB=2\n", key B is found at 4 in the shifted text, and 4
  // + 3 - 1 = 6 is where its value starts in env. A last line without a newline runs to the end of
  // the text.
  static std::string envValue(const std::string& env, const std::string& key) {
    const std::string prefix = "\n" + key + "=";
    auto at = ("\n" + env).find(prefix);
    if (at == std::string::npos) return {};
    at += prefix.size() - 1;
    return env.substr(at, env.find('\n', at) - at);
  }

  // Stops at the first problem and records it in failure or skip instead of asserting, because it
  // runs once for the suite and each test's SetUp has to report the result. The order matters: the
  // videos must exist before the server scans the library, and the renderers are up before the
  // server starts looking for them.
  void setUp() {
    failure = testing::namespacesUnavailableReason();
    if (!failure.empty()) return;
    const std::string up = rendererPeerDir() + "/up.sh";
    struct stat st {};
    if (::stat(up.c_str(), &st) != 0) {
      failure = "the renderer harness is missing: no " + up;
      return;
    }
    work = std::make_unique<testing::TempDir>();
    const std::string media = work->mkdir("Filmes");
    // One keyframe a second, so a seek lands near its target.
    testing::TestVideo movie;
    movie.seconds = 40;
    // The ampersand in the file name carries through to the title, so the cast test can check that
    // it is escaped exactly once in the metadata.
    if (std::string e = testing::makeTestVideo(media + "/Tom & Jerry's Day (2019).mp4", movie); !e.empty()) {
      failure = "ffmpeg could not make the test video: " + e;
      return;
    }
    // Three very short episodes of one series, for what plays next.
    const std::string series = work->mkdir("Filmes/Curta Metragem");
    // Ten frames a second with a keyframe every 10 frames is again one keyframe a second. The
    // tones are 400, 500 and 600 Hz, so the three files differ in content.
    for (int episode = 1; episode <= 3; ++episode) {
      testing::TestVideo short_;
      short_.size = "160x120";
      short_.rate = 10;
      short_.seconds = kEpisodeSeconds;
      short_.keyframeEvery = 10;
      short_.toneHz = 300 + 100 * episode;
      if (std::string e =
              testing::makeTestVideo(series + "/Curta Metragem S01E0" + std::to_string(episode) + ".mp4", short_);
          !e.empty()) {
        failure = "ffmpeg could not make an episode: " + e;
        return;
      }
    }

    CommandResult started = runCommand({up, "Living Room", "Quarto (TV)"});
    // Set before the status is checked: a failed up.sh may leave namespaces or processes behind
    // that down.sh has to remove.
    harnessUp = true;
    if (started.status != 0) {
      failure = "the renderer harness did not come up (exit " + std::to_string(started.status) + "; " +
                (started.status == 2 ? "run scripts/install-deps.sh" : "see its output") + "):\n" + started.output;
      return;
    }
    if (withRygel) {
      CommandResult rygel = testing::startRygel();
      if (rygel.status != 0) {
        failure = "Rygel did not come up (exit " + std::to_string(rygel.status) + "):\n" + rygel.output;
        return;
      }
      const std::string env = testing::readFile(std::string(kStateDir) + "/renderers.env");
      std::string name = envValue(env, "RYGEL_NAME");
      // The file is written for a shell, so the name may be in single quotes. They are stripped
      // before the name is compared with what the server reports and turned into an id.
      if (name.size() >= 2 && name.front() == '\'' && name.back() == '\'') name = name.substr(1, name.size() - 2);
      rygelName = name;
      rygelIP = envValue(env, "RYGEL_IP");
      rygelID = rygelIP + "_" + upnp::sanitizeID(name);
    }

    // The assignment is the condition's first part: an empty string means the server started and
    // set-up goes on.
    if (failure = startServer(*work, {media}); !failure.empty()) return;

    Reply library = call("GET", "/api/media");
    // A 404 means the route does not exist yet, which skips the tests; any other status but 200 is
    // a real failure.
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
    // The library is sorted into the one movie, used for cast and seek, and the episodes, whose
    // order here is the order autoplay is expected to follow.
    for (const auto& entry : items->as_array()) {
      const auto& item = entry.as_object();
      const std::string id = boost::json::value_to<std::string>(item.at("id"));
      const std::string title = boost::json::value_to<std::string>(item.at("title"));
      if (text(item.at("type")) == "series") episodes.push_back({id, title});
      if (text(item.at("type")) == "movie") {
        mediaID = id;
        mediaTitle = title;
      }
    }
    // The tests index episodes 0 to 2 directly, so exactly three must be present before any of
    // them runs.
    if (mediaID.empty() || episodes.size() != 3) {
      failure = "/api/media does not list the movie and the three episodes: " + library.body;
      return;
    }

    // One byte is enough to learn whether the route exists, without pulling the whole video.
    http::ClientRequest probe;
    probe.url = url("/stream/" + mediaID);
    probe.headers = {{"Range", "bytes=0-0"}};
    if (fetch(probe).status == 404) {
      skip = "the stream endpoint is not served yet (/stream/" + mediaID + " answers 404)";
    }
  }

  // Also runs after a failed setUp. The server goes first, while its namespace and its media files
  // still exist, then the harness, then the files.
  void tearDown() {
    stopServer();
    if (harnessUp) {
      CommandResult down = runCommand({rendererPeerDir() + "/down.sh"});
      if (down.status != 0) ADD_FAILURE() << "down.sh failed:\n" << down.output;
    }
    work.reset();
  }
};

// One harness per test suite: set up by its first test, taken down after its
// last.
Harness* harness = nullptr;

// withRygel has to be set before setUp, which reads it to decide whether to start the third
// renderer.
void setUpHarness(bool withRygel) {
  harness = new Harness();
  harness->withRygel = withRygel;
  harness->setUp();
}

void tearDownHarness() {
  harness->tearDown();
  delete harness;
  harness = nullptr;
}

// Turns the outcome of the shared set-up into a result for each test, and holds the helpers that
// read the API and the captured requests. All of it works on the one harness of the suite, so
// state left by one test, such as captured requests or a playing renderer, is there for the next.
class RendererTestBase : public ::testing::Test {
 protected:
  // A fatal failure or a skip here keeps gtest from running the test body, so the bodies can
  // assume a running server.
  void SetUp() override {
    ASSERT_EQ(harness->failure, "");
    if (!harness->skip.empty()) GTEST_SKIP() << harness->skip;
    // The device routes themselves are this suite's subject: their absence fails.
    Reply devices = harness->call("GET", "/api/devices");
    ASSERT_EQ(devices.status, 200) << "the device routes are not served: " << devices.body;
  }

  static const Harness& h() { return *harness; }

  // Waits until `done` holds, polling every 200 ms.
  template <class F>
  static bool eventually(F done, std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
      if (done()) return true;
      std::this_thread::sleep_for(200ms);
    }
    // One last look, so that something that came true during the final sleep still counts. The
    // deadline is only checked between calls, so a slow check can overrun the timeout.
    return done();
  }

  // The spaces around the path make the match exact, so an id that is the beginning of another id
  // does not match it. The list only grows, so a size taken earlier is the index of the first new
  // request.
  static std::vector<testing::RequestCapture::Request> streamRequests(const std::string& mediaID) {
    std::vector<testing::RequestCapture::Request> out;
    for (auto& r : h().capture->requests()) {
      if (r.text.find(" /stream/" + mediaID + " ") != std::string::npos) out.push_back(r);
    }
    return out;
  }

  // The 9 is the length of the line break plus "Range: ", so "Range: bytes=100-" gives
  // "bytes=100-". A request without the header gives an empty string.
  static std::string rangeOf(const testing::RequestCapture::Request& r) {
    auto at = r.text.find("\r\nRange: ");
    if (at == std::string::npos) return "";
    at += 9;
    return r.text.substr(at, r.text.find("\r\n", at) - at);
  }
};

// Runs without Rygel, so that the device count is exactly two. Its tests run in the order they are
// defined, which matters because the last one stops a renderer.
class RealRendererTest : public RendererTestBase {
 protected:
  static void SetUpTestSuite() { setUpHarness(false); }
  static void TearDownTestSuite() { tearDownHarness(); }
};

// One renderer of the table.
struct RendererCase {
  // Becomes the end of the test's name, so it may hold only letters, digits and underscores.
  const char* name;
  bool rygel;
};

// Runs each test once per renderer against one harness in which all the renderers are up. A test
// therefore addresses its renderer by deviceID() and should not leave it playing for the next one.
class RendererCastTest : public RendererTestBase, public ::testing::WithParamInterface<RendererCase> {
 protected:
  static void SetUpTestSuite() { setUpHarness(true); }
  static void TearDownTestSuite() { tearDownHarness(); }

  void SetUp() override {
    RendererTestBase::SetUp();
    // A fatal assertion in the base SetUp only returns from that function, so its outcome has to
    // be checked here before going on.
    if (HasFatalFailure() || IsSkipped()) return;
    // Discovery runs in the server's own time, so the device may not be listed yet. The search
    // also keeps the device's control address, which rendererTrackURI needs.
    ASSERT_TRUE(eventually(
        [&] {
          Reply r = h().call("GET", "/api/devices");
          if (!r.json.is_object()) return false;
          for (const auto& d : r.json.at("devices").as_array()) {
            if (text(d.at("id")) == deviceID()) {
              avTransportURL_ = text(d.at("av_transport_url"));
              return true;
            }
          }
          return false;
        },
        30s))
        << "the server never found " << deviceID() << ": " << h().call("GET", "/api/devices").body;
  }

  // GetParam is static in gtest, which lets this and the helpers built on it be static too.
  static bool rygel() { return GetParam().rygel; }
  static std::string deviceID() { return rygel() ? h().rygelID : kLivingRoom; }
  static std::string deviceName() { return rygel() ? h().rygelName : "Living Room"; }
  static std::string rendererIP() { return rygel() ? h().rygelIP : "10.231.0.2"; }

  // The extra text goes in just before the closing brace, so it must start with a comma, as in
  // ,"autoplay_next":false.
  static Reply cast(const std::string& mediaID, const std::string& extra = "") {
    return h().call("POST", "/api/cast",
                    R"({"media_id":")" + mediaID + R"(","device_id":")" + deviceID() + "\"" + extra + "}");
  }

  // The value is sent as a JSON string even when it is a number: control("seek", "25") sends
  // "value":"25". An empty value leaves the field out.
  static Reply control(const std::string& action, const std::string& value = "") {
    std::string body = R"({"device_id":")" + deviceID() + R"(","action":")" + action + "\"";
    if (!value.empty()) body += R"(,"value":")" + value + "\"";
    return h().call("POST", "/api/control", body + "}");
  }

  // The position reply as an object (empty when it is not one).
  static boost::json::object positionReply() {
    Reply reply = h().call("GET", "/api/position?device_id=" + deviceID());
    if (reply.status != 200 || !reply.json.is_object()) return {};
    return reply.json.as_object();
  }

  // The renderer's position in seconds, or -1.
  static int position() {
    // A failed reply gives -1, so waits such as position() >= 2 simply keep polling through it.
    auto o = positionReply();
    if (!o.contains("success") || !o.at("success").as_bool()) return -1;
    return seconds(text(o.at("current_time")));
  }

  // A missing key and a value that is not text both give "", so a comparison fails with a readable
  // message instead of throwing.
  static std::string field(const boost::json::object& o, const char* key) {
    return o.contains(key) ? text(o.at(key)) : "";
  }

  // The TrackURI the renderer itself reports (GetPositionInfo, asked
  // directly, not through the server).
  std::string rendererTrackURI() const {
    // The renderer's address is reachable only on the namespace LAN, so this must stay in scope
    // until the fetch below is done.
    EnterNetns inside(kServerNamespace);
    http::ClientRequest request;
    request.method = "POST";
    request.url = avTransportURL_;
    request.headers = {{"Content-Type", "text/xml; charset=\"utf-8\""},
                       {"SOAPAction", upnp::soapActionHeader(upnp::kAVTransportService, "GetPositionInfo")}};
    request.body = upnp::buildEnvelope(upnp::kAVTransportService, "GetPositionInfo", {{"InstanceID", "0"}});
    request.timeout = 5s;
    auto response = http::fetch(request);
    if (!response || response->status != 200) return "(no answer)";
    // The URI is text inside XML, so entities are decoded before it is compared with the plain
    // URL.
    return upnp::unescapeXML(upnp::extractXMLTag(response->body, "TrackURI"));
  }

  static std::string streamURL(const std::string& mediaID) { return h().url("/stream/" + mediaID); }

  std::string avTransportURL_;
};

TEST_F(RealRendererTest, DiscoveryListsBothRenderers) {
  boost::json::object devices;
  // The lambda keeps the last reply in devices, which serves both the failure message and the
  // checks below.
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
  // Checked before the lookups below, because operator[] would quietly insert an empty object for
  // a missing id.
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

TEST_P(RendererCastTest, CastAndControlAVideo) {
  // Cast: the renderer fetches our stream URL, from the start.
  const std::size_t earlier = streamRequests(h().mediaID).size();
  // The class name is needed because the local variable cast already hides the function of that
  // name here.
  Reply cast = RendererCastTest::cast(h().mediaID);
  ASSERT_EQ(cast.status, 200) << cast.body;
  EXPECT_EQ(text(cast.json.at("message")), "Transmitindo '" + h().mediaTitle + "' para " + deviceName());
  // Rygel asks with HEAD first (for the DLNA content features); the media
  // comes with the first GET.
  auto firstGet = [&]() -> std::optional<testing::RequestCapture::Request> {
    auto all = streamRequests(h().mediaID);
    for (std::size_t i = earlier; i < all.size(); ++i) {
      if (all[i].text.rfind("GET ", 0) == 0) return all[i];
    }
    return std::nullopt;
  };
  ASSERT_TRUE(eventually([&] { return firstGet().has_value(); }, 5s)) << "the renderer never asked for the stream";
  auto first = *firstGet();
  EXPECT_EQ(first.sourceIP, rendererIP());
  EXPECT_THAT(first.text, HasSubstr("GET /stream/" + h().mediaID + " HTTP/1.1\r\n"));
  // No Range header means the whole file is asked for, from its first byte.
  EXPECT_EQ(rangeOf(first), "");
  EXPECT_TRUE(eventually([&] { return rendererTrackURI() == streamURL(h().mediaID); }, 5s)) << rendererTrackURI();
  if (!rygel()) {
    // gmediarender's log shows the URI and the metadata as it read them: a
    // well-formed DIDL-Lite document whose title is escaped once.
    const std::string rendererLog = testing::readFile(std::string(kStateDir) + "/tv1.log");
    for (const std::string& expected : {"CurrentTrackURI: " + streamURL(h().mediaID),
                                        "<dc:title>" + upnp::escapeXML(h().mediaTitle) + "</dc:title>"}) {
      EXPECT_NE(rendererLog.find(expected), std::string::npos) << "the renderer's log lacks: " << expected;
    }
  }

  int playing = 0;
  // Two seconds or more shows a clock that runs, not just a renderer that answers with zero.
  ASSERT_TRUE(eventually([&] { return (playing = position()) >= 2; }, 10s)) << "the position never advanced";
  // The position names what plays and how.
  boost::json::object now = positionReply();
  EXPECT_EQ(field(now, "media_id"), h().mediaID) << boost::json::serialize(now);
  EXPECT_EQ(field(now, "state"), "PLAYING") << boost::json::serialize(now);
  EXPECT_FALSE(now.contains("next")) << "a movie has nothing after it: " << boost::json::serialize(now);

  // Pause freezes the position; play resumes it.
  ASSERT_EQ(control("pause").status, 200);
  EXPECT_TRUE(eventually([&] { return field(positionReply(), "state") == "PAUSED_PLAYBACK"; }, 3s));
  // Lets the renderer settle first. The next wait, 1.5 s, is longer than the one-second resolution
  // of the position, so a renderer still playing would show a different value.
  std::this_thread::sleep_for(600ms);
  const int paused = position();
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(position(), paused);
  // Sent in capitals on purpose of the check below: the action is accepted in either case and
  // echoed as it was sent.
  Reply played = control("PLAY");
  ASSERT_EQ(played.status, 200) << played.body;
  // Compares the whole body, which pins the key order and the final newline as well as the values.
  EXPECT_EQ(played.body, R"({"action":"PLAY","device":")" + deviceName() +
                             R"(","success":true})"
                             "\n");
  EXPECT_TRUE(eventually([&] { return position() > paused; }, 5s));

  // Seek: the renderer reopens the stream at a byte offset.
  const std::size_t before = streamRequests(h().mediaID).size();
  ASSERT_EQ(control("seek", "25").status, 200);
  EXPECT_TRUE(eventually(
      [&] {
        auto all = streamRequests(h().mediaID);
        for (std::size_t i = before; i < all.size(); ++i) {
          // "bytes=0-" is left out because it only reopens the file at its start, which would not
          // show that the seek moved anywhere.
          if (rangeOf(all[i]).rfind("bytes=", 0) == 0 && rangeOf(all[i]) != "bytes=0-") return true;
        }
        return false;
      },
      5s))
      << "no ranged request after the seek";
  EXPECT_TRUE(eventually([] { return position() >= 25; }, 5s));

  Reply volume = control("volume", "30");
  EXPECT_EQ(volume.status, 200) << volume.body;

  // Neither renderer has SetPlaySpeed: every candidate is refused, and the
  // endpoint still reports success.
  Reply speed = control("speed", "1.5");
  EXPECT_EQ(speed.status, 200) << speed.body;
  EXPECT_TRUE(h().server->waitForOutput("[Cast] ⚠️ TV '" + deviceName() +
                                            "' might not support playback speed control via UPnP (SetPlaySpeed): "
                                            "erro SOAP da TV (HTTP 500): ",
                                        2s));

  Reply stop = control("stop");
  EXPECT_EQ(stop.status, 200) << stop.body;
  EXPECT_TRUE(eventually([&] { return field(positionReply(), "state") == "STOPPED"; }, 3s));
}

TEST_P(RendererCastTest, ASecondCastWhilePlayingSucceedsAndTheRendererPlaysTheNewItem) {
  // Autoplay is off in both casts, so a change of item can only come from the second cast.
  ASSERT_EQ(cast(h().mediaID, R"(,"autoplay_next":false)").status, 200);
  ASSERT_TRUE(eventually([&] { return position() >= 1; }, 10s)) << "the first item never played";
  ASSERT_EQ(field(positionReply(), "state"), "PLAYING");

  const auto& episode = h().episodes[1];
  Reply second = cast(episode.id, R"(,"autoplay_next":false)");
  ASSERT_EQ(second.status, 200) << second.body;
  EXPECT_EQ(text(second.json.at("message")), "Transmitindo '" + episode.title + "' para " + deviceName());
  // The renderer is asked directly as well as through the server, since the server's own record
  // could change without the renderer having switched.
  EXPECT_TRUE(eventually([&] { return rendererTrackURI() == streamURL(episode.id); }, 5s)) << rendererTrackURI();
  EXPECT_TRUE(eventually([&] { return field(positionReply(), "media_id") == episode.id; }, 5s))
      << boost::json::serialize(positionReply());
  EXPECT_TRUE(eventually([&] { return field(positionReply(), "state") == "PLAYING"; }, 5s));
  // The harness is shared, so the renderer is left idle for the test that follows.
  ASSERT_EQ(control("stop").status, 200);
}

TEST_P(RendererCastTest, TheNextEpisodeStartsByItselfAndAutoplayCanBeSwitchedOff) {
  const auto& first = h().episodes[0];
  const auto& second = h().episodes[1];
  const auto& third = h().episodes[2];
  // Casts without autoplay_next; the check of "autoplay" below shows that it is on by default.
  ASSERT_EQ(cast(first.id).status, 200);
  // What comes next is known while the first plays.
  ASSERT_TRUE(eventually(
      [&] {
        auto o = positionReply();
        return field(o, "media_id") == first.id && o.contains("next") && text(o.at("next").at("media_id")) == second.id;
      },
      8s))
      << boost::json::serialize(positionReply());
  auto o = positionReply();
  EXPECT_EQ(text(o.at("next").at("title")), second.title);
  EXPECT_EQ(o.at("autoplay"), boost::json::value(true));

  // The first ends; the second plays without anyone asking. The renderer is
  // asked for its TrackURI only once the server has seen it move on, so that
  // the test adds no query at the switch.
  ASSERT_TRUE(eventually(
      [&] {
        auto p = positionReply();
        return field(p, "media_id") == second.id && field(p, "state") == "PLAYING" && p.contains("next") &&
               text(p.at("next").at("media_id")) == third.id;
      },
      std::chrono::seconds(2 * kEpisodeSeconds)))
      << boost::json::serialize(positionReply());
  EXPECT_EQ(rendererTrackURI(), streamURL(second.id));

  // Switched off: nothing comes next, and the second one is the last.
  Reply off = control("autoplay", "off");
  ASSERT_EQ(off.status, 200) << off.body;
  auto p = positionReply();
  EXPECT_EQ(p.at("autoplay"), boost::json::value(false)) << boost::json::serialize(p);
  EXPECT_FALSE(p.contains("next"));
  // 15 s is longer than a whole episode, so the second one has ended wherever it was when autoplay
  // was switched off.
  std::this_thread::sleep_for(std::chrono::seconds(kEpisodeSeconds + 3));
  EXPECT_NE(rendererTrackURI(), streamURL(third.id));
  EXPECT_NE(field(positionReply(), "state"), "PLAYING") << boost::json::serialize(positionReply());

  // Neither "on" nor "off": an unknown value is refused, not read as one of them.
  Reply bad = control("autoplay", "talvez");
  EXPECT_EQ(bad.status, 400) << bad.body;
}

// The last argument names the cases, giving tests such as
// Renderers/RendererCastTest.CastAndControlAVideo/Rygel instead of numbered ones.
INSTANTIATE_TEST_SUITE_P(Renderers, RendererCastTest,
                         ::testing::Values(RendererCase{"gmediarender", false}, RendererCase{"Rygel", true}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// Leaves the harness with one renderer, so it has to come after the discovery test, which expects
// two.
TEST_F(RealRendererTest, AScanAfterARendererStopsNoLongerListsIt) {
  // Bringing the harness to one renderer stops the second.
  CommandResult shrunk = runCommand({rendererPeerDir() + "/up.sh", "Living Room"});
  ASSERT_EQ(shrunk.status, 0) << shrunk.output;

  Reply listed = h().call("GET", "/api/devices");
  EXPECT_EQ(listed.json.at("count").as_int64(), 2) << "a periodic scan never forgets; only the scan endpoint does";

  // Given 20 s because the reply comes only after a full search of the network.
  Reply scanned = h().call("GET", "/api/devices/scan", "", 20s);
  ASSERT_EQ(scanned.status, 200) << scanned.body;
  ASSERT_EQ(scanned.json.at("count").as_int64(), 1) << scanned.body;
  EXPECT_EQ(text(scanned.json.at("devices").as_array()[0].at("id")), kLivingRoom);

  // The scan's result replaces the list for the other routes too, so the stopped renderer is now
  // an unknown device.
  Reply position = h().call("GET", std::string("/api/position?device_id=") + kQuarto);
  EXPECT_EQ(position.status, 404);
}

}  // namespace
}  // namespace tovira
