/*
 * Runs the device, cast, control and position handlers against a fake renderer on loopback and
 * checks both sides: the reply a handler writes and the SOAP requests the renderer receives.
 * DevicesTest serves the description, registers the renderer and lets a test swap the SOAP
 * answers; DevicesFollowUpTest adds a watcher and a two-item library for what plays next. Tables
 * of cases drive the refusals and the control values. The answer callback is shared with the fake
 * server's handler under a mutex, and a test sets it before calling the handler it checks.
 */
#include "api/devices.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/fake_http_server.h"
#include "support/response_recorder.h"
#include "upnp/cast_watcher.h"
#include "upnp/soap.h"

namespace tovira::api {
namespace {

using namespace std::chrono_literals;
using testing::FakeHttpServer;
using testing::FakeRequest;
using testing::FakeResponse;
using ::testing::HasSubstr;
using ::testing::StartsWith;

std::string elementOf(const std::string& body, const std::string& name) {
  const std::string open = "<" + name + ">";
  auto start = body.find(open);
  if (start == std::string::npos) return "<none>";
  start += open.size();
  return body.substr(start, body.find("</" + name + ">", start) - start);
}

std::string actionOf(const FakeRequest& r) {
  std::string header = r.header("SOAPAction");
  auto hash = header.find('#');
  // The 2 takes off the hash and the closing quote. For s#Play inside its quotes the length is 8
  // and the hash is at 2, so four characters from index 3 give Play.
  return hash == std::string::npos ? "" : header.substr(hash + 1, header.size() - hash - 2);
}

// One renderer on loopback: its description, and SOAP answers the test may
// replace. The Discovery has fetched its description, so it is registered.
class DevicesTest : public ::testing::Test {
 protected:
  DevicesTest()
      : tv_([this](const FakeRequest& r) {
          // The description depends on nothing a test can change, so it is served without the
          // lock.
          if (r.method == "GET") return description();
          std::lock_guard lock(mu_);
          // The callback runs with the lock held, so an answer must not call answerSOAP, which
          // would lock the same mutex again.
          return soap_(r);
        }) {
    // This fetch stays among the server's recorded requests, which is why soapRequests filters by
    // method.
    discovery_.fetchDeviceInfo(tv_.baseURL() + "/description.xml");
    // The ID is also the last part of the stream URL, and the ampersand in the title puts the JSON
    // escaping of the reply to the test.
    item_.ID = "0123456789abcdef";
    item_.Title = "Tom & Jerry";
    item_.MimeType = "video/mp4";
    item_.StreamURL = "http://10.0.0.1:8080/stream/0123456789abcdef";
  }

  static FakeResponse description() {
    return FakeResponse::text(R"(<?xml version="1.0"?><root xmlns="urn:schemas-upnp-org:device-1-0"><device>
<deviceType>urn:schemas-upnp-org:device:MediaRenderer:1</deviceType><friendlyName>Sala TV</friendlyName>
<serviceList><service><serviceType>urn:schemas-upnp-org:service:AVTransport:1</serviceType>
<controlURL>/av</controlURL></service><service><serviceType>urn:schemas-upnp-org:service:RenderingControl:1</serviceType>
<controlURL>/rc</controlURL></service></serviceList></device></root>)");
  }

  // Replaces the answers to later requests; requests recorded before stay, so the counts in a test
  // cover the whole test.
  void answerSOAP(std::function<FakeResponse(const FakeRequest&)> soap) {
    std::lock_guard lock(mu_);
    soap_ = std::move(soap);
  }

  std::vector<FakeRequest> soapRequests() const {
    std::vector<FakeRequest> out;
    for (auto& r : tv_.requests()) {
      if (r.method == "POST") out.push_back(r);
    }
    return out;
  }

  static http::Request post(const std::string& path, std::string body) {
    http::Request r;
    r.method = "POST";
    r.target = r.path = r.rawPath = path;
    r.body = std::move(body);
    return r;
  }

  static http::Request get(const std::string& path, const std::string& query = "") {
    http::Request r;
    r.method = "GET";
    r.path = r.rawPath = path;
    r.target = query.empty() ? path : path + "?" + query;
    r.rawQuery = query;
    r.query = http::Query(query);
    return r;
  }

