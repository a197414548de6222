/*
 * Drives Discovery::fetchDeviceInfo against small HTTP servers on loopback and checks what lands
 * in the registry, what is logged and which requests were sent. A fetch gets the description,
 * parses it, builds the device, asks the renderer's ConnectionManager for its protocol list and
 * stores the record, which GetAll and GetByID then hand out. The later tests cover the registry's
 * own rules: replacing by ID, clearing, and the limits per host and in total. The fetch has done
 * all this by the time it returns, so the tests need no waiting.
 */
#include "upnp/discovery.h"

#include <chrono>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "console_capture.h"
#include "support/fake_http_server.h"
#include "upnp/protocol_info.h"

// Description fetches against renderers on loopback. Scans (which send
// SSDP) run only inside network namespaces, in tests/renderer.
namespace tovira::upnp {
namespace {

using namespace std::chrono_literals;
using testing::ConsoleCapture;
using ::testing::HasSubstr;
using ::testing::Not;
using tovira::testing::FakeHttpServer;
using tovira::testing::FakeRequest;
using tovira::testing::FakeResponse;

// The pieces are pasted in without escaping, so a name must already be valid XML text. The extra
// part lands inside the device, after its service list, which is where embedded devices go.
std::string description(const std::string& name, const std::string& services, const std::string& extra = "",
                        const std::string& declaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>") {
  return declaration + R"(<root xmlns="urn:schemas-upnp-org:device-1-0"><device>
<deviceType>urn:schemas-upnp-org:device:MediaRenderer:1</deviceType><friendlyName>)" +
         name + R"(</friendlyName><manufacturer>Ivo Clarysse</manufacturer><modelName>GMediaRender</modelName>
<serviceList>)" +
         services + "</serviceList>" + extra + "</device></root>";
}

// The type is only the tail of the URN, such as "AVTransport:1".
std::string service(const std::string& type, const std::string& controlURL) {
  return "<service><serviceType>urn:schemas-upnp-org:service:" + type + "</serviceType><controlURL>" + controlURL +
         "</controlURL></service>";
}

// With ConnectionManager in the list, registering such a renderer takes two requests: the GET for
// the description and a POST for the protocol list.
const std::string kRendererServices = service("ConnectionManager:1", "/upnp/control/renderconnmgr1") +
                                      service("AVTransport:1", "/upnp/control/rendertransport1") +
                                      service("RenderingControl:1", "/upnp/control/rendercontrol1");

// Assigning the headers replaces any that text() had set.
FakeResponse xml(std::string body) {
  FakeResponse r = FakeResponse::text(std::move(body));
  r.headers = {{"Content-Type", "text/xml"}};
  return r;
}

