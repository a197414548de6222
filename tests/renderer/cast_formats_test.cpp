// What a cast sends by what the renderer says it plays, and subtitles on the
// TV: the real server in the harness's "srv" namespace, gmediarender (with
// a protocol list cut down by --mime-filter) and Rygel, driven through the API.
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <boost/json.hpp>

#include "http/client.h"
#include "renderer/server_in_namespace.h"
#include "support/netns.h"
#include "upnp/soap.h"

namespace tovira {
namespace {

using namespace std::chrono_literals;
using testing::CommandResult;
using ::testing::HasSubstr;
using testing::runCommand;
using Reply = testing::ApiReply;

// The ID under which the server lists the renderer: its address and the name given to up.sh,
// without the blank. Rygel's ID is not fixed here, so rygelID finds it by address.
constexpr const char* kGmediarender = "10.231.0.2_SalaTV";
constexpr const char* kRygelIP = "10.231.0.100";
constexpr const char* kSubtitleText = "1\n00:00:01,000 --> 00:00:08,000\nOlá, legenda na TV\n";

std::string str(const boost::json::value& v) { return v.is_string() ? std::string(v.as_string()) : ""; }

// XML text as a reader gets it back (one level of entities).
std::string unescapeOnce(std::string text) {
  // The ampersand entity comes last: replaced first, it would form new entities out of doubly
  // escaped text, and a later pass would undo a second level.
  for (auto [from, to] : {std::pair{"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}}) {
    std::string out;
    std::size_t at = 0;
    for (std::size_t next; (next = text.find(from, at)) != std::string::npos; at = next + std::string(from).size()) {
      out += text.substr(at, next - at) + to;
    }
    text = out + text.substr(at);
  }
  return text;
}

struct Item {
  std::string id;
  std::string subtitleID;
};

// The environment shared by the suite: renderers, test videos and server. setUp runs the steps in
// the order they depend on each other and stops at the first required one that fails, leaving the
// reason in failure; an empty failure means ready.
struct Harness : testing::ServerInNamespace {
  std::string failure;
  std::unique_ptr<testing::TempDir> work;
  std::map<std::string, Item> items;  // by file name
  bool harnessUp = false;
  bool rygel = false;

  // The renderer's CurrentURIMetaData as it keeps it (GetMediaInfo).
  std::string mediaInfo(const std::string& avTransportURL) const {
    http::ClientRequest request;
    request.method = "POST";
    request.url = avTransportURL;
    request.headers = {{"Content-Type", "text/xml; charset=\"utf-8\""},
                       {"SOAPAction", upnp::soapActionHeader(upnp::kAVTransportService, "GetMediaInfo")}};
    request.body = upnp::buildEnvelope(upnp::kAVTransportService, "GetMediaInfo", {{"InstanceID", "0"}});
    request.timeout = 5s;
    Reply reply = fetch(request);
    // The metadata is an XML document carried as text in the SOAP reply, so its brackets and
    // quotes arrive escaped. Undoing one level lets the tests look for its elements as written.
    return unescapeOnce(upnp::extractXMLTag(reply.body, "CurrentURIMetaData"));
  }

  // (Re)starts gmediarender with a protocol list cut by `filter`.
  std::string startRenderer(const std::string& filter) {
    CommandResult started = runCommand({testing::rendererPeerDir() + "/up.sh", "--mime-filter", filter, "Sala TV"});
    // Set before the status is checked, since a script that failed midway may leave something up
    // that down.sh has to remove.
    harnessUp = true;
    if (started.status != 0) return "up.sh failed (" + std::to_string(started.status) + "):\n" + started.output;
    return "";
  }

  void setUp() {
    failure = testing::namespacesUnavailableReason();
    if (!failure.empty()) return;
    work = std::make_unique<testing::TempDir>();
    const std::string media = work->mkdir("Filmes");
    std::string made = testing::makeTestVideo(media + "/Filme.mp4");
    if (made.empty()) {
      // Copying the streams changes only the container, so the two films differ for the renderer
      // in their type and not in their content.
      made = runCommand({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", media + "/Filme.mp4", "-c", "copy",
                         media + "/Outro Filme.mkv"})
                 .output;
    }
    // At this log level ffmpeg prints nothing when all goes well, so output of any kind counts as
    // failure.
    if (!made.empty()) {
      failure = "ffmpeg could not make the test videos: " + made;
      return;
    }
    // The same base name beside Filme.mp4 ties the text to that film; the check at the end of
    // setUp relies on it.
    work->write("Filmes/Filme.srt", kSubtitleText);

    // video/quicktime only: MP4 under its other name, and no Matroska.
    if (std::string e = startRenderer("video/quicktime"); !e.empty()) {
      failure = e;
      return;
    }
    // Optional: without it the subtitle test covers gmediarender alone and RygelsListIsRead is
    // skipped.
    rygel = testing::startRygel().status == 0;

    if (failure = startServer(*work, {media}); !failure.empty()) return;
    Reply library = call("GET", "/api/media");
    const boost::json::value* list = library.json.is_object() ? library.json.as_object().if_contains("media") : nullptr;
    if (list == nullptr || !list->is_array()) {
      failure = "/api/media: " + library.body;
      return;
    }
    for (const auto& v : list->as_array()) {
      Item item{str(v.at("id")), ""};
      // Only the first subtitle is kept, and a film without one keeps the empty ID.
      if (const auto* subs = v.as_object().if_contains("subtitles");
          subs && subs->is_array() && !subs->as_array().empty()) {
        item.subtitleID = str(subs->as_array()[0].at("id"));
      }
      items[str(v.at("filename"))] = item;
    }
    // contains comes first, because operator[] would add an empty item. Once this passes, the
    // tests can look up both films by name without creating entries.
    if (!items.contains("Filme.mp4") || !items.contains("Outro Filme.mkv") || items["Filme.mp4"].subtitleID.empty()) {
      failure = "the library lacks the test items: " + library.body;
    }
  }

  // The server stops before the renderers go down, and the folder it was started on is deleted
  // last.
  void tearDown() {
    stopServer();
    if (harnessUp) {
      CommandResult down = runCommand({testing::rendererPeerDir() + "/down.sh"});
      if (down.status != 0) ADD_FAILURE() << "down.sh failed:\n" << down.output;
    }
    work.reset();
  }
};

// Lives from SetUpTestSuite to TearDownTestSuite, so what one test leaves behind, such as a
// playing renderer, is there for the next.
Harness* harness = nullptr;

class CastFormatsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    harness = new Harness();
    harness->setUp();
    // Every test casts to gmediarender; Rygel may well answer the scan first.
    if (harness->failure.empty() && !listed(kGmediarender)) {
      harness->failure = std::string(kGmediarender) + " was not discovered";
    }
  }
  static void TearDownTestSuite() {
    harness->tearDown();
    delete harness;
    harness = nullptr;
  }
  // A fatal failure here keeps the test body from running, so each test reports the reason the
  // setup gave.
  void SetUp() override { ASSERT_EQ(harness->failure, ""); }
  static Harness& h() { return *harness; }

  // Asks done every 200 ms, and once more after the deadline, so that a condition met during the
  // last sleep still counts and a zero timeout still gets one try.
  template <class F>
  static bool eventually(F done, std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
      if (done()) return true;
      std::this_thread::sleep_for(200ms);
    }
    return done();
  }