  // Passes no follow-up, so the handler works without a watcher. The method is set after post has
  // filled in the rest, which lets a test send a good body with a refused method.
  http::ResponseRecorder cast(const std::string& body, const std::string& method = "POST") {
    http::ResponseRecorder w;
    http::Request r = post("/api/cast", body);
    r.method = method;
    handleCast(discovery_, controller_, lookup(), w, r);
    return w;
  }

  http::ResponseRecorder control(const std::string& body, const std::string& method = "POST") {
    http::ResponseRecorder w;
    http::Request r = post("/api/control", body);
    r.method = method;
    handleControl(discovery_, controller_, w, r);
    return w;
  }

  // The item is copied at each call, so a lookup sees item_ as it is at that moment. An unknown ID
  // gives null, which the cast handler must turn into a 404.
  MediaLookup lookup() const {
    return [this](const std::string& id) -> std::shared_ptr<const models::MediaItem> {
      if (id != item_.ID) return nullptr;
      return std::make_shared<const models::MediaItem>(item_);
    };
  }

  // The message is passed without its closing line feed, which is added here.
  static void expectError(const http::ResponseRecorder& w, int status, const std::string& message) {
    EXPECT_EQ(w.status(), status);
    EXPECT_EQ(w.body(), message + "\n");
    EXPECT_EQ(w.sentHeaders().get("Content-Type"), "text/plain; charset=utf-8");
  }

  // The body is compared byte for byte, so the order of the keys and the form of the escapes are
  // part of what is checked.
  static void expectJSON(const http::ResponseRecorder& w, const std::string& json) {
    EXPECT_EQ(w.status(), 200);
    EXPECT_EQ(w.sentHeaders().get("Content-Type"), "application/json");
    EXPECT_EQ(w.body(), json + "\n");
  }

  const std::string kDeviceID = "127.0.0.1_SalaTV";

  // The mutex and the callback are declared before the server because members are destroyed in
  // reverse order: the server goes first, while what its handler uses still exists.
  std::mutex mu_;
  // Until a test sets its own answers, each SOAP request gets an empty text, which is enough for a
  // cast or a control to succeed.
  std::function<FakeResponse(const FakeRequest&)> soap_ = [](const FakeRequest&) { return FakeResponse::text(""); };
  FakeHttpServer tv_;
  upnp::Discovery discovery_;
  upnp::Controller controller_;
  models::MediaItem item_;
};

TEST_F(DevicesTest, TheListIsEmptyBeforeAnyRendererAnswered) {
  upnp::Discovery empty;
  http::ResponseRecorder w;
  http::Request r = get("/api/devices");
  handleDevicesList(empty, w, r);
  expectJSON(w, R"({"count":0,"devices":[],"success":true})");
}

TEST_F(DevicesTest, TheListHoldsTheRegisteredRenderers) {
  http::ResponseRecorder w;
  http::Request r = get("/api/devices");
  // The list must be answered whatever the method is.
  r.method = "DELETE";
  handleDevicesList(discovery_, w, r);
  const std::string base = tv_.baseURL();
  expectJSON(w, R"({"count":1,"devices":[{"id":"127.0.0.1_SalaTV","friendly_name":"Sala TV","location":")" + base +
                    R"(/description.xml","control_url":")" + base + R"(/av","av_transport_url":")" + base +
                    R"(/av","rendering_control_url":")" + base +
                    R"(/rc","ip":"127.0.0.1","device_type":"Smart TV / DLNA"}],"success":true})");
}

TEST_F(DevicesTest, AScanThatCannotStartIsA500AndTheRegistryIsEmptied) {
  upnp::Discovery::Options options;
  // This is no numeric address, so the scan has nowhere to send its requests.
  options.ssdpHost = "not-an-address";
  upnp::Discovery broken(options);
  // Registers a renderer first; without it the empty registry at the end would prove nothing.
  broken.fetchDeviceInfo(tv_.baseURL() + "/description.xml");
  ASSERT_EQ(broken.GetAll().size(), 1u);

  http::ResponseRecorder w;
  http::Request r = get("/api/devices/scan");
  handleDevicesScan(broken, w, r);
  EXPECT_EQ(w.status(), 500);
  EXPECT_THAT(w.body(), StartsWith("Erro ao buscar Smart TVs: "));
  EXPECT_THAT(w.body(), HasSubstr("not-an-address"));
  EXPECT_TRUE(broken.GetAll().empty());
}