TEST(FetchDeviceInfoTest, RegistersARendererFromItsDescription) {
  // The handler gives the description to every request, the protocol query included. That second
  // reply therefore holds no protocol list, which the end of the test relies on.
  FakeHttpServer tv([](const FakeRequest&) { return xml(description("Living Room", kRendererServices)); });
  const std::string location = tv.baseURL() + "/description.xml";
  Discovery discovery;
  // Capture has to start before the fetch, or the line it logs would be missed.
  ConsoleCapture console;
  discovery.fetchDeviceInfo(location);
  const std::string log = console.text();

  auto all = discovery.GetAll();
  ASSERT_EQ(all.size(), 1u);
  auto device = discovery.GetByID("127.0.0.1_LivingRoom");
  ASSERT_NE(device, nullptr);
  // Compares pointers: both calls hand out the very same record, not equal copies.
  EXPECT_EQ(device, all[0]);
  EXPECT_EQ(device->FriendlyName, "Living Room");
  EXPECT_EQ(device->Location, location);
  EXPECT_EQ(device->AVTransportURL, tv.baseURL() + "/upnp/control/rendertransport1");
  EXPECT_EQ(device->ControlURL, device->AVTransportURL);
  EXPECT_EQ(device->RenderingControlURL, tv.baseURL() + "/upnp/control/rendercontrol1");
  EXPECT_EQ(device->IP, "127.0.0.1");
  EXPECT_EQ(device->DeviceType, "Smart TV / DLNA");
  EXPECT_EQ(log, "[UPnP] ✅ Smart TV discovered: Living Room (Smart TV / DLNA) @ 127.0.0.1\n");

  // Then its protocol list, which this renderer does not give: it plays
  // everything.
  ASSERT_EQ(tv.requestCount(), 2u);
  // The order matters, since the address for the second request is read from the reply to the
  // first.
  EXPECT_EQ(tv.requests()[0].method, "GET");
  EXPECT_EQ(tv.requests()[0].path, "/description.xml");
  EXPECT_EQ(tv.requests()[1].method, "POST");
  EXPECT_EQ(tv.requests()[1].path, "/upnp/control/renderconnmgr1");
  // The header value is the service type, a '#' and the action name, with the double quotes being
  // part of the value.
  EXPECT_EQ(tv.requests()[1].header("SOAPAction"),
            "\"urn:schemas-upnp-org:service:ConnectionManager:1#GetProtocolInfo\"");
  EXPECT_FALSE(device->SinkMimeTypesKnown);
}

// Wraps a comma-separated list in a SOAP reply. Source stays empty because the tests look only at
// what the renderer can play, which is the Sink part.
std::string protocolInfoReply(const std::string& sink) {
  return R"(<?xml version="1.0"?><s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/"><s:Body>)"
         R"(<u:GetProtocolInfoResponse xmlns:u="urn:schemas-upnp-org:service:ConnectionManager:1"><Source></Source><Sink>)" +
         sink + "</Sink></u:GetProtocolInfoResponse></s:Body></s:Envelope>";
}

TEST(FetchDeviceInfoTest, KeepsTheRenderersProtocolListOrPlaysEverythingWithoutOne) {
  struct Case {
    const char* name;
    FakeResponse reply;
    bool known;
    std::vector<std::string> mimes;
  };
  // A SOAP fault arrives with HTTP status 500, so the status is set along with the body.
  FakeResponse fault = xml("<s:Envelope><s:Body><s:Fault/></s:Body></s:Envelope>");
  fault.status = 500;
  // Grown entry by entry until it alone is past the bound. Each entry is well formed and, as it
  // carries the current length, distinct, which leaves size as the reason for refusing the list.
  std::string huge;
  while (huge.size() <= kMaxProtocolInfoBytes) huge += "http-get:*:video/x-" + std::to_string(huge.size()) + ":*,";
  // The MIME type is the third part of an entry between colons: "http-get:*:audio/mpeg:*" gives
  // audio/mpeg. An empty list counts as unknown, not as a renderer that plays nothing, and an
  // oversized one is dropped whole instead of being cut short.
  const std::vector<Case> cases = {
      {"a list",
       xml(protocolInfoReply("http-get:*:audio/mpeg:*,http-get:*:video/quicktime:*")),
       true,
       {"audio/mpeg", "video/quicktime"}},
      {"a fault", fault, false, {}},
      {"an empty list", xml(protocolInfoReply("")), false, {}},
      {"garbage", xml("<<<"), false, {}},
      {"beyond the bound", xml(protocolInfoReply(huge)), false, {}},
  };
  for (const Case& c : cases) {
    // A new server and registry for each case: the ID is the same each time, so a record left from
    // the case before could hide a failed registration. The handler refers to c, which outlives
    // the server.
    FakeHttpServer tv([&c](const FakeRequest& r) {
      return r.method == "GET" ? xml(description("Sala", kRendererServices)) : c.reply;
    });
    Discovery discovery;
    ConsoleCapture console;
    discovery.fetchDeviceInfo(tv.baseURL() + "/description.xml");
    auto device = discovery.GetByID("127.0.0.1_Sala");
    // Expected in every case: a failed protocol query costs the list but not the device.
    ASSERT_NE(device, nullptr) << c.name;
    EXPECT_EQ(device->SinkMimeTypesKnown, c.known) << c.name;
    EXPECT_EQ(device->SinkMimeTypes, c.mimes) << c.name;
  }
}

