/*
 * Checks each step that turns a UPnP description into a device record, with no server involved:
 * parsing the XML, resolving control URLs against the description's address, choosing the
 * AVTransport and RenderingControl URLs, and deriving the ID and the device type. The choosing
 * tests fill DeviceXML by hand, so they don't depend on the parser; the first BuildDevice test
 * runs the whole path from XML text to finished record. URL resolution, IDs and type rules are
 * tables in which each row runs as a test of its own.
 */
#include "upnp/description.h"

#include <string>

#include <gtest/gtest.h>

#include "core/text.h"

namespace tovira::upnp {
namespace {

// The shape of gmediarender's description, trimmed.
const char* const kRendererXML = R"(<?xml version="1.0" encoding="utf-8"?>
<root xmlns="urn:schemas-upnp-org:device-1-0">
  <specVersion><major>1</major><minor>0</minor></specVersion>
  <device>
    <deviceType>urn:schemas-upnp-org:device:MediaRenderer:1</deviceType>
    <friendlyName>Living Room</friendlyName>
    <manufacturer>Ivo Clarysse, Henner Zeller</manufacturer>
    <modelName>GMediaRender</modelName>
    <UDN>uuid:1234</UDN>
    <serviceList>
      <service>
        <serviceType>urn:schemas-upnp-org:service:ConnectionManager:1</serviceType>
        <serviceId>urn:upnp-org:serviceId:ConnectionManager</serviceId>
        <SCPDURL>/upnp/renderconnmgrSCPD.xml</SCPDURL>
        <controlURL>/upnp/control/renderconnmgr1</controlURL>
      </service>
      <service>
        <serviceType>urn:schemas-upnp-org:service:AVTransport:1</serviceType>
        <serviceId>urn:upnp-org:serviceId:AVTransport</serviceId>
        <SCPDURL>/upnp/rendertransportSCPD.xml</SCPDURL>
        <controlURL>/upnp/control/rendertransport1</controlURL>
      </service>
      <service>
        <serviceType>urn:schemas-upnp-org:service:RenderingControl:1</serviceType>
        <serviceId>urn:upnp-org:serviceId:RenderingControl</serviceId>
        <SCPDURL>/upnp/rendercontrolSCPD.xml</SCPDURL>
        <controlURL>/upnp/control/rendercontrol1</controlURL>
      </service>
    </serviceList>
  </device>
</root>)";

TEST(ParseDeviceXMLTest, ReadsTheRootDeviceAndItsServices) {
  // The result is asserted before it is used: ASSERT ends the test on a failed parse, where EXPECT
  // would go on to read a value that isn't there.
  auto xml = parseDeviceXML(kRendererXML);
  ASSERT_TRUE(xml.ok()) << xml.error().message;
  EXPECT_EQ(xml->deviceType, "urn:schemas-upnp-org:device:MediaRenderer:1");
  EXPECT_EQ(xml->friendlyName, "Living Room");
  EXPECT_EQ(xml->manufacturer, "Ivo Clarysse, Henner Zeller");
  EXPECT_EQ(xml->modelName, "GMediaRender");
  // Fatal as well, so that services[1] can't be read out of range. AVTransport is the second of
  // three services in the XML, so index 1 also pins that document order is kept.
  ASSERT_EQ(xml->services.size(), 3u);
  EXPECT_EQ(xml->services[1].serviceType, "urn:schemas-upnp-org:service:AVTransport:1");
  EXPECT_EQ(xml->services[1].serviceId, "urn:upnp-org:serviceId:AVTransport");
  EXPECT_EQ(xml->services[1].controlURL, "/upnp/control/rendertransport1");
  EXPECT_EQ(xml->services[1].SCPDURL, "/upnp/rendertransportSCPD.xml");
  EXPECT_TRUE(xml->devices.empty());
}

// The d: prefix must not matter, and the text must come through with entities decoded but blanks
// untouched: two before and one after the name. Trimming is therefore left to the steps that use a
// value, as the control URL test with line breaks around the address shows.
TEST(ParseDeviceXMLTest, MatchesElementsByLocalNameAndKeepsTextAsWritten) {
  auto xml = parseDeviceXML(R"(<d:root xmlns:d="urn:schemas-upnp-org:device-1-0"><d:device>
    <d:friendlyName>  Sala &amp; Cozinha </d:friendlyName>
    <d:modelName><![CDATA[Model <X>]]></d:modelName>
    <d:serviceList><d:service><d:serviceType>urn:schemas-upnp-org:service:AVTransport:1</d:serviceType>
    <d:controlURL>/av</d:controlURL></d:service></d:serviceList></d:device></d:root>)");
  ASSERT_TRUE(xml.ok()) << xml.error().message;
  EXPECT_EQ(xml->friendlyName, "  Sala & Cozinha ");
  EXPECT_EQ(xml->modelName, "Model <X>");
  // This service has neither serviceId nor SCPDURL and is still kept; missing fields don't drop a
  // service.
  ASSERT_EQ(xml->services.size(), 1u);
  EXPECT_EQ(xml->services[0].controlURL, "/av");
}

// Three devices are nested here: Box, Inner and Deeper. Inner keeps its own services instead of
// having them merged into the root's.
TEST(ParseDeviceXMLTest, ReadsOneLevelOfEmbeddedDevices) {
  auto xml = parseDeviceXML(R"(<root><device><friendlyName>Box</friendlyName><deviceList>
    <device><deviceType>urn:schemas-upnp-org:device:MediaRenderer:1</deviceType><friendlyName>Inner</friendlyName>
      <serviceList><service><serviceType>urn:schemas-upnp-org:service:AVTransport:1</serviceType>
      <controlURL>/inner/av</controlURL></service></serviceList>
      <deviceList><device><friendlyName>Deeper</friendlyName></device></deviceList>
    </device></deviceList></device></root>)");
  ASSERT_TRUE(xml.ok()) << xml.error().message;
  // Exactly one entry: Deeper is not flattened into the root's list beside Inner.
  ASSERT_EQ(xml->devices.size(), 1u);
  EXPECT_EQ(xml->devices[0].friendlyName, "Inner");
  ASSERT_EQ(xml->devices[0].services.size(), 1u);
  EXPECT_EQ(xml->devices[0].services[0].controlURL, "/inner/av");
}

TEST(ParseDeviceXMLTest, RefusesEncodingsOtherThanUTF8) {
  // The byte E9 is an accented letter in ISO-8859-1 but not valid UTF-8 on its own. The hex escape
  // takes in as many hex digits as follow it, so the '<' after it is what ends it.
  auto latin1 = parseDeviceXML(
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><root><device>"
      "<friendlyName>Sala de Estar \xE9</friendlyName></device></root>");
  ASSERT_FALSE(latin1.ok());
  // The message has to name the declared encoding, since it is what ends up in the discovery log.
  EXPECT_NE(latin1.error().message.find("ISO-8859-1"), std::string::npos) << latin1.error().message;

  // The encoding name is accepted in upper case here and in lower case in kRendererXML; without a
  // declaration XML defaults to UTF-8. A root with no device also parses, so ok() alone doesn't
  // mean that a device was found.
  EXPECT_TRUE(parseDeviceXML("<?xml version=\"1.0\" encoding=\"UTF-8\"?><root/>").ok());
  EXPECT_TRUE(parseDeviceXML("<?xml version=\"1.0\"?><root/>").ok());
}

// Covers empty input, a body element that is never closed, and text with no element at all. The
// second is what a server's error page looks like, and the fetch does hand such pages to the
// parser.
TEST(ParseDeviceXMLTest, RefusesDocumentsThatAreNotWellFormed) {
  EXPECT_FALSE(parseDeviceXML("").ok());
  EXPECT_FALSE(parseDeviceXML("<html><body>404 Not Found</html>").ok());
  EXPECT_FALSE(parseDeviceXML("not xml at all").ok());
}

// One row of the resolution table. The name becomes part of the test's name, so it has to be
// unique within the table and made of letters and digits. The pointers refer to string literals,
// so rows can be copied freely.
struct ResolveCase {
  const char* name;
  const char* base;
  const char* ref;
  const char* expected;
};

class ResolveURLTest : public ::testing::TestWithParam<ResolveCase> {};

// The base comes first and the reference second; both are strings, so swapping them would still
// compile.
TEST_P(ResolveURLTest, Resolves) { EXPECT_EQ(resolveURL(GetParam().base, GetParam().ref), GetParam().expected); }

// A relative reference replaces the last segment of the base path: from /dev/desc/root.xml,
// "control/av" gives /dev/desc/control/av and "../av" climbs one folder to /dev/av. A reference
// starting with "//" takes only the scheme from the base, so the base's port is gone too. The last
// row has a blank in its path and comes back as it was, not as an error, so a caller can't assume
// that the result is absolute.
INSTANTIATE_TEST_SUITE_P(
    Cases, ResolveURLTest,
    ::testing::Values(
        ResolveCase{"Rooted", "http://192.168.1.50:8080/description.xml", "/upnp/control/AVTransport1",
                    "http://192.168.1.50:8080/upnp/control/AVTransport1"},
        ResolveCase{"RelativeToTheDescriptionsFolder", "http://192.168.1.50:8080/dev/desc/root.xml", "control/av",
                    "http://192.168.1.50:8080/dev/desc/control/av"},
        ResolveCase{"DotDot", "http://192.168.1.50:8080/dev/desc/root.xml", "../av", "http://192.168.1.50:8080/dev/av"},
        ResolveCase{"AbsoluteHttpUnchanged", "http://192.168.1.50:8080/d.xml", "http://192.168.1.51:9/x",
                    "http://192.168.1.51:9/x"},
        ResolveCase{"AbsoluteHttpsUnchanged", "http://192.168.1.50:8080/d.xml", "https://h/x", "https://h/x"},
        ResolveCase{"NetworkPath", "http://192.168.1.50:8080/d.xml", "//10.0.0.9/av", "http://10.0.0.9/av"},
        ResolveCase{"QueryKept", "http://192.168.1.50/d.xml", "/ctl?svc=av", "http://192.168.1.50/ctl?svc=av"},
        ResolveCase{"EmptyIsTheBase", "http://192.168.1.50/d.xml", "", "http://192.168.1.50/d.xml"},
        ResolveCase{"UnparsableUnchanged", "http://192.168.1.50/d.xml", "/a b", "/a b"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Covers only the name part of an ID; buildDevice puts the host and an underscore in front of it.
struct IDCase {
  const char* name;
  const char* friendlyName;
  const char* expected;
};

class SanitizeIDTest : public ::testing::TestWithParam<IDCase> {};

// Characters are dropped, not replaced, so different names can end up equal: "Sala TV" and
// "SalaTV" both give SalaTV.
TEST_P(SanitizeIDTest, KeepsASCIILettersAndDigits) {
  EXPECT_EQ(sanitizeID(GetParam().friendlyName), GetParam().expected);
}

// An accented letter takes two bytes in UTF-8 and both go, which turns Televisão into Televiso
// with no stray byte left. When nothing remains, whether the name was empty or had no ASCII letter
// or digit, the result is "device", so the part after the underscore is not blank.
INSTANTIATE_TEST_SUITE_P(Cases, SanitizeIDTest,
                         ::testing::Values(IDCase{"Blanks", "Sala de Estar", "SaladeEstar"},
                                           IDCase{"Punctuation", "Smart TV (192.168.1.50)", "SmartTV192168150"},
                                           IDCase{"CaseKept", "[LG] webOS TV UN55", "LGwebOSTVUN55"},
                                           IDCase{"AccentsDropped", "Televisão Quarto", "TelevisoQuarto"},
                                           IDCase{"OnlyNonASCII", "テレビ", "device"}, IDCase{"Empty", "", "device"}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

struct TypeCase {
  const char* name;
  const char* text;
  const char* expected;
};

class DeviceTypeTest : public ::testing::TestWithParam<TypeCase> {};

// The rules are tried on lower-case text, and the lowering happens before the call, so the rows
// can be written in the mixed case that real descriptions use.
TEST_P(DeviceTypeTest, FirstMatchingRuleWins) {
  EXPECT_EQ(deviceTypeFor(text::toLower(GetParam().text)), GetParam().expected);
}

// Rows with "Before" in their name match two rules and pin which comes first. In LGBeforeSamsung
// the winning letters occur only at the end of the model, "un55lg", so matching is by substring
// and not by whole word. GeneratedName ends in two blanks, as name, manufacturer and model joined
// by single blanks would with the last two empty; it falls through to the default.
INSTANTIATE_TEST_SUITE_P(
    Rules, DeviceTypeTest,
    ::testing::Values(TypeCase{"LG", "[LG] webOS TV LG Electronics OLED55", "LG Smart TV (webOS)"},
                      TypeCase{"WebOS", "Living Room webOS TV", "LG Smart TV (webOS)"},
                      TypeCase{"LGBeforeSamsung", "Samsung TV Samsung Electronics UN55LG", "LG Smart TV (webOS)"},
                      TypeCase{"Samsung", "Samsung TV Samsung Electronics UE55", "Samsung Smart TV (Tizen)"},
                      TypeCase{"Tizen", "Quarto Tizen TV", "Samsung Smart TV (Tizen)"},
                      TypeCase{"SonyBeforeAndroid", "Sony BRAVIA Sony Android TV", "Sony BRAVIA (Android TV)"},
                      TypeCase{"Roku", "Roku Ultra Roku 4800", "Roku TV"},
                      TypeCase{"Philips", "TV Philips 55PUS", "Philips Smart TV"},
                      TypeCase{"Chromecast", "Chromecast Ultra", "Chromecast / Google TV"},
                      TypeCase{"Google", "Sala Google Inc. Streamer", "Chromecast / Google TV"},
                      TypeCase{"Android", "Box Android TV", "Android TV"},
                      TypeCase{"Kodi", "Kodi (media) XBMC Foundation Kodi", "Kodi Media Center"},
                      TypeCase{"Xbmc", "Old XBMC", "Kodi Media Center"},
                      TypeCase{"Vlc", "VLC media player", "VLC (Renderer)"},
                      TypeCase{"None", "Harness TV 1 Ivo Clarysse, Henner Zeller GMediaRender", "Smart TV / DLNA"},
                      TypeCase{"GeneratedName", "Smart TV (192.168.1.50)  ", "Smart TV / DLNA"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Fields are filled by position and are all strings, so reordering ServiceXML would still compile
// but put values in the wrong place. The two left empty play no part in the choice.
ServiceXML service(const char* type, const char* controlURL) { return ServiceXML{type, "", controlURL, ""}; }

// Among the root's services the last match counts, so /av2 replaces /av1. The version number after
// the service name doesn't keep a service from matching.
TEST(ChooseControlURLsTest, RootServicesWinLastOneCounting) {
  DeviceXML xml;
  xml.services = {service("urn:schemas-upnp-org:service:AVTransport:1", "/av1"),
                  service("urn:schemas-upnp-org:service:RenderingControl:1", "/rc1"),
                  service("urn:schemas-upnp-org:service:AVTransport:2", "/av2")};
  // This one matches too, but is not taken because the root already offers an AVTransport.
  xml.devices = {EmbeddedDeviceXML{"", "", {service("urn:schemas-upnp-org:service:AVTransport:1", "/inner")}}};
  ControlURLs urls = chooseControlURLs(xml, "http://10.0.0.2:1400/d.xml");
  EXPECT_EQ(urls.avTransport, "http://10.0.0.2:1400/av2");
  EXPECT_EQ(urls.renderingControl, "http://10.0.0.2:1400/rc1");
}

// Each service is filled on its own. The root lacks AVTransport, so that comes from an embedded
// device, while its own RenderingControl stays even though the second embedded device offers
// another.
TEST(ChooseControlURLsTest, EmbeddedDevicesFillWhatIsMissingFirstOneCounting) {
  DeviceXML xml;
  xml.services = {service("urn:schemas-upnp-org:service:RenderingControl:1", "/root/rc")};
  xml.devices = {EmbeddedDeviceXML{"", "", {service("urn:schemas-upnp-org:service:ContentDirectory:1", "/cd")}},
                 EmbeddedDeviceXML{"",
                                   "",
                                   {service("urn:schemas-upnp-org:service:AVTransport:1", "/first/av"),
                                    service("urn:schemas-upnp-org:service:RenderingControl:1", "/first/rc")}},
                 EmbeddedDeviceXML{"", "", {service("urn:schemas-upnp-org:service:AVTransport:1", "/second/av")}}};
  ControlURLs urls = chooseControlURLs(xml, "http://10.0.0.2/dev/d.xml");
  // Among embedded devices the first match wins, the reverse of the rule for the root's own
  // services: /first/av is kept and /second/av ignored.
  EXPECT_EQ(urls.avTransport, "http://10.0.0.2/first/av");
  EXPECT_EQ(urls.renderingControl, "http://10.0.0.2/root/rc");
}

// A control URL on another host is skipped, not stored as a blank. The later AVTransport entry
// would win by order, but as it points elsewhere the earlier /av stays.
TEST(ChooseControlURLsTest, ControlURLsOnAnotherHostCountAsAbsent) {
  DeviceXML xml;
  xml.services = {service("urn:schemas-upnp-org:service:AVTransport:1", "/av"),
                  service("urn:schemas-upnp-org:service:AVTransport:1", "http://127.0.0.1:8080/api/server/shutdown"),
                  service("urn:schemas-upnp-org:service:RenderingControl:1", "//10.0.0.99/rc")};
  ControlURLs urls = chooseControlURLs(xml, "http://10.0.0.2:49494/d.xml");
  EXPECT_EQ(urls.avTransport, "http://10.0.0.2:49494/av");
  // The "//" form names another host without any scheme, so the host has to be compared on the
  // resolved URL and not judged by how the reference begins.
  EXPECT_EQ(urls.renderingControl, "");

  // With no acceptable entry the result is an empty string. The ftp entry is on the right host and
  // is still refused, so the scheme counts as well as the host.
  DeviceXML foreignOnly;
  foreignOnly.services = {service("urn:schemas-upnp-org:service:AVTransport:1", "http://10.0.0.3/av"),
                          service("urn:schemas-upnp-org:service:AVTransport:1", "ftp://10.0.0.2/av")};
  EXPECT_EQ(chooseControlURLs(foreignOnly, "http://10.0.0.2:49494/d.xml").avTransport, "");
}

// A name that begins with the describing host's address is another host:
// the HTTP client would connect to the whole name.
TEST(ChooseControlURLsTest, ANameBeginningWithTheHostsAddressIsAnotherHost) {
  DeviceXML xml;
  // Both hosts start with the very text of the describing host, so comparing prefixes would accept
  // them. In the second the only difference is a '-' ahead of the port; the host must match as a
  // whole.
  xml.services = {service("urn:schemas-upnp-org:service:AVTransport:1", "http://10.0.0.2.127.0.0.1.nip.io/av"),
                  service("urn:schemas-upnp-org:service:RenderingControl:1", "http://10.0.0.2-:9197/rc")};
  ControlURLs urls = chooseControlURLs(xml, "http://10.0.0.2:49494/d.xml");
  EXPECT_EQ(urls.avTransport, "");
  EXPECT_EQ(urls.renderingControl, "");
}

TEST(ChooseControlURLsTest, AnotherPortOnTheSameHostIsUsed) {
  DeviceXML xml;
  // Only the hosts are compared, so port 9000 is fine beside a description on 49494. The line
  // breaks and blanks around the address are trimmed here, because the parser leaves them in.
  xml.services = {service("urn:schemas-upnp-org:service:AVTransport:1", "\n   http://10.0.0.2:9000/av\n  ")};
  EXPECT_EQ(chooseControlURLs(xml, "http://10.0.0.2:49494/d.xml").avTransport, "http://10.0.0.2:9000/av");
}

TEST(BuildDeviceTest, FillsTheRecordFromTheDescription) {
  auto xml = parseDeviceXML(kRendererXML);
  ASSERT_TRUE(xml.ok());
  // The location serves three ends: it is stored as given, it is the base for the control URLs,
  // and its host becomes the IP and the start of the ID.
  auto device = buildDevice("http://10.231.0.2:49494/description.xml", *xml);
  ASSERT_TRUE(device.has_value());
  // Host, underscore, then the name without its blank. The port is left out, so the same name
  // served from two ports of one host gives the same ID.
  EXPECT_EQ(device->ID, "10.231.0.2_LivingRoom");
  EXPECT_EQ(device->FriendlyName, "Living Room");
  EXPECT_EQ(device->Manufacturer, "Ivo Clarysse, Henner Zeller");
  EXPECT_EQ(device->ModelName, "GMediaRender");
  EXPECT_EQ(device->Location, "http://10.231.0.2:49494/description.xml");
  EXPECT_EQ(device->AVTransportURL, "http://10.231.0.2:49494/upnp/control/rendertransport1");
  // ControlURL repeats the AVTransport address; code that changes one has to change the other.
  EXPECT_EQ(device->ControlURL, device->AVTransportURL);
  EXPECT_EQ(device->RenderingControlURL, "http://10.231.0.2:49494/upnp/control/rendercontrol1");
  EXPECT_EQ(device->IP, "10.231.0.2");
  EXPECT_EQ(device->DeviceType, "Smart TV / DLNA");
  EXPECT_EQ(device->IconURL, "");
}

TEST(BuildDeviceTest, AnEmptyFriendlyNameIsNamedAfterTheHost) {
  DeviceXML xml;
  xml.manufacturer = "Samsung Electronics";
  xml.services = {service("urn:schemas-upnp-org:service:AVTransport:1", "/upnp/control/AVTransport1")};
  auto device = buildDevice("http://192.168.1.50:8080/description.xml", xml);
  ASSERT_TRUE(device.has_value());
  EXPECT_EQ(device->FriendlyName, "Smart TV (192.168.1.50)");
  EXPECT_EQ(device->ID, "192.168.1.50_SmartTV192168150");
  EXPECT_EQ(device->DeviceType, "Samsung Smart TV (Tizen)");
  EXPECT_EQ(device->AVTransportURL, "http://192.168.1.50:8080/upnp/control/AVTransport1");
  // A missing RenderingControl leaves its URL empty but doesn't prevent the record.
  EXPECT_EQ(device->RenderingControlURL, "");
}

// The router even offers RenderingControl; AVTransport alone decides whether there is a device,
// and its absence gives an empty optional.
TEST(BuildDeviceTest, NoAVTransportIsNotARenderer) {
  DeviceXML router;
  router.friendlyName = "Home Router";
  router.services = {service("urn:schemas-upnp-org:service:WANIPConnection:1", "/wan"),
                     service("urn:schemas-upnp-org:service:RenderingControl:1", "/rc")};
  EXPECT_FALSE(buildDevice("http://192.168.1.1:5000/rootDesc.xml", router).has_value());
}

}  // namespace
}  // namespace tovira::upnp
