/*
 * Runs CastWatcher against a fake renderer that answers just enough AVTransport over a local HTTP
 * server to load, play, queue and stop. Most tests cast the first of three episodes with a real
 * Controller, hand the device to the watcher, then poll the watcher's View and the renderer's
 * request log until the expected state shows. The renderer has no thread of its own for playback:
 * its state catches up with the clock when a control request or uri() comes in, under one mutex
 * shared by the server's handler and the test. Renderer time is usually ten times faster than real
 * time, so waits are wall time and track lengths are not.
 */
#include "upnp/cast_watcher.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/fake_http_server.h"
#include "upnp/controller.h"
#include "upnp/soap.h"

namespace tovira::upnp {
namespace {

using namespace std::chrono_literals;
using testing::FakeHttpServer;
using testing::FakeRequest;
using testing::FakeResponse;
using ::testing::HasSubstr;
using Clock = std::chrono::steady_clock;

// The header value is quoted and ends in "#Play" plus a closing quote, so the length leaves out
// both the hash and that last quote. Requests without the header, such as those for the
// description, give an empty name.
std::string actionOf(const FakeRequest& request) {
  std::string header = request.header("SOAPAction");
  auto hash = header.find('#');
  return hash == std::string::npos ? "" : header.substr(hash + 1, header.size() - hash - 2);
}

// Gives an empty string when the opening tag is missing. With no closing tag the count becomes
// huge and substr returns the rest of the text.
std::string between(const std::string& text, const std::string& open, const std::string& close) {
  auto at = text.find(open);
  if (at == std::string::npos) return {};
  at += open.size();
  return text.substr(at, text.find(close, at) - at);
}

// Formats as H:MM:SS with an unpadded hour: 15 gives "0:00:15" and 3725 gives "1:02:05".
std::string clock(int seconds) {
  char out[16];
  std::snprintf(out, sizeof out, "%d:%02d:%02d", seconds / 3600, seconds / 60 % 60, seconds % 60);
  return out;
}

// A renderer that plays each URI for `trackSeconds`, in accelerated time
// unless told otherwise (one "second" every 100 ms), stops at the end and forgets the URI, as
// gmediarender does; it goes on to a queued next URI by itself when it
// offers SetNextAVTransportURI.
class PlayingRenderer {
 public:
  // Whether the action list names SetNextAVTransportURI and whether a call to it succeeds. The
  // middle case can only be found out by trying: it is listed, yet answered with a fault.
  enum class Next { kListedAndTaken, kListedButRefused, kNotListed };

  PlayingRenderer(Next next, int trackSeconds, std::chrono::milliseconds second = 100ms)
      : next_(next),
        trackSeconds_(trackSeconds),
        second_(second),
        server_([this](const FakeRequest& r) { return answer(r); }) {}

  // Builds a new object on each call, with the same ID that the tests pass to View. Location leads
  // to the description, and from there to the action list that depends on next_.
  std::shared_ptr<const models::Device> device() const {
    auto d = std::make_shared<models::Device>();
    d->ID = "127.0.0.1_Sala";
    d->FriendlyName = "Sala";
    d->Location = server_.baseURL() + "/description.xml";
    d->AVTransportURL = server_.baseURL() + "/control/avt";
    d->ControlURL = d->AVTransportURL;
    d->IP = "127.0.0.1";
    return d;
  }
  // Keeps control requests only, so fetches of the two XML documents do not show up as empty
  // names.
  std::vector<std::string> actions() const {
    std::vector<std::string> out;
    for (const auto& r : server_.requests()) {
      if (r.path == "/control/avt") out.push_back(actionOf(r));
    }
    return out;
  }
  std::vector<FakeRequest> requests() const { return server_.requests(); }
  // Catches up with the clock first, so polling this is enough to make an ended track switch or
  // stop.
  std::string uri() {
    std::lock_guard lock(mu_);
    advance();
    return uri_;
  }
  void silence() {
    std::lock_guard lock(mu_);
    silent_ = true;
  }