  // The registered devices by ID, as the server lists them now.
  static std::map<std::string, boost::json::object> devices() {
    std::map<std::string, boost::json::object> byID;
    Reply r = h().call("GET", "/api/devices");
    if (!r.json.is_object()) return byID;
    for (const auto& d : r.json.at("devices").as_array()) byID[str(d.at("id"))] = d.as_object();
    return byID;
  }

  // Whether the server lists `id` within 20 s: the renderers answer a scan
  // in any order.
  static bool listed(const std::string& id) {
    return eventually([&] { return devices().count(id) == 1; }, 20s);
  }

  // Empty when no device with Rygel's address appears within 20 s.
  static std::string rygelID() {
    std::string found;
    eventually(
        [&] {
          for (const auto& [id, d] : devices()) {
            if (str(d.at("ip")) == kRygelIP) found = id;
          }
          return !found.empty();
        },
        20s);
    return found;
  }

  // extra goes in as raw JSON behind the device ID, so it has to start with a comma and bring its
  // own quotes, as in ,"burn_subtitles":true.
  static Reply cast(const std::string& device, const Item& item, const std::string& extra = "") {
    return h().call("POST", "/api/cast",
                    R"({"media_id":")" + item.id + R"(","device_id":")" + device + "\"" + extra + "}");
  }