// The fetch itself succeeds and the parser refuses the encoding, so the log must show the parse
// message with the parser's own reason after the address.
TEST(FetchDeviceInfoTest, ADescriptionInAnotherEncodingIsNotRegistered) {
  FakeHttpServer tv([](const FakeRequest&) {
    return xml(
        description("Sala de Estar \xE9", kRendererServices, "", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>"));
  });
  const std::string location = tv.baseURL() + "/description.xml";
  Discovery discovery;
  ConsoleCapture console;
  discovery.fetchDeviceInfo(location);
  const std::string log = console.text();
  EXPECT_TRUE(discovery.GetAll().empty());
  EXPECT_THAT(log, HasSubstr("[UPnP] Failed to parse device XML from " + location + ": "));
  EXPECT_THAT(log, HasSubstr("ISO-8859-1"));
}

// The root has no AVTransport, so the control URL comes from the embedded device, while the name,
// and with it the ID and the type, still comes from the root and not from "Renderer".
TEST(FetchDeviceInfoTest, AVTransportInAnEmbeddedDeviceIsUsed) {
  const std::string embedded =
      "<deviceList><device><deviceType>urn:schemas-upnp-org:device:MediaRenderer:1</deviceType>"
      "<friendlyName>Renderer</friendlyName><serviceList>" +
      service("AVTransport:1", "/MediaRenderer/AVTransport/Control") + "</serviceList></device></deviceList>";
  FakeHttpServer tv([&](const FakeRequest&) {
    return xml(description("Samsung TV", service("ContentDirectory:1", "/cd"), embedded));
  });
  Discovery discovery;
  discovery.fetchDeviceInfo(tv.baseURL() + "/dmr/desc.xml");
  auto device = discovery.GetByID("127.0.0.1_SamsungTV");
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(device->AVTransportURL, tv.baseURL() + "/MediaRenderer/AVTransport/Control");
  EXPECT_EQ(device->RenderingControlURL, "");
  EXPECT_EQ(device->DeviceType, "Samsung Smart TV (Tizen)");
  // The empty address is still written out, so a reader of the JSON can see that volume control
  // has no address.
  EXPECT_THAT(models::toJson(*device), HasSubstr(R"("rendering_control_url":"")"));
}

TEST(FetchDeviceInfoTest, AControlURLOnAnotherHostIsNotUsed) {
  // RenderingControl is on the renderer's own host, but that doesn't help: with its AVTransport
  // address elsewhere, the device is handled as if it had none.
  FakeHttpServer tv([](const FakeRequest&) {
    return xml(description("Trap", service("AVTransport:1", "http://10.0.0.99:8080/api/server/shutdown") +
                                       service("RenderingControl:1", "/rc")));
  });
  Discovery discovery;
  ConsoleCapture console;
  discovery.fetchDeviceInfo(tv.baseURL() + "/description.xml");
  const std::string log = console.text();
  EXPECT_TRUE(discovery.GetAll().empty());
  // The whole log is compared, so this line must be the only one.
  EXPECT_EQ(log,
            "[UPnP] Device lacks AVTransport service (not a media renderer): Trap - "
            "urn:schemas-upnp-org:device:MediaRenderer:1\n");
}

// The message repeats the declared device type but the decision rests on the services; the test
// before this one gets the same message for a declared MediaRenderer.
TEST(FetchDeviceInfoTest, AnythingWithoutAVTransportIsNotARenderer) {
  FakeHttpServer router([](const FakeRequest&) {
    return xml(R"(<root><device><deviceType>urn:schemas-upnp-org:device:InternetGatewayDevice:1</deviceType>
<friendlyName>Router</friendlyName><serviceList>)" +
               service("Layer3Forwarding:1", "/l3f") + "</serviceList></device></root>");
  });
  Discovery discovery;
  ConsoleCapture console;
  discovery.fetchDeviceInfo(router.baseURL() + "/rootDesc.xml");
  EXPECT_EQ(console.text(),
            "[UPnP] Device lacks AVTransport service (not a media renderer): Router - "
            "urn:schemas-upnp-org:device:InternetGatewayDevice:1\n");
  EXPECT_TRUE(discovery.GetAll().empty());
}

TEST(FetchDeviceInfoTest, FailuresAreLoggedAndNothingIsStored) {
  // Outlives the block below, where the server is destroyed at the closing brace. What remains is
  // a loopback address that no longer has a server behind it, so the fetch fails at the
  // connection.
  std::string gone;
  {
    FakeHttpServer stopped([](const FakeRequest&) { return xml(""); });
    gone = stopped.baseURL() + "/description.xml";
  }
  // The 404 status isn't what stops this one: the error page reaches the parser and is refused
  // there because its body element is never closed. That is why the log expects a parse failure
  // and not a fetch failure.
  FakeHttpServer notFound([](const FakeRequest&) { return FakeResponse::text("<html><body>Not found</html>", 404); });
  Discovery discovery;
  ConsoleCapture console;
  discovery.fetchDeviceInfo(gone);
  discovery.fetchDeviceInfo(notFound.baseURL() + "/description.xml");
  const std::string log = console.text();
  EXPECT_THAT(log, HasSubstr("[UPnP] Failed to fetch device XML from " + gone + ": "));
  EXPECT_THAT(log, HasSubstr("[UPnP] Failed to parse device XML from " + notFound.baseURL() + "/description.xml: "));
  EXPECT_TRUE(discovery.GetAll().empty());
}

TEST(FetchDeviceInfoTest, ADescriptionThatNeverComesIsGivenUpAtTheLimit) {
  FakeHttpServer tv([](const FakeRequest&) {
    FakeResponse r;
    r.hang = true;
    return r;
  });
  // A short limit keeps the test quick.
  Discovery discovery(Discovery::Options{.fetchTimeout = 300ms});
  ConsoleCapture console;
  const auto start = std::chrono::steady_clock::now();
  discovery.fetchDeviceInfo(tv.baseURL() + "/description.xml");
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_THAT(console.text(), HasSubstr("[UPnP] Failed to fetch device XML from "));
  // The lower bound shows that the fetch gave up because of the limit and not from some earlier
  // error; the upper one leaves room for a slow machine. A steady clock isn't moved by changes to
  // the system time.
  EXPECT_GE(elapsed, 300ms);
  EXPECT_LT(elapsed, 3s);
}

// A description may take 64 KiB; past that the read stops and the device
// is not stored.
TEST(FetchDeviceInfoTest, ADescriptionLongerThan64KiBIsRefused) {
  // Pads a description to exactly the given size with an XML comment ahead of the root. The empty
  // comment is 7 characters, so the filler is size - body - 7 and the total comes out at size. The
  // size must be at least body + 7, or the unsigned subtraction would wrap around.
  auto padded = [](const std::string& name, std::size_t size) {
    std::string body = description(name, kRendererServices);
    const std::string comment = "<!---->";
    body.insert(body.find("<root"),
                comment.substr(0, 4) + std::string(size - body.size() - comment.size(), 'x') + comment.substr(4));
    return body;
  };
  // The two bodies are one byte apart, 65536 and 65537, so the bound itself is tested and is
  // inclusive. Any path other than /fits.xml gets the longer body, the protocol query that follows
  // the first description included.
  FakeHttpServer tv([&](const FakeRequest& r) {
    return xml(padded(r.path == "/fits.xml" ? "Fits" : "Too Long", r.path == "/fits.xml" ? 65536 : 65537));
  });
  Discovery discovery;
  ConsoleCapture console;
  discovery.fetchDeviceInfo(tv.baseURL() + "/fits.xml");
  discovery.fetchDeviceInfo(tv.baseURL() + "/long.xml");
  EXPECT_THAT(console.text(), HasSubstr("[UPnP] Failed to fetch device XML from " + tv.baseURL() +
                                        "/long.xml: response body larger than 65536 bytes\n"));
  EXPECT_NE(discovery.GetByID("127.0.0.1_Fits"), nullptr);
  EXPECT_EQ(discovery.GetByID("127.0.0.1_TooLong"), nullptr);
}

TEST(FetchDeviceInfoTest, ARedirectIsNotFollowed) {
  // Declared before the server that refers to it, so it is destroyed after it.
  FakeHttpServer elsewhere([](const FakeRequest&) { return xml(description("Elsewhere", kRendererServices)); });
  FakeHttpServer tv([&](const FakeRequest&) {
    FakeResponse r = FakeResponse::text("", 302);
    r.headers = {{"Location", elsewhere.baseURL() + "/description.xml"}};
    return r;
  });
  Discovery discovery;
  ConsoleCapture console;
  discovery.fetchDeviceInfo(tv.baseURL() + "/description.xml");
  console.text();
  // The count shows that the target was never contacted; an empty registry alone could also come
  // from a redirect that was followed and then failed.
  EXPECT_EQ(elsewhere.requestCount(), 0u);
  EXPECT_TRUE(discovery.GetAll().empty());
}

TEST(DiscoveryRegistryTest, TheSameNameOnTheSameHostIsOneDeviceTheLastStoredWins) {
  // The second description of Sala adds one more AVTransport. As the root's last one counts, its
  // control URL tells which of the two descriptions a record was built from.
  FakeHttpServer tv([](const FakeRequest& r) {
    if (r.path == "/other.xml") return xml(description("Quarto", kRendererServices));
    return xml(
        description("Sala", kRendererServices + (r.path == "/b.xml" ? service("AVTransport:1", "/second/av") : "")));
  });
  Discovery discovery;
  ConsoleCapture console;
  discovery.fetchDeviceInfo(tv.baseURL() + "/a.xml");
  // Taken before the second fetch, to be compared once that fetch has stored a new record under
  // the same ID.
  auto first = discovery.GetByID("127.0.0.1_Sala");
  discovery.fetchDeviceInfo(tv.baseURL() + "/b.xml");
  discovery.fetchDeviceInfo(tv.baseURL() + "/other.xml");
  console.text();

  // Three fetches but two IDs: /a.xml and /b.xml share one, /other.xml has its own.
  EXPECT_EQ(discovery.GetAll().size(), 2u);
  auto second = discovery.GetByID("127.0.0.1_Sala");
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->AVTransportURL, tv.baseURL() + "/second/av");
  // A record handed out earlier is never changed.
  ASSERT_NE(first, nullptr);
  // Storing again puts a new record in place of the old one and doesn't write into it, so a holder
  // sees no change halfway through its work.
  EXPECT_EQ(first->AVTransportURL, tv.baseURL() + "/upnp/control/rendertransport1");
  EXPECT_NE(discovery.GetByID("127.0.0.1_Quarto"), nullptr);
}

