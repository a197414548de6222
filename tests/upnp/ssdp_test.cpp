/*
 * Checks both directions of SSDP discovery without a network: the search datagram and the targets
 * it is sent for, then the reading of an answer. From an answer comes the LOCATION header, and its
 * URL is accepted or refused by comparing it with the address the answer came from. The two steps
 * are tested apart, so the location cases need no datagram. Both tables give a name to each case,
 * which becomes part of the test's name.
 */
#include "upnp/ssdp.h"

#include <string>

#include <gtest/gtest.h>

namespace tovira::upnp {
namespace {

// Every line ends in CR LF, and the empty line at the end closes the header block.
TEST(BuildMSearchTest, IsTheSixLineDatagramEndingWithAnEmptyLine) {
  const std::string target = "urn:schemas-upnp-org:device:MediaRenderer:1";
  const std::string datagram = buildMSearch(target);
  EXPECT_EQ(datagram,
            "M-SEARCH * HTTP/1.1\r\n"
            "HOST: 239.255.255.250:1900\r\n"
            "MAN: \"ssdp:discover\"\r\n"
            "MX: 3\r\n"
            "ST: urn:schemas-upnp-org:device:MediaRenderer:1\r\n"
            "\r\n");
  // The fixed text is 21 + 28 + 22 + 7 bytes for the first four lines, 4 for "ST: " and 2 for each
  // of the last two line ends, 86 in all.
  EXPECT_EQ(datagram.size(), 86 + target.size());
}

// The order is part of the contract: the renderer's device type and its two services come before
// the general targets, which other kinds of device answer too.
TEST(SearchTargetsTest, AreSentInThisOrder) {
  EXPECT_EQ(kSearchTargets[0], "urn:schemas-upnp-org:device:MediaRenderer:1");
  EXPECT_EQ(kSearchTargets[1], "urn:schemas-upnp-org:service:AVTransport:1");
  EXPECT_EQ(kSearchTargets[2], "urn:schemas-upnp-org:service:RenderingControl:1");
  EXPECT_EQ(kSearchTargets[3], "upnp:rootdevice");
  EXPECT_EQ(kSearchTargets[4], "ssdp:all");
}

struct HeaderCase {
  const char* name;
  std::string datagram;
  // Empty when the header is not there.
  std::string expected;
};

class ExtractHeaderTest : public ::testing::TestWithParam<HeaderCase> {};

// The name asked for stays "LOCATION" while the datagrams vary in case, blanks and line ends. The
// whole name must match, so "X-LOCATION" is not found, and only the first colon separates, so a
// port in the value survives. Of two matching lines the first counts.
TEST_P(ExtractHeaderTest, FindsTheLocation) {
  EXPECT_EQ(extractHeader(GetParam().datagram, "LOCATION"), GetParam().expected);
}

// The answer libupnp sends, with the spellings other stacks use.
INSTANTIATE_TEST_SUITE_P(
    Variants, ExtractHeaderTest,
    ::testing::Values(
        HeaderCase{"UpperCase",
                   "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=100\r\nLOCATION: http://10.0.0.2:49494/d.xml\r\n"
                   "ST: upnp:rootdevice\r\n\r\n",
                   "http://10.0.0.2:49494/d.xml"},
        HeaderCase{"MixedCase", "HTTP/1.1 200 OK\r\nLocation: http://a/d.xml\r\n\r\n", "http://a/d.xml"},
        HeaderCase{"LowerCase", "HTTP/1.1 200 OK\r\nlocation: http://a/d.xml\r\n\r\n", "http://a/d.xml"},
        HeaderCase{"BlankBeforeColon", "HTTP/1.1 200 OK\r\nLOCATION : http://a/d.xml\r\n\r\n", "http://a/d.xml"},
        HeaderCase{"SpacesAroundValue", "HTTP/1.1 200 OK\r\nLOCATION:   http://a/d.xml  \t\r\n\r\n", "http://a/d.xml"},
        HeaderCase{"NoBlankAfterColon", "HTTP/1.1 200 OK\r\nLOCATION:http://a/d.xml\r\n\r\n", "http://a/d.xml"},
        HeaderCase{"LFOnly", "HTTP/1.1 200 OK\nLOCATION: http://a/d.xml\n\n", "http://a/d.xml"},
        HeaderCase{"FirstLineWins", "HTTP/1.1 200 OK\r\nLOCATION: http://a/1.xml\r\nLOCATION: http://a/2.xml\r\n",
                   "http://a/1.xml"},
        HeaderCase{"ColonsInValueKept", "LOCATION: http://10.0.0.2:8080/x:y\r\n", "http://10.0.0.2:8080/x:y"},
        HeaderCase{"Missing", "HTTP/1.1 200 OK\r\nST: upnp:rootdevice\r\nUSN: uuid:1\r\n\r\n", ""},
        HeaderCase{"OtherHeaderEndingInLocation", "HTTP/1.1 200 OK\r\nX-LOCATION: http://a/x.xml\r\n\r\n", ""},
        HeaderCase{"EmptyDatagram", "", ""}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

struct LocationCase {
  const char* name;
  const char* location;
  // The address the answer came from, without a port.
  const char* source;
  bool allowed;
};

class LocationAllowedTest : public ::testing::TestWithParam<LocationCase> {};

TEST_P(LocationAllowedTest, OnlyHttpOnTheAnsweringHost) {
  EXPECT_EQ(locationAllowed(GetParam().location, GetParam().source), GetParam().allowed);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LocationAllowedTest,
    ::testing::Values(LocationCase{"SameHost", "http://10.231.0.2:49494/description.xml", "10.231.0.2", true},
                      LocationCase{"SameHostNoPort", "http://192.168.1.50/d.xml", "192.168.1.50", true},
                      LocationCase{"UpperCaseScheme", "HTTP://10.0.0.2:80/d.xml", "10.0.0.2", true},
                      LocationCase{"OtherHost", "http://10.231.0.3:49494/description.xml", "10.231.0.2", false},
                      LocationCase{"Loopback", "http://127.0.0.1:8080/api/status", "10.231.0.2", false},
                      LocationCase{"HostName", "http://tv.local:49494/d.xml", "10.231.0.2", false},
                      LocationCase{"Https", "https://10.0.0.2/d.xml", "10.0.0.2", false},
                      LocationCase{"FileScheme", "file:///etc/passwd", "10.0.0.2", false},
                      LocationCase{"Relative", "/description.xml", "10.0.0.2", false},
                      LocationCase{"LeadingZeros", "http://010.000.000.002/d.xml", "10.0.0.2", false},
                      LocationCase{"UserInfoTrick", "http://10.0.0.2@127.0.0.1/d.xml", "10.0.0.2", false},
                      LocationCase{"NotAURL", "http://[broken", "10.0.0.2", false},
                      // Names that begin with the sender's address: the URL parser
                      // stops at the address, the HTTP client connects to the name.
                      LocationCase{"NameAfterTheAddress", "http://10.0.0.2.127.0.0.1.nip.io/d.xml", "10.0.0.2", false},
                      LocationCase{"LetterAfterTheAddress", "http://10.0.0.2x/d.xml", "10.0.0.2", false},
                      LocationCase{"DashAfterTheAddress", "http://10.0.0.2-:9197/rc", "10.0.0.2", false},
                      LocationCase{"NoPath", "http://10.0.0.2:49494", "10.0.0.2", true}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace tovira::upnp