  // A cast while the renderer plays is another matter: every cast here
  // starts from a stopped renderer.
  static void stop(const std::string& device) {
    h().call("POST", "/api/control", R"({"device_id":")" + device + R"(","action":"stop"})");
  }

  // Whether from asked for exactly this path. The blank before it and the HTTP version behind it
  // keep /stream/ID from matching /stream/transcode/ID or a path with a query. after skips that
  // many earlier captures.
  static bool requested(const std::string& path, const std::string& from, std::size_t after = 0) {
    const auto all = h().capture->requests();
    for (std::size_t i = after; i < all.size(); ++i) {
      const auto& r = all[i];
      if (r.sourceIP == from && r.text.find(" " + path + " HTTP/1.1") != std::string::npos) return true;
    }
    return false;
  }
};

TEST_F(CastFormatsTest, ATypeTheRendererDoesNotListGoesTranscodedUnderASpellingItLists) {
  const Item& mkv = h().items["Outro Filme.mkv"];
  Reply sent = cast(kGmediarender, mkv);
  ASSERT_EQ(sent.status, 200) << sent.body;
  EXPECT_TRUE(eventually([&] { return requested("/stream/transcode/" + mkv.id, "10.231.0.2"); }, 10s))
      << "the renderer never asked for the transcoded stream";
  const std::string metadata = h().mediaInfo("http://10.231.0.2:49494/upnp/control/rendertransport1");
  // The Matroska type is not on the renderer's list, so the stream is offered as the listed
  // video/quicktime. CI=1 marks converted content, and OP=00 says that it offers no seeking.
  EXPECT_THAT(metadata, HasSubstr("protocolInfo=\"http-get:*:video/quicktime:DLNA.ORG_OP=00;DLNA.ORG_CI=1;"));

  // MP4 is listed as video/quicktime: the direct stream.
  const Item& mp4 = h().items["Filme.mp4"];
  stop(kGmediarender);
  // Counted before the cast, so that only requests made after this point can satisfy the check.
  const std::size_t before = h().capture->requests().size();
  Reply direct = cast(kGmediarender, mp4);
  ASSERT_EQ(direct.status, 200) << direct.body;
  EXPECT_TRUE(eventually([&] { return requested("/stream/" + mp4.id, "10.231.0.2", before); }, 10s))
      << h().server->stdoutText();
}

TEST_F(CastFormatsTest, ASubtitleReachesTheRendererAndItsSrtIsTheSourceText) {
  std::vector<std::pair<std::string, std::string>> renderers = {
      {kGmediarender, "http://10.231.0.2:49494/upnp/control/rendertransport1"}};
  if (h().rygel) {
    const std::string id = rygelID();
    ASSERT_NE(id, "") << "Rygel was not discovered";
    renderers.emplace_back(id, str(devices()[id].at("av_transport_url")));
  }
  const Item& mp4 = h().items["Filme.mp4"];
  // The one URL that has to turn up in both metadata elements and later in the answer header of
  // the stream.
  const std::string caption = h().url("/stream/captions/" + mp4.id + "/" + mp4.subtitleID + ".srt");
  for (const auto& [id, avTransport] : renderers) {
    stop(id);
    Reply sent = cast(id, mp4, R"(,"subtitle_id":")" + mp4.subtitleID + "\"");
    ASSERT_EQ(sent.status, 200) << id << ": " << sent.body;
    const std::string metadata = h().mediaInfo(avTransport);
    EXPECT_THAT(metadata, HasSubstr("xmlns:sec=\"http://www.sec.co.kr/\"")) << id;
    EXPECT_THAT(metadata, HasSubstr("<sec:CaptionInfoEx sec:type=\"srt\">" + caption + "</sec:CaptionInfoEx>")) << id;
    EXPECT_THAT(metadata, HasSubstr("<res protocolInfo=\"http-get:*:text/srt:*\">" + caption + "</res>")) << id;
  }

  http::ClientRequest srt;
  srt.url = caption;
  Reply fetched = h().fetch(srt);
  EXPECT_EQ(fetched.status, 200);
  EXPECT_EQ(fetched.body, kSubtitleText);

  // A Samsung TV asks the stream itself.
  http::ClientRequest stream;
  stream.method = "HEAD";
  stream.url = h().url("/stream/" + mp4.id);
  stream.headers = {{"getCaptionInfo.sec", "1"}};
  EXPECT_EQ(h().fetch(stream).headers.get("CaptionInfo.sec"), caption);
  stream.headers.clear();
  EXPECT_EQ(h().fetch(stream).headers.get("CaptionInfo.sec"), "");

  // Cast again without one: the stream no longer names it.
  stop(kGmediarender);
  ASSERT_EQ(cast(kGmediarender, mp4).status, 200);
  stream.headers = {{"getCaptionInfo.sec", "1"}};
  // The file still has its subtitle, so the answer follows the latest cast and not the library.
  EXPECT_EQ(h().fetch(stream).headers.get("CaptionInfo.sec"), "");
}

