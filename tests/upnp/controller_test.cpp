/*
 * Checks what Controller sends and how it reads the answers, by running it against a local HTTP
 * server whose replies each test scripts. FakeRenderer gives the script each request with its
 * arrival index and notes the time, so tests can compare exact envelopes, the order of actions and
 * the least gap between them. Single actions come first, then the retry and error rules, then
 * whole casts: set the URI, wait, play, and after a 701 ask for the transport state before
 * deciding. Error messages are compared as full text, so a change of wording in Controller shows
 * up here.
 */
#include "upnp/controller.h"

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/fake_http_server.h"
#include "upnp/soap.h"

namespace tovira::upnp {
namespace {

using namespace std::chrono_literals;
using testing::FakeHttpServer;
using testing::FakeRequest;
using testing::FakeResponse;
using ::testing::HasSubstr;
using Clock = std::chrono::steady_clock;

// A UPnP error as libupnp sends it.
std::string faultBody(int code, const std::string& description) {
  // The tests compare this text whole, line breaks included, with the message Controller returns.
  // The description goes in unescaped, so pass plain text.
  return "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
         "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">\n<s:Body>\n<s:Fault>\n"
         "<faultcode>s:Client</faultcode>\n<faultstring>UPnPError</faultstring>\n<detail>\n"
         "<UPnPError xmlns=\"urn:schemas-upnp-org:control-1-0\">\n<errorCode>" +
         std::to_string(code) + "</errorCode>\n<errorDescription>" + description +
         "</errorDescription>\n</UPnPError>\n</detail>\n</s:Fault>\n</s:Body>\n</s:Envelope>\n";
}

// SOAP over HTTP sends a fault with status 500; the UPnP code that tells one refusal from another
// is only in the body.
FakeResponse fault(int code, const std::string& description) {
  FakeResponse r = FakeResponse::text(faultBody(code, description), 500);
  r.headers = {{"Content-Type", "text/xml; charset=\"utf-8\""}};
  return r;
}

// The empty default stands for a renderer that accepts an action and says nothing about it.
FakeResponse ok(std::string body = "") { return FakeResponse::text(std::move(body), 200); }

// The action name of a request, from its SOAPAction header.
std::string actionOf(const FakeRequest& request) {
  // For "urn:schemas-upnp-org:service:AVTransport:1#Play", sent in quotes, this gives Play: the 2
  // taken off the length covers the hash and the closing quote. Without a hash the name is empty.
  std::string header = request.header("SOAPAction");
  auto hash = header.find('#');
  return hash == std::string::npos ? "" : header.substr(hash + 1, header.size() - hash - 2);
}

// A renderer whose answers the test scripts, and that notes when each
// request arrived.
class FakeRenderer {
 public:
  using Script = std::function<FakeResponse(const FakeRequest&, int index)>;

  // Without a script every request gets an empty 200, which is enough for tests that only look at
  // what was sent.
  explicit FakeRenderer(Script script = [](const FakeRequest&, int) { return ok(); })
      : script_(std::move(script)), server_([this](const FakeRequest& r) { return answer(r); }) {}

  // The two services have different paths, so a test can see from the path alone which one was
  // addressed. The result is a plain copy that may outlive the renderer, as the
  // unreachable-renderer test needs.
  models::Device device() const {
    models::Device d;
    d.ID = "127.0.0.1_Sala";
    d.FriendlyName = "Sala";
    d.AVTransportURL = server_.baseURL() + "/upnp/control/rendertransport1";
    d.ControlURL = d.AVTransportURL;
    d.RenderingControlURL = server_.baseURL() + "/upnp/control/rendercontrol1";
    d.IP = "127.0.0.1";
    return d;
  }
  std::vector<FakeRequest> requests() const { return server_.requests(); }
  // Entry i belongs to request i as long as requests come one at a time, as they do from a single
  // Controller call.
  std::vector<Clock::time_point> arrivals() const {
    std::lock_guard lock(mu_);
    return arrivals_;
  }
  std::vector<std::string> actions() const {
    std::vector<std::string> out;
    for (const auto& r : requests()) out.push_back(actionOf(r));
    return out;
  }

 private:
  FakeResponse answer(const FakeRequest& request) {
    int index;
    {
      // Index and time are taken under one lock, so indexes are unique and follow the order of
      // arrival.
      std::lock_guard lock(mu_);
      index = static_cast<int>(arrivals_.size());
      arrivals_.push_back(Clock::now());
    }
    // Called after the lock is released, so a slow script does not hold up arrivals(). It runs in
    // the server's handler, not in the test body, so state it shares with the test needs care.
    return script_(request, index);
  }