TEST(DiscoveryRegistryTest, ClearingEmptiesTheRegistryButNotTheRecordsHeld) {
  FakeHttpServer tv([](const FakeRequest&) { return xml(description("Sala", kRendererServices)); });
  Discovery discovery;
  EXPECT_TRUE(discovery.GetAll().empty());
  // An unknown ID gives null, so callers have to test the result before using it.
  EXPECT_EQ(discovery.GetByID("anything"), nullptr);
  ConsoleCapture console;
  discovery.fetchDeviceInfo(tv.baseURL() + "/d.xml");
  console.text();
  // The pointer shares ownership, which keeps the record alive after the registry has let go of
  // it.
  auto held = discovery.GetByID("127.0.0.1_Sala");
  discovery.ClearDevices();
  EXPECT_TRUE(discovery.GetAll().empty());
  EXPECT_EQ(discovery.GetByID("127.0.0.1_Sala"), nullptr);
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(held->FriendlyName, "Sala");
  EXPECT_EQ(discovery.GetByID("127.0.0.1_sala"), nullptr);
}

// One host that serves a new name with every description cannot fill the
// registry: it keeps its newest 16 devices.
TEST(DiscoveryRegistryTest, OneHostKeepsAtMostSixteenDevices) {
  // The name follows the path: /7 is described as "TV 7" and stored under an ID ending in TV7.
  FakeHttpServer flood(
      [](const FakeRequest& r) { return xml(description("TV " + r.path.substr(1), kRendererServices)); });
  Discovery discovery;
  ConsoleCapture console;
  for (int i = 0; i < 40; ++i) discovery.fetchDeviceInfo(flood.baseURL() + "/" + std::to_string(i));
  console.text();
  // Of 40 devices, numbered 0 to 39, the newest 16 stay, so the first one kept is 40 - 16 = 24.
  // The checks below sit on both sides of that edge, 23 and 24, and at the two ends.
  EXPECT_EQ(discovery.GetAll().size(), 16u);
  EXPECT_EQ(discovery.GetByID("127.0.0.1_TV0"), nullptr);
  EXPECT_EQ(discovery.GetByID("127.0.0.1_TV23"), nullptr);
  EXPECT_NE(discovery.GetByID("127.0.0.1_TV24"), nullptr);
  EXPECT_NE(discovery.GetByID("127.0.0.1_TV39"), nullptr);
}