TEST_F(CastFormatsTest, UnknownSubtitlesAreRefused) {
  const Item& mp4 = h().items["Filme.mp4"];
  const Item& mkv = h().items["Outro Filme.mkv"];
  // First an ID that does not exist, then one formed from the other film's ID: a subtitle has to
  // belong to the film that is cast.
  for (const std::string& extra :
       {std::string(R"(,"subtitle_id":"nada")"), R"(,"subtitle_id":")" + mkv.id + "_sub_1\""}) {
    Reply r = cast(kGmediarender, mp4, extra);
    EXPECT_EQ(r.status, 404) << extra;
    EXPECT_EQ(r.body, "Legenda não encontrada para esta mídia\n");
  }
  // Burning needs a subtitle to burn; without subtitle_id the request itself is wrong, hence 400
  // and not 404.
  EXPECT_EQ(cast(kGmediarender, mp4, R"(,"burn_subtitles":true)").status, 400);
}

TEST_F(CastFormatsTest, BurnedSubtitlesGoThroughTheTranscode) {
  const Item& mp4 = h().items["Filme.mp4"];
  stop(kGmediarender);
  Reply sent = cast(kGmediarender, mp4, R"(,"subtitle_id":")" + mp4.subtitleID + R"(","burn_subtitles":true)");
  ASSERT_EQ(sent.status, 200) << sent.body;
  EXPECT_TRUE(eventually(
      [&] { return requested("/stream/transcode/" + mp4.id + "?subtitle=" + mp4.subtitleID, "10.231.0.2"); }, 10s));
  const std::string metadata = h().mediaInfo("http://10.231.0.2:49494/upnp/control/rendertransport1");
  // The text is already part of the picture, so no separate caption may be announced.
  EXPECT_THAT(metadata, ::testing::Not(HasSubstr("CaptionInfoEx")));
}

TEST_F(CastFormatsTest, RygelsListIsRead) {
  if (!h().rygel) GTEST_SKIP() << "Rygel did not come up";
  const std::string id = rygelID();
  ASSERT_NE(id, "");
  EXPECT_TRUE(h().server->waitForOutput("[UPnP] ✅ Smart TV discovered: ", 1s));
  // The text stops before the device name, so a missing list from either renderer fails the test.
  EXPECT_EQ(h().server->stdoutText().find("[UPnP] No protocol list from"), std::string::npos)
      << h().server->stdoutText();
  const Item& mp4 = h().items["Filme.mp4"];
  stop(id);
  const std::size_t before = h().capture->requests().size();
  Reply sent = cast(id, mp4);
  ASSERT_EQ(sent.status, 200) << sent.body;
  EXPECT_TRUE(eventually([&] { return requested("/stream/" + mp4.id, kRygelIP, before); }, 10s))
      << "Rygel lists MP4: the direct stream";
}

// Last: it restarts the renderer with another list.
TEST_F(CastFormatsTest, ZARendererWithoutVideoRefusesAVideoCast) {
  ASSERT_EQ(h().startRenderer("audio"), "");
  // The server has to read the new list before the cast; the scan makes it look again, with 30 s
  // for the reply.
  Reply scanned = h().call("GET", "/api/devices/scan", "", 30s);
  ASSERT_EQ(scanned.status, 200) << scanned.body;
  Reply r = cast(kGmediarender, h().items["Filme.mp4"]);
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, "Esta TV não reproduz vídeo\n");
}

}  // namespace
}  // namespace tovira
