/*
 * Checks how a renderer's answer about its formats becomes a decision on whether a file can be
 * played. The tests follow the data: the Sink text is taken out of a SOAP response, split into a
 * list of MIME types, and that list is asked about one type or about video in general. A last test
 * covers the step before these, finding the control URL that such a request goes to. Each test
 * builds its own input, so they can run in any order.
 */
#include "upnp/protocol_info.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "upnp/description.h"

namespace tovira::upnp {
namespace {

using List = std::vector<std::string>;

struct ParseCase {
  // Only printed when a case fails; it has no part in the comparison.
  const char* name;
  std::string sink;
  List expected;
};

// An entry is protocol:network:format:extra, and only the format is kept, cut at its first
// semicolon and lowercased: "Audio/L16;rate=44100;channels=2" gives "audio/l16". The fourth field
// may hold colons of its own, but an entry without a fourth field is skipped. Duplicates are
// judged by format alone, so two entries that differ only in the last field give one result.
TEST(ParseSinkProtocolsTest, TakesTheHttpFormatsOfEveryEntry) {
  const std::vector<ParseCase> cases = {
      {"gmediarender's form",
       "http-get:*:audio/mpeg:*,http-get:*:video/quicktime:*",
       {"audio/mpeg", "video/quicktime"}},
      {"DLNA fourth field with colons and semicolons",
       "http-get:*:video/mp4:DLNA.ORG_PN=AVC_MP4_BL;DLNA.ORG_OP=01:extra,http-get:*:audio/mp4:*",
       {"video/mp4", "audio/mp4"}},
      {"parameters and letter case",
       "http-get:*:Audio/L16;rate=44100;channels=2:*,HTTP-GET:*:VIDEO/MP4:*",
       {"audio/l16", "video/mp4"}},
      {"blanks and line breaks around entries",
       " http-get:*:video/mp4:* ,\n http-get:*:image/jpeg:*\n",
       {"video/mp4", "image/jpeg"}},
      {"other protocols are skipped",
       "rtsp-rtp-udp:*:video/mp4:*,internal:*:audio/x-flac:*,http-get:*:audio/flac:*",
       {"audio/flac"}},
      {"short and empty entries are skipped",
       "http-get:*:video/mp4,http-get:*::*,,:::,http-get:*:video/webm:*",
       {"video/webm"}},
      {"a format with blanks inside is garbage",
       "http-get:*:video/mp4 x:*,http-get:*:video/a\tb:*,http-get:*:a/b:*",
       {"a/b"}},
      {"each type once", "http-get:*:video/mp4:a,http-get:*:video/mp4:b", {"video/mp4"}},
      {"wildcards kept", "http-get:*:*:*,http-get:*:video/*:*", {"*", "video/*"}},
      {"empty list", "", {}},
  };
  // Comparing whole vectors also checks the order, which is that of first appearance in the sink.
  for (const ParseCase& c : cases) EXPECT_EQ(parseSinkProtocols(c.sink), c.expected) << c.name;
}

// The number in each subtype keeps the types distinct; repeated ones would collapse into one and
// never reach the bound.
TEST(ParseSinkProtocolsTest, StopsAtItsBound) {
  std::string sink;
  for (std::size_t i = 0; i < kMaxSinkMimeTypes + 50; ++i) sink += "http-get:*:video/x-" + std::to_string(i) + ":*,";
  EXPECT_EQ(parseSinkProtocols(sink).size(), kMaxSinkMimeTypes);
}

struct AcceptCase {
  List accepted;
  const char* mime;
  bool accepts;
  const char* spelling;  // "" when not accepted
};

// The spelling returned is the one from the accepted list, not the one asked for: "video/mp4"
// against a list with only "video/quicktime" gives "video/quicktime". A wildcard has no spelling
// to offer, so there the type asked for comes back.
TEST(AcceptsMimeTest, SpellingsOfOneFormatCountAsOne) {
  const std::vector<AcceptCase> cases = {
      {{"video/quicktime"}, "video/mp4", true, "video/quicktime"},
      {{"video/x-m4v"}, "video/mp4", true, "video/x-m4v"},
      {{"video/mp4"}, "video/quicktime", true, "video/mp4"},
      {{"video/mp4", "video/quicktime"}, "video/mp4", true, "video/mp4"},
      {{"audio/x-m4a"}, "audio/mp4", true, "audio/x-m4a"},
      {{"audio/mp4"}, "audio/x-m4a", true, "audio/mp4"},
      {{"video/x-mkv"}, "video/x-matroska", true, "video/x-mkv"},
      {{"video/x-matroska"}, "video/x-mkv", true, "video/x-matroska"},
      {{"video/x-matroska"}, "video/mp4", false, ""},
      {{"audio/mp4"}, "video/mp4", false, ""},
      {{"video/*"}, "video/x-msvideo", true, "video/x-msvideo"},
      {{"video/*"}, "audio/mpeg", false, ""},
      {{"*"}, "audio/flac", true, "audio/flac"},
      {{"video/mp4"}, "VIDEO/MP4", true, "video/mp4"},
      {{"video/mp4"}, "", false, ""},
      {{}, "video/mp4", false, ""},
  };
  for (const AcceptCase& c : cases) {
    EXPECT_EQ(acceptsMime(c.accepted, c.mime), c.accepts)
        << c.mime << " against " << ::testing::PrintToString(c.accepted);
    // No match is nullopt, which value_or turns into the "" used in the table.
    EXPECT_EQ(acceptedSpelling(c.accepted, c.mime).value_or(""), c.spelling) << c.mime;
  }
}

// A wildcard counts as video, while an empty list accepts nothing.
TEST(AcceptsMimeTest, AnyVideo) {
  EXPECT_TRUE(acceptsAnyVideo({"audio/mpeg", "video/x-h264"}));
  EXPECT_TRUE(acceptsAnyVideo({"*"}));
  EXPECT_TRUE(acceptsAnyVideo({"video/*"}));
  EXPECT_FALSE(acceptsAnyVideo({"audio/mpeg", "audio/mp4", "image/jpeg"}));
  EXPECT_FALSE(acceptsAnyVideo({}));
}

// The text comes back with its entities decoded once, so "&amp;" in the response is "&" in the
// result.
TEST(SinkFromResponseTest, ReadsTheSinkWhateverItsPrefixAndDecodesEntities) {
  EXPECT_EQ(sinkFromResponse(R"(<?xml version="1.0"?><s:Envelope xmlns:s="x"><s:Body>)"
                             R"(<u:GetProtocolInfoResponse xmlns:u="y"><Source></Source>)"
                             R"(<Sink>http-get:*:video/mp4:*,http-get:*:audio/L16;rate=44100&amp;x:*</Sink>)"
                             R"(</u:GetProtocolInfoResponse></s:Body></s:Envelope>)"),
            "http-get:*:video/mp4:*,http-get:*:audio/L16;rate=44100&x:*");
  EXPECT_EQ(sinkFromResponse(R"(<e:Envelope xmlns:e="x"><m:Sink>http-get:*:a/b:*</m:Sink></e:Envelope>)"),
            "http-get:*:a/b:*");
  // A missing or unclosed Sink gives nullopt, not an empty string.
  EXPECT_EQ(sinkFromResponse("<Envelope><Source>x</Source></Envelope>"), std::nullopt);
  EXPECT_EQ(sinkFromResponse("<Envelope><Sink>unclosed"), std::nullopt);
  EXPECT_EQ(sinkFromResponse(""), std::nullopt);
}

// The version at the end of the service type is not fixed to 1. The full type is returned beside
// the URL, here ending in ":2".
TEST(ChooseControlURLsTest, FindsTheConnectionManagerWithItsServiceType) {
  DeviceXML xml;
  xml.services = {{"urn:schemas-upnp-org:service:ConnectionManager:2", "", "/cm", ""},
                  {"urn:schemas-upnp-org:service:AVTransport:2", "", "/avt", ""}};
  // "/cm" is resolved against the description's address: scheme, host and port stay and the path
  // is replaced.
  ControlURLs urls = chooseControlURLs(xml, "http://10.0.0.5:49500/desc.xml");
  EXPECT_EQ(urls.connectionManager, "http://10.0.0.5:49500/cm");
  EXPECT_EQ(urls.connectionManagerType, "urn:schemas-upnp-org:service:ConnectionManager:2");
  // One on another host counts as absent, like every control URL.
  xml.services[0].controlURL = "http://10.0.0.9/cm";
  EXPECT_EQ(chooseControlURLs(xml, "http://10.0.0.5:49500/desc.xml").connectionManager, "");
}

}  // namespace
}  // namespace tovira::upnp