// A full registry takes no new device, says so once, and still takes a
// new description of a device it holds.
TEST(DiscoveryRegistryTest, AFullRegistryRefusesNewDevicesOnly) {
  FakeHttpServer tvs([](const FakeRequest& r) {
    const std::string name = r.path == "/again" ? "TV 0" : "TV " + r.path.substr(1);
    return xml(description(name, kRendererServices));
  });
  // Three is below the 16 allowed per host, so with all devices on one host the total limit is
  // reached first. TV 0, 1 and 2 fill the registry; 3 and 4 are turned away and push nothing out,
  // unlike under the limit per host.
  Discovery discovery(Discovery::Options{.maxDevices = 3});
  ConsoleCapture console;
  for (int i = 0; i < 5; ++i) discovery.fetchDeviceInfo(tvs.baseURL() + "/" + std::to_string(i));
  // Describes TV 0 once more from another path. Its ID is already held, so no free place is
  // needed.
  discovery.fetchDeviceInfo(tvs.baseURL() + "/again");
  const std::string text = console.text();
  EXPECT_EQ(discovery.GetAll().size(), 3u);
  EXPECT_EQ(discovery.GetByID("127.0.0.1_TV3"), nullptr);
  ASSERT_NE(discovery.GetByID("127.0.0.1_TV0"), nullptr);
  // The new path in Location proves that the record was replaced and not merely left in place.
  EXPECT_EQ(discovery.GetByID("127.0.0.1_TV0")->Location, tvs.baseURL() + "/again");
  const std::string full = "[UPnP] Device registry full (3 devices): TV 3 @ 127.0.0.1 is not added\n";
  EXPECT_THAT(text, HasSubstr(full));
  // TV 4 is refused as well, but silently: the notice came with TV 3 and isn't repeated for each
  // further device.
  EXPECT_THAT(text, Not(HasSubstr("TV 4 @ 127.0.0.1 is not added")));
}

}  // namespace
}  // namespace tovira::upnp