 private:
  // Plays on: the end of a track moves to the queued one or stops.
  void advance() {
    // Callers must hold mu_.
    if (state_ != "PLAYING") return;
    if (elapsed() < trackSeconds_) return;
    // The queued track starts when the end is noticed, not when it happened, so it gets its full
    // length however late the call comes. The queue holds one item and is emptied here, so the
    // next one must be queued afresh.
    if (!nextURI_.empty()) {
      uri_ = nextURI_;
      nextURI_.clear();
      started_ = Clock::now();
      return;
    }
    // With the URI gone, position answers carry an empty TrackURI and a zero duration, and Play is
    // refused until a new URI is set.
    state_ = "STOPPED";
    uri_.clear();
  }
  // Whole renderer seconds, rounded down: 1550 ms at 100 ms each gives 15.
  int elapsed() const { return static_cast<int>((Clock::now() - started_) / second_); }

  FakeResponse answer(const FakeRequest& r) {
    std::lock_guard lock(mu_);
    // Checked before the path, so the description hangs as well as the control URL.
    if (silent_) {
      FakeResponse hang;
      hang.hang = true;
      return hang;
    }
    if (r.path == "/description.xml") {
      return FakeResponse::text(
          "<?xml version=\"1.0\"?><root><device><friendlyName>Sala</friendlyName><serviceList><service>"
          "<serviceType>urn:schemas-upnp-org:service:AVTransport:1</serviceType>"
          "<SCPDURL>/avt.xml</SCPDURL><controlURL>/control/avt</controlURL></service></serviceList></device></root>");
    }
    if (r.path == "/avt.xml") {
      std::string scpd =
          "<scpd><actionList><action><name>Play</name></action><action><name>SetAVTransportURI</name>"
          "</action>";
      // A renderer that will refuse the action still lists it.
      if (next_ != Next::kNotListed) scpd += "<action><name>SetNextAVTransportURI</name></action>";
      return FakeResponse::text(scpd + "</actionList></scpd>");
    }
    // Must run before the action is looked at, or a query just after the end would still report
    // PLAYING.
    advance();
    const std::string action = actionOf(r);
    if (action == "SetAVTransportURI") {
      // The URL arrives XML-escaped in the envelope. Loading it leaves the renderer stopped until
      // Play and drops whatever was queued behind the old track.
      uri_ = unescapeXML(between(r.body, "<CurrentURI>", "</CurrentURI>"));
      state_ = "STOPPED";
      nextURI_.clear();
    } else if (action == "Play") {
      if (uri_.empty()) return FakeResponse::text("<errorCode>501</errorCode>", 500);
      if (state_ != "PAUSED_PLAYBACK") started_ = Clock::now();
      state_ = "PLAYING";
    } else if (action == "Stop") {
      // Keeps the URI, unlike a track that runs out, so the two kinds of stop differ in the
      // position answer.
      state_ = "STOPPED";
    } else if (action == "SetNextAVTransportURI") {
      if (next_ != Next::kListedAndTaken) return FakeResponse::text("<errorCode>401</errorCode>", 500);
      // An empty NextURI clears the queue, since advance() takes an empty string as nothing
      // queued.
      nextURI_ = unescapeXML(between(r.body, "<NextURI>", "</NextURI>"));
    } else if (action == "GetTransportInfo") {
      return FakeResponse::text("<CurrentTransportState>" + state_ + "</CurrentTransportState>");
    } else if (action == "GetPositionInfo") {
      const int at = state_ == "PLAYING" ? elapsed() : 0;
      return FakeResponse::text("<TrackDuration>" + clock(uri_.empty() ? 0 : trackSeconds_) + "</TrackDuration>" +
                                "<TrackURI>" + escapeXML(uri_) + "</TrackURI><RelTime>" + clock(at) + "</RelTime>");
    }
    return FakeResponse::text("");
  }