TEST_F(DevicesTest, ACastSendsTheStreamURLAndAnswersWithTheKeysInOrder) {
  auto w = cast(R"({"media_id":"0123456789abcdef","device_id":"127.0.0.1_SalaTV"})");
  expectJSON(w, R"({"device_id":"127.0.0.1_SalaTV","media_id":"0123456789abcdef",)"
                R"("message":"Transmitindo 'Tom \u0026 Jerry' para Sala TV","success":true})");
  auto requests = soapRequests();
  // Two requests in a fixed order: the renderer must know the address before it is told to play.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(actionOf(requests[0]), "SetAVTransportURI");
  EXPECT_EQ(requests[0].path, "/av");
  EXPECT_EQ(elementOf(requests[0].body, "CurrentURI"), item_.StreamURL);
  EXPECT_EQ(actionOf(requests[1]), "Play");
}

TEST_F(DevicesTest, CastKeysMatchInAnyLetterCaseAndTrailingTextIsNotRead) {
  // The text behind the closing brace must not turn the body into bad JSON, and the unknown key is
  // passed over.
  auto w = cast(R"({"Media_ID":"0123456789abcdef","Device_ID":"127.0.0.1_SalaTV","extra":1} and more)");
  EXPECT_EQ(w.status(), 200) << w.body();
}

// One request that must be refused, used for casts and controls alike. The name becomes part of
// the test's name, so it must be unique within its table and made of letters and digits.
struct FailureCase {
  const char* name;
  const char* method;
  const char* body;
  int status;
  const char* message;
};

class CastFailureTest : public DevicesTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(CastFailureTest, AnswersWithTheStatusAndMessage) {
  auto w = cast(GetParam().body, GetParam().method);
  expectError(w, GetParam().status, GetParam().message);
  // A refusal has to come before anything is sent to the renderer.
  EXPECT_TRUE(soapRequests().empty());
}