  Script script_;
  // Mutable because arrivals() is const and still has to lock.
  mutable std::mutex mu_;
  std::vector<Clock::time_point> arrivals_;
  // Last member, so the script and the arrival list exist before the first request and are
  // destroyed after the server.
  FakeHttpServer server_;
};

TEST(ControllerTest, SendsOneEnvelopeWithExactlyTheseHeaders) {
  FakeRenderer renderer;
  Controller controller;
  ASSERT_TRUE(controller.Play(renderer.device()).ok());

  auto requests = renderer.requests();
  // An ASSERT, since the next line indexes the list.
  ASSERT_EQ(requests.size(), 1u);
  const FakeRequest& r = requests[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.path, "/upnp/control/rendertransport1");
  EXPECT_EQ(r.header("Content-Type"), "text/xml; charset=\"utf-8\"");
  EXPECT_EQ(r.header("SOAPAction"), "\"urn:schemas-upnp-org:service:AVTransport:1#Play\"");
  EXPECT_EQ(r.header("Connection"), "close");
  EXPECT_EQ(r.header("Content-Length"), std::to_string(r.body.size()));
  // Neither header may carry a value: Expect would have the client wait for an interim answer
  // before sending the body, and Transfer-Encoding would rule out the plain Content-Length checked
  // above.
  EXPECT_EQ(r.header("Expect"), "");
  EXPECT_EQ(r.header("Transfer-Encoding"), "");
  EXPECT_EQ(r.body, buildEnvelope(kAVTransportService, "Play", {{"InstanceID", "0"}, {"Speed", "1"}}));
}

// One row of the table below: the call to make and the request it must produce.
struct ActionCase {
  const char* name;
  // Reduces the outcome to a bool, because the actions do not share one return type:
  // GetPositionInfo returns a value, the others a Status.
  std::function<bool(const Controller&, const models::Device&)> call;
  std::string_view service;
  const char* action;
  const char* path;
  // Values as they stand in the envelope, already escaped: the speed "<2>" is expected as
  // "&lt;2&gt;".
  std::vector<SOAPArgument> arguments;
};

class ControllerActionTest : public ::testing::TestWithParam<ActionCase> {};

TEST_P(ControllerActionTest, SendsItsActionWithItsArguments) {
  const ActionCase& c = GetParam();
  FakeRenderer renderer;
  Controller controller;
  ASSERT_TRUE(c.call(controller, renderer.device()));
  auto requests = renderer.requests();
  // Exactly one request also shows that a speed accepted at the first try is not followed by other
  // spellings.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("SOAPAction"), soapActionHeader(c.service, c.action));
  EXPECT_EQ(requests[0].path, c.path);
  EXPECT_EQ(requests[0].body, buildEnvelope(c.service, c.action, c.arguments));
}

// Besides plain forwarding, the rows fix three conversions. Seek turns "90" into 00:01:30, volumes
// are held to 0 to 100 (-5 is sent as 0, 150 as 100), and a speed is escaped before it enters the
// envelope. The name of each row becomes part of the test's name, so it must be unique and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Actions, ControllerActionTest,
    ::testing::Values(
        ActionCase{"Pause",
                   [](const Controller& c, const models::Device& d) { return c.Pause(d).ok(); },
                   kAVTransportService,
                   "Pause",
                   "/upnp/control/rendertransport1",
                   {{"InstanceID", "0"}}},
        ActionCase{"Stop",
                   [](const Controller& c, const models::Device& d) { return c.Stop(d).ok(); },
                   kAVTransportService,
                   "Stop",
                   "/upnp/control/rendertransport1",
                   {{"InstanceID", "0"}}},
        ActionCase{"Seek",
                   [](const Controller& c, const models::Device& d) { return c.Seek(d, "90").ok(); },
                   kAVTransportService,
                   "Seek",
                   "/upnp/control/rendertransport1",
                   {{"InstanceID", "0"}, {"Unit", "REL_TIME"}, {"Target", "00:01:30"}}},
        ActionCase{"Position",
                   [](const Controller& c, const models::Device& d) { return c.GetPositionInfo(d).ok(); },
                   kAVTransportService,
                   "GetPositionInfo",
                   "/upnp/control/rendertransport1",
                   {{"InstanceID", "0"}}},
        ActionCase{"Volume",
                   [](const Controller& c, const models::Device& d) { return c.SetVolume(d, 42).ok(); },
                   kRenderingControlService,
                   "SetVolume",
                   "/upnp/control/rendercontrol1",
                   {{"InstanceID", "0"}, {"Channel", "Master"}, {"DesiredVolume", "42"}}},
        ActionCase{"VolumeBelowZero",
                   [](const Controller& c, const models::Device& d) { return c.SetVolume(d, -5).ok(); },
                   kRenderingControlService,
                   "SetVolume",
                   "/upnp/control/rendercontrol1",
                   {{"InstanceID", "0"}, {"Channel", "Master"}, {"DesiredVolume", "0"}}},
        ActionCase{"VolumeAbove100",
                   [](const Controller& c, const models::Device& d) { return c.SetVolume(d, 150).ok(); },
                   kRenderingControlService,
                   "SetVolume",
                   "/upnp/control/rendercontrol1",
                   {{"InstanceID", "0"}, {"Channel", "Master"}, {"DesiredVolume", "100"}}},
        ActionCase{"Speed",
                   [](const Controller& c, const models::Device& d) { return c.SetPlaybackSpeed(d, "0.5").ok(); },
                   kAVTransportService,
                   "SetPlaySpeed",
                   "/upnp/control/rendertransport1",
                   {{"InstanceID", "0"}, {"NewPlaySpeed", "0.5"}}},
        ActionCase{"SpeedEscaped",
                   [](const Controller& c, const models::Device& d) { return c.SetPlaybackSpeed(d, "<2>").ok(); },
                   kAVTransportService,
                   "SetPlaySpeed",
                   "/upnp/control/rendertransport1",
                   {{"InstanceID", "0"}, {"NewPlaySpeed", "&lt;2&gt;"}}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(ControllerTest, ASeekRefusedWith701IsSentAgain350msLater) {
  // Only the request with index 0 is refused, so the second attempt succeeds.
  FakeRenderer renderer(
      [](const FakeRequest&, int index) { return index == 0 ? fault(701, "Transition not available") : ok(); });
  Controller controller;
  ASSERT_TRUE(controller.Seek(renderer.device(), "1:30").ok());
  auto arrivals = renderer.arrivals();
  ASSERT_EQ(arrivals.size(), 2u);
  // Only a lower bound is checked; a loaded machine can stretch the gap but not shorten it.
  EXPECT_GE(arrivals[1] - arrivals[0], 350ms);
  auto requests = renderer.requests();
  // The retry repeats the same target, with "1:30" read as minutes and seconds.
  EXPECT_EQ(requests[0].body, requests[1].body);
  EXPECT_THAT(requests[1].body, HasSubstr("<Target>00:01:30</Target>"));
}

TEST(ControllerTest, ASecond701IsTheSeeksError) {
  FakeRenderer renderer([](const FakeRequest&, int) { return fault(701, "Transition not available"); });
  Controller controller;
  Status result = controller.Seek(renderer.device(), "10");
  ASSERT_FALSE(result.ok());
  // The caller gets the renderer's own fault, not a message about the retry.
  EXPECT_EQ(result.error().message, "erro SOAP da TV (HTTP 500): " + faultBody(701, "Transition not available"));
  // One retry and no more, even though this renderer would go on answering 701 for ever.
  EXPECT_EQ(renderer.requests().size(), 2u);
}

// The HTTP status is 500 here too, so the retry must depend on the UPnP code in the body: 710
// gives up after one request.
TEST(ControllerTest, OtherSeekErrorsAreNotRetried) {
  FakeRenderer renderer([](const FakeRequest&, int) { return fault(710, "Seek mode not supported"); });
  Controller controller;
  EXPECT_FALSE(controller.Seek(renderer.device(), "10").ok());
  EXPECT_EQ(renderer.requests().size(), 1u);
}

// Covers both kinds of result: a Status from Play and a value or error from GetPositionInfo must
// carry the same text.
TEST(ControllerTest, AnErrorStatusCarriesTheWholeBody) {
  FakeRenderer renderer([](const FakeRequest&, int) { return fault(501, "Action Failed"); });
  Controller controller;
  const std::string expected = "erro SOAP da TV (HTTP 500): " + faultBody(501, "Action Failed");

  Status played = controller.Play(renderer.device());
  ASSERT_FALSE(played.ok());
  EXPECT_EQ(played.error().message, expected);

  auto position = controller.GetPositionInfo(renderer.device());
  ASSERT_FALSE(position.ok());
  EXPECT_EQ(position.error().message, expected);
}

TEST(ControllerTest, StatusesFrom400AreErrorsAndBelowAreNot) {
  // Transport calls get 400 and rendering calls 399, so one script shows both sides of the limit.
  // The body is "nope" both times, so only the status can make the difference.
  FakeRenderer renderer([](const FakeRequest& r, int) {
    return FakeResponse::text("nope", r.path == "/upnp/control/rendertransport1" ? 400 : 399);
  });
  Controller controller;
  Status stopped = controller.Stop(renderer.device());
  ASSERT_FALSE(stopped.ok());
  EXPECT_EQ(stopped.error().message, "erro SOAP da TV (HTTP 400): nope");
  EXPECT_TRUE(controller.SetVolume(renderer.device(), 10).ok());
}

TEST(ControllerTest, AnEmptyOKAnswerIsSuccessForEveryAction) {
  FakeRenderer renderer([](const FakeRequest&, int) { return ok(""); });
  Controller controller;
  models::Device d = renderer.device();
  EXPECT_TRUE(controller.Play(d).ok());
  EXPECT_TRUE(controller.Pause(d).ok());
  EXPECT_TRUE(controller.Stop(d).ok());
  EXPECT_TRUE(controller.Seek(d, "5").ok());
  EXPECT_TRUE(controller.SetVolume(d, 5).ok());
  EXPECT_TRUE(controller.SetPlaybackSpeed(d, "2").ok());
  auto position = controller.GetPositionInfo(d);
  ASSERT_TRUE(position.ok());
  // Missing times read as zero rather than as an error.
  EXPECT_EQ(position->currentTime, "0:00:00");
  EXPECT_EQ(position->duration, "0:00:00");
  // Seven calls, seven requests: an empty answer sets off no retry and no further speed candidate.
  EXPECT_EQ(renderer.requests().size(), 7u);
}

TEST(ControllerTest, PositionTextsArePassedOnAsTheRendererWroteThem) {
  FakeRenderer renderer([](const FakeRequest&, int) {
    return ok(
        "<s:Envelope><s:Body><u:GetPositionInfoResponse xmlns:u=\"urn:schemas-upnp-org:service:AVTransport:1\">"
        "<Track>1</Track><TrackDuration>0:01:00</TrackDuration><RelTime>00:00:20</RelTime>"
        "<AbsTime>NOT_IMPLEMENTED</AbsTime></u:GetPositionInfoResponse></s:Body></s:Envelope>");
  });
  Controller controller;
  auto position = controller.GetPositionInfo(renderer.device());
  ASSERT_TRUE(position.ok());
  // The two-digit hour stays as sent and is not brought into the form of the duration beside it.
  EXPECT_EQ(position->currentTime, "00:00:20");
  EXPECT_EQ(position->duration, "0:01:00");
}

// Elements are matched by their bare name, so u:RelTime is not RelTime. The call still succeeds,
// with the zero defaults, and 0:00:07 never reaches the caller.
TEST(ControllerTest, NamespacedPositionElementsCountAsMissing) {
  FakeRenderer renderer([](const FakeRequest&, int) {
    return ok(
        "<u:GetPositionInfoResponse><u:TrackDuration>0:01:00</u:TrackDuration>"
        "<u:RelTime>0:00:07</u:RelTime></u:GetPositionInfoResponse>");
  });
  Controller controller;
  auto position = controller.GetPositionInfo(renderer.device());
  ASSERT_TRUE(position.ok());
  EXPECT_EQ(position->currentTime, "0:00:00");
  EXPECT_EQ(position->duration, "0:00:00");
}

TEST(ControllerTest, ARendererThatNeverAnswersIsGivenUpAtTheLimit) {
  FakeRenderer renderer([](const FakeRequest&, int) {
    FakeResponse r;
    r.hang = true;
    return r;
  });
  Controller controller(400ms);
  const auto start = Clock::now();
  Status played = controller.Play(renderer.device());
  const auto elapsed = Clock::now() - start;
  ASSERT_FALSE(played.ok());
  EXPECT_FALSE(played.error().message.empty());
  EXPECT_GE(elapsed, 400ms);
  // The upper bound lies below the 6 s default, so a Controller that ignored its argument would
  // fail here.
  EXPECT_LT(elapsed, 3s);
}

TEST(ControllerTest, TheDefaultLimitIsSixSeconds) { EXPECT_EQ(Controller::kDefaultTimeout, 6000ms); }

TEST(ControllerTest, AnUnreachableRendererGivesTheClientsError) {
  models::Device gone;
  {
    // The inner scope destroys the renderer and its server, so the copied URLs point at a port
    // where nothing listens any more.
    FakeRenderer renderer;
    gone = renderer.device();
  }
  Controller controller;
  Status played = controller.Play(gone);
  ASSERT_FALSE(played.ok());
  // Only one word is checked, because the rest of the message is up to the HTTP client.
  EXPECT_THAT(played.error().message, HasSubstr("connect"));
}

TEST(ControllerTest, VolumeWithoutRenderingControlSendsNothing) {
  FakeRenderer renderer;
  models::Device d = renderer.device();
  // An empty URL marks a device without the service. The call must fail before the network is
  // touched, hence the empty request list below.
  d.RenderingControlURL.clear();
  Controller controller;
  Status result = controller.SetVolume(d, 50);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message, "controle de volume não suportado por este dispositivo");
  EXPECT_TRUE(renderer.requests().empty());
}

// 14 is the length of the opening tag, so start falls on the first character of the value. Use it
// only on requests that carry the element.
std::string speedOf(const FakeRequest& r) {
  auto start = r.body.find("<NewPlaySpeed>") + 14;
  return r.body.substr(start, r.body.find("</NewPlaySpeed>") - start);
}

TEST(ControllerTest, SpeedTriesTheCandidatesUntilOneIsTaken) {
  // Refuses every spelling but the fraction, so "1.5" fails first and "3/2" ends the search;
  // nothing may follow it.
  FakeRenderer renderer(
      [](const FakeRequest& r, int) { return speedOf(r) == "3/2" ? ok() : fault(402, "Invalid Args"); });
  Controller controller;
  ASSERT_TRUE(controller.SetPlaybackSpeed(renderer.device(), "1.5").ok());
  std::vector<std::string> sent;
  for (const auto& r : renderer.requests()) sent.push_back(speedOf(r));
  EXPECT_EQ(sent, (std::vector<std::string>{"1.5", "3/2"}));
}

TEST(ControllerTest, ASpeedRefusedEverywhereIsStillSuccess) {
  FakeRenderer renderer([](const FakeRequest&, int) { return fault(501, "Action Failed"); });
  Controller controller;
  // A blank speed counts as normal speed, so the candidates are the four spellings of 1. All are
  // refused and the call still reports success, so callers cannot tell from the result that the
  // speed changed.
  ASSERT_TRUE(controller.SetPlaybackSpeed(renderer.device(), " ").ok());
  std::vector<std::string> sent;
  for (const auto& r : renderer.requests()) sent.push_back(speedOf(r));
  EXPECT_EQ(sent, (std::vector<std::string>{"1", "1/1", "1.0", "NORMAL"}));
}

// The ID is the same for every item; tests that care about identity use the URL.
models::MediaItem item(std::string title, std::string mime, std::string url) {
  models::MediaItem m;
  m.ID = "0123456789abcdef";
  m.Title = std::move(title);
  m.MimeType = std::move(mime);
  m.StreamURL = std::move(url);
  return m;
}

TEST(ControllerTest, ACastSetsTheURIThenPlays300msLater) {
  FakeRenderer renderer;
  Controller controller;
  // The title holds characters that XML reserves, to show that they are escaped on the way into
  // the metadata.
  const auto media = item("Tom & Jerry's <Best>", "video/mp4", "http://10.0.0.1:8080/stream/0123456789abcdef");
  ASSERT_TRUE(controller.CastToDevice(renderer.device(), media).ok());

  EXPECT_EQ(renderer.actions(), (std::vector<std::string>{"SetAVTransportURI", "Play"}));
  auto arrivals = renderer.arrivals();
  ASSERT_EQ(arrivals.size(), 2u);
  // The wait between the two requests is part of the cast and is measured where they arrive.
  EXPECT_GE(arrivals[1] - arrivals[0], 300ms);
  // The raw title is passed to didlLiteMetadata here, as escaping is that function's work and not
  // the caller's.
  EXPECT_EQ(renderer.requests()[0].body,
            buildEnvelope(kAVTransportService, "SetAVTransportURI",
                          {{"InstanceID", "0"},
                           {"CurrentURI", "http://10.0.0.1:8080/stream/0123456789abcdef"},
                           {"CurrentURIMetaData", didlLiteMetadata(media.Title, media.MimeType, media.StreamURL)}}));
}

// A file name may hold any byte but "/" and NUL; none of those XML cannot
// carry reaches the renderer, in the envelope or in the metadata inside it.
TEST(ControllerTest, ACastSendsNoCharacterXMLForbids) {
  FakeRenderer renderer;
  Controller controller;
  std::string title = "Filme";
  // Adds each control character from 1 to 31, then the UTF-8 forms of U+FFFE and U+FFFF, which XML
  // forbids as well.
  for (int c = 1; c < 0x20; ++c) title += static_cast<char>(c);
  title += "\xEF\xBF\xBE\xEF\xBF\xBF fim";
  // The URL literal is split after \x01 because a hex escape takes in as many hex digits as
  // follow, and "ab" would be read as part of it.
  ASSERT_TRUE(controller
                  .CastToDevice(renderer.device(), item(title, "video/mp4",
                                                        "http://10.0.0.1:8080/stream/\x01"
                                                        "ab"))
                  .ok());
  ASSERT_EQ(renderer.requests().size(), 2u);
  const std::string body = renderer.requests()[0].body;
  for (char c : body) {
    // Plain char may be signed, and then the bytes of UTF-8 letters would be negative and fail the
    // comparison with 0x20.
    const auto byte = static_cast<unsigned char>(c);
    EXPECT_TRUE(byte >= 0x20 || byte == '\t' || byte == '\n' || byte == '\r') << "byte " << int(byte) << " in " << body;
  }
  EXPECT_EQ(body.find("\xEF\xBF\xBE"), std::string::npos);
  EXPECT_EQ(body.find("\xEF\xBF\xBF"), std::string::npos);
  // Of the 31 control characters only tab, line feed and carriage return remain, in their numeric
  // order. The tags are escaped because the metadata is itself XML carried as text inside the
  // envelope.
  EXPECT_THAT(body, HasSubstr("&lt;dc:title&gt;Filme\t\n\r fim&lt;/dc:title&gt;"));
  // The forbidden byte is dropped, not replaced, so the two parts of the URL close up.
  EXPECT_THAT(body, HasSubstr("<CurrentURI>http://10.0.0.1:8080/stream/ab</CurrentURI>"));
}

// A renderer that was playing takes a new URI at once and refuses the Play
// that follows with 701 while it switches; what its transport says then
// decides the cast.
struct TransitionCase {
  const char* name;
  const char* state;  // GetTransportInfo's answer after the refusal
  bool secondPlayOK;  // the answer to a second Play, when one is sent
  // The full sequence expected, the state query included.
  std::vector<std::string> actions;
  bool castOK;
};

class CastAfterTransitionTest : public ::testing::TestWithParam<TransitionCase> {};

TEST_P(CastAfterTransitionTest, ARefusedPlayCountsByTheTransportState) {
  // The script refuses the first Play in every case; the cases differ in the state it reports and
  // in the answer to a second Play.
  const TransitionCase& c = GetParam();
  int plays = 0;
  // Guards plays, which is changed in the server's handler.
  std::mutex mu;
  FakeRenderer renderer([&](const FakeRequest& r, int) {
    const std::string action = actionOf(r);
    if (action == "GetTransportInfo") {
      return ok(std::string("<s:Envelope><s:Body><u:GetTransportInfoResponse><CurrentTransportState>") + c.state +
                "</CurrentTransportState></u:GetTransportInfoResponse></s:Body></s:Envelope>");
    }
    if (action == "Play") {
      std::lock_guard lock(mu);
      // The counter goes up on every Play. The first finds 0 and is refused; later ones are
      // refused only when secondPlayOK is false.
      if (plays++ == 0 || !c.secondPlayOK) return fault(701, "Transition not available");
    }
    return ok();
  });
  Controller controller;
  Status cast = controller.CastToDevice(renderer.device(), item("T", "video/mp4", "http://h/stream/1"));
  // error() is read only after a failure, as a successful Status has none to show.
  EXPECT_EQ(cast.ok(), c.castOK) << (cast.ok() ? "" : cast.error().message);
  EXPECT_EQ(renderer.actions(), c.actions);
  // Four actions mean a second Play was sent. It must arrive at least 350 ms after the state
  // query, entry 2, and not merely after the first Play.
  if (c.actions.size() == 4) {
    auto arrivals = renderer.arrivals();
    EXPECT_GE(arrivals[3] - arrivals[2], 350ms);
  }
  if (!c.castOK) {
    // The error names the step that failed and carries the last fault in full.
    EXPECT_EQ(cast.error().message, "falha ao iniciar reprodução na TV: erro SOAP da TV (HTTP 500): " +
                                        faultBody(701, "Transition not available"));
  }
}

// PLAYING and TRANSITIONING mean the new item is on its way, so the refusal is passed over and no
// second Play follows. STOPPED and PAUSED_PLAYBACK need one more Play, and its answer decides the
// cast.
INSTANTIATE_TEST_SUITE_P(
    States, CastAfterTransitionTest,
    ::testing::Values(
        TransitionCase{"Playing", "PLAYING", false, {"SetAVTransportURI", "Play", "GetTransportInfo"}, true},
        TransitionCase{
            "Transitioning", "TRANSITIONING", false, {"SetAVTransportURI", "Play", "GetTransportInfo"}, true},
        TransitionCase{
            "StoppedThenPlayed", "STOPPED", true, {"SetAVTransportURI", "Play", "GetTransportInfo", "Play"}, true},
        TransitionCase{"StoppedAndRefusedAgain",
                       "STOPPED",
                       false,
                       {"SetAVTransportURI", "Play", "GetTransportInfo", "Play"},
                       false},
        TransitionCase{"PausedThenPlayed",
                       "PAUSED_PLAYBACK",
                       true,
                       {"SetAVTransportURI", "Play", "GetTransportInfo", "Play"},
                       true}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(ControllerTest, APlayRefusedForAnotherReasonIsTheCastsError) {
  FakeRenderer renderer(
      [](const FakeRequest& r, int) { return actionOf(r) == "Play" ? fault(501, "Playing failed") : ok(); });
  Controller controller;
  Status cast = controller.CastToDevice(renderer.device(), item("T", "video/mp4", "http://h/stream/1"));
  ASSERT_FALSE(cast.ok());
  // No GetTransportInfo is sent: the state is asked for only after a 701.
  EXPECT_EQ(renderer.actions(), (std::vector<std::string>{"SetAVTransportURI", "Play"}));
}

TEST(ControllerTest, ANextItemIsQueuedWithItsOwnDescriptionAndClearedWithNothing) {
  FakeRenderer renderer;
  Controller controller;
  const auto next = item("Episódio 2 & fim", "video/mp4", "http://10.0.0.1:8080/stream/0123456789abcdef");
  // Passed by pointer so that nullptr can mean no next item.
  ASSERT_TRUE(controller.SetNextItem(renderer.device(), &next).ok());
  ASSERT_TRUE(controller.SetNextItem(renderer.device(), nullptr).ok());
  auto requests = renderer.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].body,
            buildEnvelope(kAVTransportService, "SetNextAVTransportURI",
                          {{"InstanceID", "0"},
                           {"NextURI", "http://10.0.0.1:8080/stream/0123456789abcdef"},
                           {"NextURIMetaData", didlLiteMetadata(next.Title, next.MimeType, next.StreamURL)}}));
  // Clearing uses the same action with both values empty; the elements themselves are still sent.
  EXPECT_EQ(requests[1].body, buildEnvelope(kAVTransportService, "SetNextAVTransportURI",
                                            {{"InstanceID", "0"}, {"NextURI", ""}, {"NextURIMetaData", ""}}));
}

TEST(ControllerTest, PositionAndTransportInfoReadTrackURIAndState) {
  FakeRenderer renderer([](const FakeRequest& r, int) {
    if (actionOf(r) == "GetTransportInfo") {
      return ok("<CurrentTransportState>PAUSED_PLAYBACK</CurrentTransportState>");
    }
    // Bare elements without an envelope are enough for the reader. The URI holds a named and a
    // numeric reference, &amp; and &#50;, and both must be decoded, so its end becomes y=2.
    return ok(
        "<RelTime>0:00:05</RelTime><TrackDuration>0:00:40</TrackDuration>"
        "<TrackURI>http://h/stream/a?x=1&amp;y=&#50;</TrackURI>");
  });
  Controller controller;
  auto position = controller.GetPositionInfo(renderer.device());
  ASSERT_TRUE(position.ok());
  EXPECT_EQ(position->trackURI, "http://h/stream/a?x=1&y=2");
  auto transport = controller.GetTransportInfo(renderer.device());
  ASSERT_TRUE(transport.ok());
  EXPECT_EQ(transport->state, "PAUSED_PLAYBACK");
}

TEST(ControllerTest, ACastWhoseURIIsRefusedNeverPlays) {
  // Every action is refused, so a Play sent in spite of the first error would show in the action
  // list.
  FakeRenderer renderer([](const FakeRequest&, int) { return fault(714, "Illegal MIME-type"); });
  Controller controller;
  Status cast = controller.CastToDevice(renderer.device(), item("T", "video/x-matroska", "http://h/stream/1"));
  ASSERT_FALSE(cast.ok());
  EXPECT_EQ(cast.error().message, "falha ao enviar URL de mídia para a TV: erro SOAP da TV (HTTP 500): " +
                                      faultBody(714, "Illegal MIME-type"));
  EXPECT_EQ(renderer.actions(), (std::vector<std::string>{"SetAVTransportURI"}));
}

TEST(ControllerTest, ACastWhosePlayIsRefusedSaysSo) {
  FakeRenderer renderer(
      [](const FakeRequest& r, int) { return actionOf(r) == "Play" ? fault(501, "Playing failed") : ok(); });
  Controller controller;
  Status cast = controller.CastToDevice(renderer.device(), item("T", "audio/mpeg", "http://h/stream/1"));
  ASSERT_FALSE(cast.ok());
  // The prefix differs from the one for a refused URI, so the message tells which of the two steps
  // failed.
  EXPECT_EQ(cast.error().message,
            "falha ao iniciar reprodução na TV: erro SOAP da TV (HTTP 500): " + faultBody(501, "Playing failed"));
}

// A renderer's answer may take 64 KiB, a fault included; a longer one is an
// error, whatever its status.
TEST(ControllerTest, AnAnswerLongerThan64KiBIsAnError) {
  const std::string position = "<RelTime>0:00:05</RelTime><TrackDuration>0:01:00</TrackDuration>";
  FakeRenderer renderer([&](const FakeRequest& r, int index) {
    // The filler alone is 64 KiB and the fault's XML comes on top, so this answer is too long as
    // well.
    if (actionOf(r) == "Stop") return FakeResponse::text(faultBody(501, std::string(65536, 'x')), 500);
    // Spaces pad the first answer to exactly 65536 bytes and the next to 65537, so the limit
    // itself is allowed and one byte more is not. The position elements come first in both, yet
    // the longer answer must not be read in part.
    return ok(position + std::string((index == 0 ? 65536 : 65537) - position.size(), ' '));
  });
  Controller controller;
  auto fits = controller.GetPositionInfo(renderer.device());
  ASSERT_TRUE(fits.ok()) << fits.error().message;
  EXPECT_EQ(fits->currentTime, "0:00:05");
  auto tooLong = controller.GetPositionInfo(renderer.device());
  ASSERT_FALSE(tooLong.ok());
  EXPECT_EQ(tooLong.error().message, "response body larger than 65536 bytes");

  Status stopped = controller.Stop(renderer.device());
  ASSERT_FALSE(stopped.ok());
  // The size error takes the place of the usual text with status and body, even though the status
  // was 500.
  EXPECT_EQ(stopped.error().message, "response body larger than 65536 bytes");
}

TEST(ControllerTest, ARedirectFromTheRendererIsNotFollowed) {
  // Declared before the renderer, whose script refers to it, so it is destroyed after it.
  FakeHttpServer elsewhere([](const FakeRequest&) { return ok(); });
  FakeRenderer renderer([&](const FakeRequest&, int) {
    // 307 keeps method and body, so a client that followed it would post the same envelope to an
    // address picked by the renderer.
    FakeResponse r = FakeResponse::text("", 307);
    r.headers = {{"Location", elsewhere.baseURL() + "/api/server/shutdown"}};
    return r;
  });
  Controller controller;
  (void)controller.Play(renderer.device());
  EXPECT_EQ(renderer.requests().size(), 1u);
  // This is what the test turns on; the result of Play is dropped on purpose, because either
  // outcome would do.
  EXPECT_EQ(elsewhere.requestCount(), 0u);
}

}  // namespace
}  // namespace tovira::upnp