  const Next next_;
  const int trackSeconds_;
  const std::chrono::milliseconds second_;
  // Guards the playback state and silent_, which the server's handler and the test thread both
  // touch.
  std::mutex mu_;
  std::string state_ = "NO_MEDIA_PRESENT";
  std::string uri_;
  std::string nextURI_;
  bool silent_ = false;
  Clock::time_point started_ = Clock::now();
  // Declared last so that everything the handler uses exists before the server starts and outlives
  // it at destruction.
  FakeHttpServer server_;
};

// Three episodes of one series, in order.
struct Library {
  std::vector<CastItem> items;
  Library() {
    for (int i = 1; i <= 3; ++i) {
      auto item = std::make_shared<models::MediaItem>();
      item->ID = "00000000000000a" + std::to_string(i);
      item->Type = "series";
      item->Title = "Episódio " + std::to_string(i);
      item->MimeType = "video/mp4";
      // The URL is built from the ID, so each one is distinct and itemForURL can map it back to
      // its episode.
      item->StreamURL = "http://10.0.0.1:8080/stream/" + item->ID;
      items.push_back(item);
    }
  }
  CastLibrary view() const {
    CastLibrary library;
    // The lambdas hold a pointer to this Library, so it must outlive the watcher; the tests
    // declare it first for that reason.
    library.itemForURL = [this](std::string_view url) -> CastItem {
      for (const auto& item : items) {
        if (item->StreamURL == url) return item;
      }
      return nullptr;
    };
    library.nextAfter = [this](const models::MediaItem& item) -> CastItem {
      // The bound i + 1 stops before the last episode, which therefore has no successor.
      for (std::size_t i = 0; i + 1 < items.size(); ++i) {
        if (items[i]->ID == item.ID) return items[i + 1];
      }
      return nullptr;
    };
    return library;
  }
};

CastWatcher::Timing fast() {
  CastWatcher::Timing timing;
  // One poll per renderer second at the default pace.
  timing.poll = 100ms;
  timing.giveUp = 1500ms;
  timing.endWindow = 2s;
  timing.soapTimeout = 1s;
  return timing;
}

// Calls done every 20 ms on the test's thread, and once more after the deadline so that a change
// during the last sleep still counts.
template <class F>
bool eventually(F done, std::chrono::milliseconds timeout = 10s) {
  const auto until = Clock::now() + timeout;
  while (Clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return done();
}

// A cast as the cast endpoint makes it: the item started, then watched.
void cast(CastWatcher& watcher, PlayingRenderer& renderer, const CastItem& item, bool autoplay = true) {
  Controller controller;
  // A failed ASSERT returns from this helper only, so the calling test goes on with nothing
  // watched.
  ASSERT_TRUE(controller.CastToDevice(*renderer.device(), *item).ok());
  watcher.Watch(renderer.device(), item, autoplay);
}

TEST(CastWatcherTest, ARendererThatQueuesGetsTheNextEpisodeAndThenTheOneAfter) {
  Library library;
  // In real time: around the switch the watcher reckons the position by the
  // clock instead of asking.
  PlayingRenderer renderer(PlayingRenderer::Next::kListedAndTaken, 6, 1s);
  CastWatcher watcher(library.view(), fast());
  cast(watcher, renderer, library.items[0]);

  ASSERT_TRUE(eventually([&] {
    for (const auto& r : renderer.requests()) {
      if (actionOf(r) == "SetNextAVTransportURI") return true;
    }
    return false;
  }));
  std::string queued;
  for (const auto& r : renderer.requests()) {
    if (actionOf(r) == "SetNextAVTransportURI") queued = r.body;
  }
  const auto& second = *library.items[1];
  // The metadata is looked for exactly as didlLiteMetadata returns it, so that text must already
  // be escaped for the envelope.
  EXPECT_THAT(queued, HasSubstr("<NextURI>" + second.StreamURL + "</NextURI>"));
  EXPECT_THAT(queued, HasSubstr(didlLiteMetadata(second.Title, second.MimeType, second.StreamURL)));
  auto view = watcher.View("127.0.0.1_Sala");
  ASSERT_TRUE(view.has_value());
  // Compares pointers: the watcher must hand back the library's own object.
  EXPECT_EQ(view->next, library.items[1]);
  EXPECT_TRUE(view->nextQueued);

  // The renderer goes on by itself; the watcher follows and queues the third.
  ASSERT_TRUE(eventually([&] { return renderer.uri() == second.StreamURL; }, 10s));
  // Meanwhile the position is the watcher's reckoning, never the renderer's.
  auto reckoned = watcher.QuietPosition("127.0.0.1_Sala");
  // The renderer is already on the second episode, yet the answer still names the first, which
  // shows that it was not asked.
  ASSERT_TRUE(reckoned.has_value());
  EXPECT_EQ(reckoned->trackURI, library.items[0]->StreamURL);
  EXPECT_EQ(reckoned->duration, "0:00:06");
  ASSERT_TRUE(eventually(
      [&] {
        // All three conditions must hold in one snapshot.
        auto v = watcher.View("127.0.0.1_Sala");
        return v && v->playing == library.items[1] && v->next == library.items[2] && v->nextQueued;
      },
      15s));
  // The server itself never cast the second one.
  int uris = 0;
  // The single one comes from cast(); a second would mean the watcher cast the episode instead of
  // following the renderer.
  for (const auto& a : renderer.actions()) uris += a == "SetAVTransportURI" ? 1 : 0;
  EXPECT_EQ(uris, 1);
}

class CastWatcherFallbackTest : public ::testing::TestWithParam<PlayingRenderer::Next> {};

TEST_P(CastWatcherFallbackTest, ARendererThatCannotQueueGetsTheNextOneWhenItStopsAtTheEnd) {
  Library library;
  // 15 renderer seconds at 100 ms each: the episode ends after about 1.5 s.
  PlayingRenderer renderer(GetParam(), 15);
  CastWatcher watcher(library.view(), fast());
  cast(watcher, renderer, library.items[0]);

  const auto& second = *library.items[1];
  ASSERT_TRUE(eventually([&] { return renderer.uri() == second.StreamURL; }, 8s));
  // The URI changes before Play is sent, so the counts below must wait for the second Play.
  ASSERT_TRUE(eventually([&] {
    auto a = renderer.actions();
    return std::count(a.begin(), a.end(), "Play") == 2;
  }));
  auto actions = renderer.actions();
  EXPECT_EQ(std::count(actions.begin(), actions.end(), "SetAVTransportURI"), 2) << ::testing::PrintToString(actions);
  EXPECT_EQ(std::count(actions.begin(), actions.end(), "Play"), 2);
  // Not listed: never tried. Listed but refused: tried once, not again.
  EXPECT_EQ(std::count(actions.begin(), actions.end(), "SetNextAVTransportURI"),
            GetParam() == PlayingRenderer::Next::kNotListed ? 0 : 1);
  ASSERT_TRUE(eventually([&] {
    auto v = watcher.View("127.0.0.1_Sala");
    return v && v->playing == library.items[1] && v->next == library.items[2] && v->state == "PLAYING";
  }));
}

INSTANTIATE_TEST_SUITE_P(Renderers, CastWatcherFallbackTest,
                         ::testing::Values(PlayingRenderer::Next::kNotListed, PlayingRenderer::Next::kListedButRefused),
                         [](const auto& param_info) {
                           return param_info.param == PlayingRenderer::Next::kNotListed ? std::string("NotListed")
                                                                                        : std::string("Refused");
                         });

TEST(CastWatcherTest, WithoutAutoplayTheEndIsTheEndAndTheWatchGoes) {
  Library library;
  PlayingRenderer renderer(PlayingRenderer::Next::kNotListed, 8);
  CastWatcher watcher(library.view(), fast());
  cast(watcher, renderer, library.items[0], /*autoplay=*/false);
  ASSERT_TRUE(watcher.View("127.0.0.1_Sala").has_value());
  // The next episode is still reported with autoplay off; it just is not started.
  EXPECT_EQ(watcher.View("127.0.0.1_Sala")->next, library.items[1]);
  // Stopped with nothing of ours loaded: no longer watched.
  ASSERT_TRUE(eventually([&] { return !watcher.View("127.0.0.1_Sala").has_value(); }, 15s));
  auto actions = renderer.actions();
  EXPECT_EQ(std::count(actions.begin(), actions.end(), "SetAVTransportURI"), 1);
  EXPECT_EQ(std::count(actions.begin(), actions.end(), "SetNextAVTransportURI"), 0);
}

TEST(CastWatcherTest, AutoplayOffClearsTheQueuedItemOnTheRenderer) {
  Library library;
  // 100 renderer seconds last 10 s, which leaves room to switch autoplay off and on within one
  // episode.
  PlayingRenderer renderer(PlayingRenderer::Next::kListedAndTaken, 100);
  CastWatcher watcher(library.view(), fast());
  cast(watcher, renderer, library.items[0]);
  ASSERT_TRUE(eventually([&] {
    auto v = watcher.View("127.0.0.1_Sala");
    return v && v->nextQueued;
  }));
  // The log is read right after this returns, without waiting, so the clearing request must have
  // been sent by then.
  ASSERT_TRUE(watcher.SetAutoplay(*renderer.device(), false).ok());
  std::string lastQueued;
  for (const auto& r : renderer.requests()) {
    if (actionOf(r) == "SetNextAVTransportURI") lastQueued = r.body;
  }
  EXPECT_EQ(lastQueued, buildEnvelope(kAVTransportService, "SetNextAVTransportURI",
                                      {{"InstanceID", "0"}, {"NextURI", ""}, {"NextURIMetaData", ""}}));
  auto view = watcher.View("127.0.0.1_Sala");
  ASSERT_TRUE(view.has_value());
  EXPECT_FALSE(view->autoplay);
  EXPECT_FALSE(view->nextQueued);

  // On again: queued again.
  ASSERT_TRUE(watcher.SetAutoplay(*renderer.device(), true).ok());
  ASSERT_TRUE(eventually([&] {
    auto v = watcher.View("127.0.0.1_Sala");
    return v && v->nextQueued;
  }));
}

TEST(CastWatcherTest, ARendererThatStopsAnsweringIsGivenUpAndNeverHoldsTheWatcher) {
  Library library;
  PlayingRenderer renderer(PlayingRenderer::Next::kListedAndTaken, 100);
  auto timing = fast();
  timing.soapTimeout = 30s;  // only the stop ends a request to the silent renderer
  // Held by pointer so the test can destroy the watcher at a chosen moment and time it.
  auto watcher = std::make_unique<CastWatcher>(library.view(), timing);
  cast(*watcher, renderer, library.items[0]);
  ASSERT_TRUE(eventually([&] { return watcher->View("127.0.0.1_Sala").has_value(); }));
  renderer.silence();
  std::this_thread::sleep_for(300ms);  // a poll is now waiting on the renderer
  // Readers are never held by the request under way.
  const auto before = Clock::now();
  EXPECT_TRUE(watcher->View("127.0.0.1_Sala").has_value());
  EXPECT_LT(Clock::now() - before, 100ms);
  // A stop ends the request under way.
  const auto stopping = Clock::now();
  // The 5 s bound lies far below the 30 s request timeout, so a destructor that waited for the
  // timeout would fail here.
  watcher.reset();
  EXPECT_LT(Clock::now() - stopping, 5s);
}

TEST(CastWatcherTest, AnUnreachableRendererIsNoLongerWatchedAfterTheGiveUpTime) {
  Library library;
  auto device = std::make_shared<models::Device>();
  device->ID = "127.0.0.1_Longe";
  device->AVTransportURL = "http://127.0.0.1:1/control";
  CastWatcher watcher(library.view(), fast());
  // Watched directly, because a cast to this address would fail. The entry must exist at once,
  // before the renderer has ever answered.
  watcher.Watch(device, library.items[0], true);
  EXPECT_TRUE(watcher.View(device->ID).has_value());
  ASSERT_TRUE(eventually([&] { return !watcher.View(device->ID).has_value(); }, 10s));
}

}  // namespace
}  // namespace tovira::upnp