// The cases also fix the order of the checks: with both IDs unknown, the media is the one
// reported. A body of null is answered like an unknown media ID, while an array or a numeric ID is
// a JSON error. The method is compared with its letter case, so "post" is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, CastFailureTest,
    ::testing::Values(FailureCase{"Get", "GET", R"({"media_id":"0123456789abcdef","device_id":"127.0.0.1_SalaTV"})",
                                  405, "Método não permitido"},
                      FailureCase{"LowerCasePost", "post", "{}", 405, "Método não permitido"},
                      FailureCase{"EmptyBody", "POST", "", 400, "JSON inválido"},
                      FailureCase{"NotJSON", "POST", "media_id=1", 400, "JSON inválido"},
                      FailureCase{"Array", "POST", "[]", 400, "JSON inválido"},
                      FailureCase{"NumberID", "POST", R"({"media_id":123,"device_id":"127.0.0.1_SalaTV"})", 400,
                                  "JSON inválido"},
                      FailureCase{"UnknownMedia", "POST", R"({"media_id":"ffff","device_id":"127.0.0.1_SalaTV"})", 404,
                                  "Mídia não encontrada"},
                      FailureCase{"UnknownMediaAndDevice", "POST", R"({"media_id":"ffff","device_id":"nope"})", 404,
                                  "Mídia não encontrada"},
                      FailureCase{"NullBody", "POST", "null", 404, "Mídia não encontrada"},
                      FailureCase{"UnknownDevice", "POST", R"({"media_id":"0123456789abcdef","device_id":"nope"})", 404,
                                  "Smart TV / Dispositivo não encontrado"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(DevicesTest, ACastTheRendererRefusesIsA500WithTheCastError) {
  // The first SOAP request already fails, so the message names the step of sending the URL and
  // ends with the renderer's own body.
  answerSOAP([](const FakeRequest&) { return FakeResponse::text("<fault>714</fault>", 500); });
  auto w = cast(R"({"media_id":"0123456789abcdef","device_id":"127.0.0.1_SalaTV"})");
  expectError(w, 500,
              "Erro ao transmitir para a TV: falha ao enviar URL de mídia para a TV: erro SOAP da TV (HTTP 500): "
              "<fault>714</fault>");
}

class ControlFailureTest : public DevicesTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ControlFailureTest, AnswersWithTheStatusAndMessage) {
  auto w = control(GetParam().body, GetParam().method);
  expectError(w, GetParam().status, GetParam().message);
  EXPECT_TRUE(soapRequests().empty());
}

// An unknown device is reported before an unknown action, and a missing action counts as an
// unknown one. The bare number 50 is refused because the value has to be a JSON string.
INSTANTIATE_TEST_SUITE_P(
    Cases, ControlFailureTest,
    ::testing::Values(
        FailureCase{"Get", "GET", R"({"device_id":"127.0.0.1_SalaTV","action":"play"})", 405, "Método não permitido"},
        FailureCase{"NotJSON", "POST", "{", 400, "JSON inválido"},
        FailureCase{"NumberValue", "POST", R"({"device_id":"127.0.0.1_SalaTV","action":"volume","value":50})", 400,
                    "JSON inválido"},
        FailureCase{"UnknownDevice", "POST", R"({"device_id":"nope","action":"play"})", 404,
                    "Dispositivo não encontrado"},
        FailureCase{"UnknownDeviceBeforeAction", "POST", R"({"device_id":"nope","action":"dance"})", 404,
                    "Dispositivo não encontrado"},
        FailureCase{"UnknownAction", "POST", R"({"device_id":"127.0.0.1_SalaTV","action":"dance"})", 400,
                    "Ação desconhecida"},
        FailureCase{"NoAction", "POST", R"({"device_id":"127.0.0.1_SalaTV"})", 400, "Ação desconhecida"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(DevicesTest, AnActionInCapitalsIsCarriedOutAndEchoedAsSent) {
  auto w = control(R"({"device_id":"127.0.0.1_SalaTV","action":"PLAY"})");
  // The reply repeats the action in the capitals it was sent in, while the renderer gets it under
  // its SOAP name.
  expectJSON(w, R"({"action":"PLAY","device":"Sala TV","success":true})");
  auto requests = soapRequests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(actionOf(requests[0]), "Play");
}

// One control request and what must reach the renderer: the SOAP action, one element of its body
// and that element's text.
struct ControlCase {
  const char* name;
  const char* action;
  const char* value;  // nullptr: no "value" key
  const char* soapAction;
  const char* element;
  const char* sent;
};

class ControlActionTest : public DevicesTest, public ::testing::WithParamInterface<ControlCase> {};

TEST_P(ControlActionTest, SendsWhatTheValueMeans) {
  const ControlCase& c = GetParam();
  std::string body = std::string(R"({"device_id":"127.0.0.1_SalaTV","action":")") + c.action + "\"";
  // The value is pasted in without escaping, so a case must not hold quotes or backslashes. An
  // empty string still writes the key, unlike nullptr.
  if (c.value != nullptr) body += std::string(R"(,"value":")") + c.value + "\"";
  body += "}";
  auto w = control(body);
  EXPECT_EQ(w.status(), 200) << w.body();
  auto requests = soapRequests();
  // Ends the test when nothing was sent, since the next lines read the first request.
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(actionOf(requests[0]), c.soapAction);
  EXPECT_EQ(elementOf(requests[0].body, c.element), c.sent);
}

// A volume has to be a whole number and is then held between 0 and 100: 250 becomes 100, -3
// becomes 0, and " 50" or "50.5" counts as 0. The huge number stops at the int64 limit in
// parseVolume and so ends at 100, not at 0. A speed without a value is sent as 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, ControlActionTest,
    ::testing::Values(ControlCase{"Pause", "pause", nullptr, "Pause", "InstanceID", "0"},
                      ControlCase{"Stop", "Stop", "ignored", "Stop", "InstanceID", "0"},
                      ControlCase{"Seek", "seek", "90", "Seek", "Target", "00:01:30"},
                      ControlCase{"Volume", "volume", "50", "SetVolume", "DesiredVolume", "50"},
                      ControlCase{"VolumeAbove100", "volume", "250", "SetVolume", "DesiredVolume", "100"},
                      ControlCase{"VolumeNegative", "volume", "-3", "SetVolume", "DesiredVolume", "0"},
                      ControlCase{"VolumeLeadingBlank", "volume", " 50", "SetVolume", "DesiredVolume", "0"},
                      ControlCase{"VolumeDecimal", "volume", "50.5", "SetVolume", "DesiredVolume", "0"},
                      ControlCase{"VolumeLetters", "volume", "abc", "SetVolume", "DesiredVolume", "0"},
                      ControlCase{"VolumeEmpty", "volume", "", "SetVolume", "DesiredVolume", "0"},
                      ControlCase{"VolumeHuge", "volume", "99999999999999999999999", "SetVolume", "DesiredVolume",
                                  "100"},
                      ControlCase{"SpeedWithoutValue", "speed", nullptr, "SetPlaySpeed", "NewPlaySpeed", "1"},
                      ControlCase{"Speed", "speed", "1.5", "SetPlaySpeed", "NewPlaySpeed", "1.5"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(DevicesTest, ARefusedSpeedIsStillASuccess) {
  answerSOAP([](const FakeRequest&) { return FakeResponse::text("<errorCode>501</errorCode>", 500); });
  auto w = control(R"({"device_id":"127.0.0.1_SalaTV","action":"speed","value":"1.5"})");
  expectJSON(w, R"({"action":"speed","device":"Sala TV","success":true})");
  // The renderer refuses all the spellings speedCandidates gives for 1.5, namely 1.5, 3/2, 1.5x
  // and 15/10, so four requests are made before the handler still reports success.
  EXPECT_EQ(soapRequests().size(), 4u);
}

TEST_F(DevicesTest, ARendererFailureIsA500WithTheActionError) {
  // The same fault that a speed change tolerates is passed on for a pause, with the HTTP status
  // and the body.
  answerSOAP([](const FakeRequest&) { return FakeResponse::text("<errorCode>501</errorCode>", 500); });
  auto w = control(R"({"device_id":"127.0.0.1_SalaTV","action":"pause"})");
  expectError(w, 500, "Erro ao executar ação: erro SOAP da TV (HTTP 500): <errorCode>501</errorCode>");
}

TEST_F(DevicesTest, PositionNeedsAKnownDevice) {
  // No query, an empty value and a different parameter all count as a missing device_id, a 400; an
  // ID that is not registered is a 404.
  for (const std::string& query : {std::string(""), std::string("device_id="), std::string("other=1")}) {
    http::ResponseRecorder w;
    http::Request r = get("/api/position", query);
    handlePosition(discovery_, controller_, w, r);
    expectError(w, 400, "device_id obrigatório");
  }
  http::ResponseRecorder w;
  http::Request r = get("/api/position", "device_id=nope");
  handlePosition(discovery_, controller_, w, r);
  expectError(w, 404, "Dispositivo não encontrado");
  EXPECT_TRUE(soapRequests().empty());
}

TEST_F(DevicesTest, PositionPassesOnTheRenderersTexts) {
  answerSOAP([](const FakeRequest&) {
    return FakeResponse::text(
        "<u:GetPositionInfoResponse><TrackDuration>0:01:00</TrackDuration>"
        "<RelTime>0:00:12</RelTime></u:GetPositionInfoResponse>");
  });
  http::ResponseRecorder w;
  http::Request r = get("/api/position", "device_id=127.0.0.1_SalaTV");
  r.method = "PUT";
  handlePosition(discovery_, controller_, w, r);
  // The times keep the renderer's own form: 0:00:12 is not padded to 00:00:12.
  expectJSON(w, R"({"current_time":"0:00:12","duration":"0:01:00","success":true})");
}

TEST_F(DevicesTest, APositionFaultIsA200WithTheErrorEscaped) {
  answerSOAP([](const FakeRequest&) { return FakeResponse::text("<errorCode>501</errorCode>&", 500); });
  http::ResponseRecorder w;
  http::Request r = get("/api/position", "device_id=127.0.0.1_SalaTV");
  handlePosition(discovery_, controller_, w, r);
  expectJSON(w, R"({"current_time":"0:00:00","duration":"0:00:00",)"
                R"("error":"erro SOAP da TV (HTTP 500): \u003cerrorCode\u003e501\u003c/errorCode\u003e\u0026",)"
                R"("success":false})");
}

// With the watcher of casts: the position names the item and the state, and
// what comes next; the cast and control bodies take the autoplay choice.
class DevicesFollowUpTest : public DevicesTest {
 protected:
  DevicesFollowUpTest() {
    // Starts as a copy, so only what tells the two items apart has to be set. The IDs differ in
    // their last digit alone.
    next_ = item_;
    next_.ID = "0123456789abcdee";
    next_.Title = "Episódio <2>";
    next_.StreamURL = "http://10.0.0.1:8080/stream/0123456789abcdee";
    // This is how a TrackURI from the renderer leads back to a media ID; any address but that of
    // item_ has no item.
    library_.itemForURL = [this](std::string_view url) -> upnp::CastItem {
      if (url == item_.StreamURL) return std::make_shared<const models::MediaItem>(item_);
      return nullptr;
    };
    // The chain is two items long: next_ follows item_, and nothing follows next_.
    library_.nextAfter = [this](const models::MediaItem& item) -> upnp::CastItem {
      if (item.ID == item_.ID) return std::make_shared<const models::MediaItem>(next_);
      return nullptr;
    };
    // The callbacks are set before the watcher is built from the library, and the follow-up comes
    // last because it is built from the watcher.
    watcher_ = std::make_unique<upnp::CastWatcher>(library_);
    followUp_ = std::make_unique<CastFollowUp>(CastFollowUp{*watcher_, library_});
    // Acts as a renderer that keeps playing item_, with its time standing at 3 of 50 seconds.
    // Actions other than the two queries get an empty answer, so casts and controls succeed.
    answerSOAP([this](const FakeRequest& r) {
      const std::string action = actionOf(r);
      if (action == "GetTransportInfo")
        return FakeResponse::text("<CurrentTransportState>PLAYING</CurrentTransportState>");
      if (action == "GetPositionInfo") {
        return FakeResponse::text("<RelTime>0:00:03</RelTime><TrackDuration>0:00:50</TrackDuration><TrackURI>" +
                                  item_.StreamURL + "</TrackURI>");
      }
      return FakeResponse::text("");
    });
  }

  std::string position() {
    http::ResponseRecorder w;
    http::Request r = get("/api/position", "device_id=127.0.0.1_SalaTV");
    // The follow-up makes the handler add the item, the state and the autoplay keys; without it
    // the reply holds the times alone.
    handlePosition(discovery_, controller_, w, r, followUp_.get());
    return w.body();
  }

  http::ResponseRecorder castWith(const std::string& body) {
    http::ResponseRecorder w;
    http::Request r = post("/api/cast", body);
    // With the follow-up, a successful cast also becomes known to the watcher, which later calls
    // of position rely on.
    handleCast(discovery_, controller_, lookup(), w, r, followUp_.get());
    return w;
  }

  http::ResponseRecorder controlWith(const std::string& body) {
    http::ResponseRecorder w;
    http::Request r = post("/api/control", body);
    handleControl(discovery_, controller_, w, r, followUp_.get());
    return w;
  }

  models::MediaItem next_;
  upnp::CastLibrary library_;
  // Declared between library_ and followUp_, so on destruction the follow-up goes first, then the
  // watcher, then the library.
  std::unique_ptr<upnp::CastWatcher> watcher_;
  std::unique_ptr<CastFollowUp> followUp_;
};

TEST_F(DevicesFollowUpTest, BeforeACastThePositionNamesTheItemAndTheStateOnly) {
  // No cast was made through the handler, so the item is named from the renderer's TrackURI, but
  // neither autoplay nor next appears.
  EXPECT_EQ(position(), R"({"current_time":"0:00:03","duration":"0:00:50","media_id":"0123456789abcdef",)"
                        R"("state":"PLAYING","success":true})"
                        "\n");
}

TEST_F(DevicesFollowUpTest, AfterACastThePositionSaysWhatComesNextUntilAutoplayIsOff) {
  // The body leaves autoplay_next out, and the position then reports autoplay as true, so on is
  // the default.
  auto cast = castWith(R"({"media_id":"0123456789abcdef","device_id":"127.0.0.1_SalaTV"})");
  ASSERT_EQ(cast.status(), 200) << cast.body();
  EXPECT_EQ(position(), R"({"autoplay":true,"current_time":"0:00:03","duration":"0:00:50",)"
                        R"("media_id":"0123456789abcdef","next":{"media_id":"0123456789abcdee",)"
                        R"("title":"Episódio \u003c2\u003e"},"state":"PLAYING","success":true})"
                        "\n");
  auto off = controlWith(R"({"device_id":"127.0.0.1_SalaTV","action":"autoplay","value":"off"})");
  expectJSON(off, R"({"action":"autoplay","device":"Sala TV","success":true})");
  // Switching off removes the next key but keeps autoplay in the reply, now false.
  EXPECT_EQ(position(), R"({"autoplay":false,"current_time":"0:00:03","duration":"0:00:50",)"
                        R"("media_id":"0123456789abcdef","state":"PLAYING","success":true})"
                        "\n");
}

TEST_F(DevicesFollowUpTest, ACastAskedWithoutAutoplayHasNothingNext) {
  auto cast = castWith(R"({"media_id":"0123456789abcdef","device_id":"127.0.0.1_SalaTV","autoplay_next":false})");
  ASSERT_EQ(cast.status(), 200) << cast.body();
  // The choice made with the cast holds from the start, without a control request.
  EXPECT_THAT(position(), HasSubstr(R"("autoplay":false,)"));
}

TEST_F(DevicesFollowUpTest, AutoplayChoicesThatAreNotBooleansOrOnOffAreRefused) {
  // The text "no" is no JSON boolean, so the whole body is refused.
  expectError(castWith(R"({"media_id":"0123456789abcdef","device_id":"127.0.0.1_SalaTV","autoplay_next":"no"})"), 400,
              "JSON inválido");
  // An empty value is refused like the others and does not fall back to a default.
  for (const char* value : {"", "sim", "1"}) {
    auto w =
        controlWith(std::string(R"({"device_id":"127.0.0.1_SalaTV","action":"autoplay","value":")") + value + "\"}");
    expectError(w, 400, "Valor inválido para autoplay: use \"on\" ou \"off\"");
  }
}

TEST(ParseVolumeTest, ReadsOnlyAWholeDecimalInteger) {
  EXPECT_EQ(parseVolume("50"), 50);
  EXPECT_EQ(parseVolume("+7"), 7);
  EXPECT_EQ(parseVolume("-3"), -3);
  EXPECT_EQ(parseVolume("007"), 7);
  // Text that is not one whole integer from end to end gives 0, the same result as a real zero, so
  // a caller cannot tell the two apart.
  EXPECT_EQ(parseVolume(""), 0);
  EXPECT_EQ(parseVolume("+"), 0);
  EXPECT_EQ(parseVolume("-"), 0);
  EXPECT_EQ(parseVolume(" 50"), 0);
  EXPECT_EQ(parseVolume("50 "), 0);
  EXPECT_EQ(parseVolume("50.5"), 0);
  EXPECT_EQ(parseVolume("5e1"), 0);
  EXPECT_EQ(parseVolume("abc"), 0);
  // Numbers beyond the int64 range stop at the nearest limit instead of counting as unreadable:
  // one more than INT64_MAX still gives INT64_MAX. This is what lets a huge volume end at 100
  // rather than 0.
  EXPECT_EQ(parseVolume("9223372036854775807"), INT64_MAX);
  EXPECT_EQ(parseVolume("9223372036854775808"), INT64_MAX);
  EXPECT_EQ(parseVolume("-9223372036854775808"), INT64_MIN);
  EXPECT_EQ(parseVolume("-99999999999999999999"), INT64_MIN);
}

}  // namespace
}  // namespace tovira::api
