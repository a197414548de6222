/*
 * Pins down the text exchanged with a renderer over SOAP: envelopes and action headers, escaped
 * strings, DIDL-Lite metadata, seek times, speed spellings and tags read from responses. Escaping
 * is what ties them together, because metadata is an XML document carried as text inside another
 * one, so a title is escaped twice and the URL beside it once for each document it passes through.
 * One test therefore parses the envelope and then the metadata with pugixml, to show that both
 * layers come off again. Tables of cases drive the parts with many input forms.
 */
#include "upnp/soap.h"

#include <string>

#include <gtest/gtest.h>
#include <pugixml.hpp>

namespace tovira::upnp {
namespace {

// Arguments appear in the order given, the service type becomes the namespace of the action
// element, and no line break follows the closing tag.
TEST(BuildEnvelopeTest, IsExactlyThisText) {
  EXPECT_EQ(buildEnvelope(kAVTransportService, "Play", {{"InstanceID", "0"}, {"Speed", "1"}}),
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
            "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
            "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">\n"
            "  <s:Body>\n"
            "    <u:Play xmlns:u=\"urn:schemas-upnp-org:service:AVTransport:1\">\n"
            "      <InstanceID>0</InstanceID>\n"
            "      <Speed>1</Speed>\n"
            "    </u:Play>\n"
            "  </s:Body>\n"
            "</s:Envelope>");
}

// The double quotes belong to the header's value, around the service type, "#" and the action.
TEST(BuildEnvelopeTest, NamesTheServiceInTheActionHeader) {
  EXPECT_EQ(soapActionHeader(kRenderingControlService, "SetVolume"),
            "\"urn:schemas-upnp-org:service:RenderingControl:1#SetVolume\"");
}

// Text that already holds an entity is escaped again, "&amp;" to "&amp;amp;", so each call adds
// one layer and must match one layer of XML.
TEST(EscapeXMLTest, EscapesTheFiveCharactersOnce) {
  EXPECT_EQ(escapeXML(R"(Tom & Jerry's "<Best>")"), "Tom &amp; Jerry&apos;s &quot;&lt;Best&gt;&quot;");
  EXPECT_EQ(escapeXML("&amp;"), "&amp;amp;");
  EXPECT_EQ(escapeXML("Ação"), "Ação");
  EXPECT_EQ(escapeXML(""), "");
}

// Characters XML 1.0 does not allow: a renderer's parser refuses the whole
// envelope for one of them, so they are dropped from every text we send.
struct ControlCase {
  // Becomes the end of the test's name, so it must be unique and made of letters, digits or
  // underscores, as GoogleTest requires.
  std::string name;
  // A std::string and not a const char*, because the Nul case has a zero byte in the middle and
  // gives its length, 3, explicitly.
  std::string in;
  std::string out;
};

class XMLControlCharacterTest : public ::testing::TestWithParam<ControlCase> {};

TEST_P(XMLControlCharacterTest, AreDroppedFromEscapedText) { EXPECT_EQ(escapeXML(GetParam().in), GetParam().out); }

// In InvalidAroundAControl, dropping 0B first would leave EF BF BE, which is U+FFFE, itself not
// allowed. Checking the UTF-8 before that gives a U+FFFD on each side instead. Replacement is not
// byte for byte: the cut sequence EF BF becomes a single U+FFFD. Where a literal is split before
// "b", that keeps the letter from being read as another hex digit of the escape.
INSTANTIATE_TEST_SUITE_P(
    Cases, XMLControlCharacterTest,
    ::testing::Values(ControlCase{"OneInAName", "Fil\x01me", "Filme"}, ControlCase{"Nul", std::string("a\0b", 3), "ab"},
                      ControlCase{"BelowTab", "\x02\x03\x04\x05\x06\x07\x08", ""},
                      ControlCase{"VerticalTabAndFormFeed",
                                  "a\x0B\x0C"
                                  "b",
                                  "ab"},
                      ControlCase{"AboveCarriageReturn",
                                  "\x0E\x0F\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19\x1A\x1B\x1C\x1D\x1E\x1F", ""},
                      // Tab, line feed and carriage return are allowed, and so is DEL.
                      ControlCase{"AllowedOnesStay", "a\tb\nc\rd\x7F", "a\tb\nc\rd\x7F"},
                      // Bytes that are not UTF-8 (a Latin-1 name) become U+FFFD, so that
                      // dropping a control byte cannot join them into U+FFFE.
                      ControlCase{"Latin1", "Caf\xE9", "Caf\xEF\xBF\xBD"},
                      ControlCase{"InvalidAroundAControl", "\xEF\x0B\xBF\xBE", "\xEF\xBF\xBD\xEF\xBF\xBD"},
                      ControlCase{"NonCharacters", "x\xEF\xBF\xBEy\xEF\xBF\xBFz", "xyz"},
                      // U+FFFD and other characters stay.
                      ControlCase{"OtherCharactersStay", "\xEF\xBF\xBD A\xC3\xA7\xC3\xA3o \xF0\x9F\x8E\xAC",
                                  "\xEF\xBF\xBD A\xC3\xA7\xC3\xA3o \xF0\x9F\x8E\xAC"},
                      ControlCase{"AmongEscapes", "&\x01<\x1F>", "&amp;&lt;&gt;"},
                      ControlCase{"CutSequenceIsReplaced", "\xEF\xBF", "\xEF\xBF\xBD"}),
    [](const auto& param_info) { return param_info.param.name; });

TEST(DIDLLiteTest, ControlCharactersInTheTitleAndURLAreDropped) {
  const std::string didl = didlLiteMetadata("Tom\x01 & \x1BJerry\xEF\xBF\xBF", "video/mp4",
                                            "http://h/stream/a\x07\x0C"
                                            "b");
  // The ampersand shows both layers: "&" becomes "&amp;" for the metadata document and "&amp;amp;"
  // for the envelope.
  EXPECT_NE(didl.find("&lt;dc:title&gt;Tom &amp;amp; Jerry&lt;/dc:title&gt;"), std::string::npos) << didl;
  EXPECT_NE(didl.find("&gt;http://h/stream/ab&lt;/res&gt;"), std::string::npos) << didl;
}

struct ClassCase {
  const char* mime;
  const char* upnpClass;
};

class UPnPClassTest : public ::testing::TestWithParam<ClassCase> {};

// The prefix is compared with its letter case, so "Image/JPEG" is not taken for an image. Whatever
// is neither image nor audio, the empty type included, falls back to videoItem.
TEST_P(UPnPClassTest, FollowsTheMIMETypesPrefix) {
  const std::string didl = didlLiteMetadata("T", GetParam().mime, "http://10.0.0.1:8080/stream/ab");
  EXPECT_NE(didl.find(std::string("&lt;upnp:class&gt;") + GetParam().upnpClass + "&lt;/upnp:class&gt;"),
            std::string::npos)
      << didl;
  // The MIME type goes into protocolInfo as it was given, even when the class fell back. The
  // quotes around the attribute stay literal because the outer escaping leaves them alone, which
  // XML allows in element text.
  EXPECT_NE(didl.find(std::string("protocolInfo=\"http-get:*:") + GetParam().mime +
                      ":DLNA.ORG_OP=11;DLNA.ORG_CI=0;DLNA.ORG_FLAGS=01700000000000000000000000000000\""),
            std::string::npos)
      << didl;
}

INSTANTIATE_TEST_SUITE_P(Types, UPnPClassTest,
                         ::testing::Values(ClassCase{"image/jpeg", "object.item.imageItem.photo"},
                                           ClassCase{"audio/flac", "object.item.audioItem.musicTrack"},
                                           ClassCase{"audio/mpeg", "object.item.audioItem.musicTrack"},
                                           ClassCase{"video/mp4", "object.item.videoItem"},
                                           ClassCase{"video/x-matroska", "object.item.videoItem"},
                                           ClassCase{"Image/JPEG", "object.item.videoItem"},
                                           ClassCase{"", "object.item.videoItem"}));

// The result is already escaped for the envelope, so a caller puts it in as it is.
TEST(DIDLLiteTest, IsTheEscapedDocumentWithNothingBetweenTags) {
  EXPECT_EQ(didlLiteMetadata("Filme", "video/mp4", "http://10.0.0.1:8080/stream/0123456789abcdef"),
            "&lt;DIDL-Lite xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\" "
            "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
            "xmlns:upnp=\"urn:schemas-upnp-org:metadata-1-0/upnp/\"&gt;"
            "&lt;item id=\"0\" parentID=\"0\" restricted=\"1\"&gt;"
            "&lt;dc:title&gt;Filme&lt;/dc:title&gt;"
            "&lt;upnp:class&gt;object.item.videoItem&lt;/upnp:class&gt;"
            "&lt;res protocolInfo=\"http-get:*:video/mp4:DLNA.ORG_OP=11;DLNA.ORG_CI=0;"
            "DLNA.ORG_FLAGS=01700000000000000000000000000000\"&gt;"
            "http://10.0.0.1:8080/stream/0123456789abcdef&lt;/res&gt;"
            "&lt;/item&gt;&lt;/DIDL-Lite&gt;");
}

// The two colons in a row keep the empty third field, so the DLNA part remains the fourth.
TEST(DIDLLiteTest, AnEmptyMIMETypeLeavesTheProtocolInfoFieldEmpty) {
  EXPECT_NE(didlLiteMetadata("T", "", "u").find("protocolInfo=\"http-get:*::DLNA.ORG_OP=11;"), std::string::npos);
}

// What the renderer does with the envelope: read CurrentURIMetaData as XML
// text, then read that text as a DIDL-Lite document.
TEST(DIDLLiteTest, TheRendererReadsBackTheTitleAndURLUnchanged) {
  const std::string title = "Tom & Jerry's <Best> \"Of\"";
  const std::string url = "http://10.0.0.1:8080/stream/ab?x=1&y=2";
  // buildEnvelope inserts values without escaping them, so the URL is escaped here, while the
  // metadata arrives escaped. One more layer on either would make the comparisons below fail.
  const std::string envelope = buildEnvelope(kAVTransportService, "SetAVTransportURI",
                                             {{"InstanceID", "0"},
                                              {"CurrentURI", escapeXML(url)},
                                              {"CurrentURIMetaData", didlLiteMetadata(title, "video/mp4", url)}});

  pugi::xml_document soap;
  // ASSERT stops here, since nothing below means anything without a parsed envelope.
  ASSERT_TRUE(soap.load_string(envelope.c_str()));
  // pugixml does not resolve namespaces, so prefixes are matched as part of the name. A missing
  // child gives an empty node, and the checks then fail on empty text instead of crashing.
  pugi::xml_node action = soap.child("s:Envelope").child("s:Body").child("u:SetAVTransportURI");
  EXPECT_EQ(std::string(action.child_value("CurrentURI")), url);

  pugi::xml_document didl;
  // child_value has already decoded the outer layer, so this parses real tags.
  ASSERT_TRUE(didl.load_string(action.child_value("CurrentURIMetaData")))
      << "metadata is not well-formed: " << action.child_value("CurrentURIMetaData");
  pugi::xml_node item = didl.child("DIDL-Lite").child("item");
  EXPECT_EQ(std::string(item.child_value("dc:title")), title);
  // Without std::string this would compare two pointers, not their text.
  EXPECT_EQ(std::string(item.child_value("upnp:class")), "object.item.videoItem");
  EXPECT_EQ(std::string(item.child_value("res")), url);
}

// "<" becomes "&lt;" and then "&amp;lt;", while the metadata's own tags are escaped only once.
TEST(DIDLLiteTest, TitleCharactersAreEscapedForTheDocumentAndForTheEnvelope) {
  const std::string didl = didlLiteMetadata("Tom & Jerry <2> Don't", "video/mp4", "u");
  EXPECT_NE(didl.find("&lt;dc:title&gt;Tom &amp;amp; Jerry &amp;lt;2&amp;gt; Don&amp;apos;t&lt;/dc:title&gt;"),
            std::string::npos)
      << didl;
}

struct SeekCase {
  const char* position;
  const char* target;
};

class FormatSeekTimeTest : public ::testing::TestWithParam<SeekCase> {};

TEST_P(FormatSeekTimeTest, Formats) { EXPECT_EQ(formatSeekTime(GetParam().position), GetParam().target); }

// A plain number is a count of seconds: 3725 is 3600 + 2 * 60 + 5, so "01:02:05". With colons the
// fields are kept without carrying, so "0:90" stays "00:00:90". Fractions are cut, not rounded. An
// unreadable or negative field counts as zero on its own, as in "1:-5:10", and so does a number
// too large to hold.
INSTANTIATE_TEST_SUITE_P(
    Positions, FormatSeekTimeTest,
    ::testing::Values(SeekCase{"90", "00:01:30"}, SeekCase{"3725", "01:02:05"}, SeekCase{"1:30", "00:01:30"},
                      SeekCase{"0:90", "00:00:90"}, SeekCase{"1:02:03", "01:02:03"}, SeekCase{"12.7", "00:00:12"},
                      SeekCase{"1:30.5", "00:01:30"}, SeekCase{"", "00:00:00"}, SeekCase{"abc", "00:00:00"},
                      SeekCase{"1:2:3:4", "00:00:01"}, SeekCase{"100:00:00", "100:00:00"},
                      SeekCase{"  95  ", "00:01:35"}, SeekCase{"1: 05", "00:01:05"}, SeekCase{"+61", "00:01:01"},
                      SeekCase{"x:30", "00:00:30"}, SeekCase{"-30", "00:00:00"}, SeekCase{"1:-5:10", "01:00:10"},
                      SeekCase{"99999999999999999999", "00:00:00"}, SeekCase{"0", "00:00:00"}));

// The first candidate is the speed asked for, without blanks around it, and an empty one means
// "1". Spellings are looked up by text, not by value: "2" has alternatives, but "2.0" comes back
// alone.
TEST(SpeedCandidatesTest, TriesTheSpellingsRenderersAccept) {
  using V = std::vector<std::string>;
  // The parentheses around V{...} keep the macro from taking the commas in the braces as
  // separators of its arguments.
  EXPECT_EQ(speedCandidates("1"), (V{"1", "1/1", "1.0", "NORMAL"}));
  EXPECT_EQ(speedCandidates(""), (V{"1", "1/1", "1.0", "NORMAL"}));
  EXPECT_EQ(speedCandidates("  "), (V{"1", "1/1", "1.0", "NORMAL"}));
  EXPECT_EQ(speedCandidates("2"), (V{"2", "2/1", "2.0", "2x"}));
  EXPECT_EQ(speedCandidates("3"), (V{"3", "3/1", "3.0", "3x"}));
  EXPECT_EQ(speedCandidates(" 1.5 "), (V{"1.5", "3/2", "1.5x", "15/10"}));
  EXPECT_EQ(speedCandidates("0.5"), (V{"0.5"}));
  EXPECT_EQ(speedCandidates("2.0"), (V{"2.0"}));
}

// Only the bare tag matches: a prefix or an attribute on it gives "", the same result as a missing
// or unclosed element. Blanks around the value are trimmed.
TEST(ExtractXMLTagTest, TakesTheFirstPlainElement) {
  const std::string body =
      "<s:Envelope><s:Body><u:GetPositionInfoResponse><Track>1</Track>"
      "<TrackDuration> 0:01:00 </TrackDuration><RelTime>0:00:05</RelTime><RelTime>9</RelTime>"
      "</u:GetPositionInfoResponse></s:Body></s:Envelope>";
  EXPECT_EQ(extractXMLTag(body, "RelTime"), "0:00:05");
  EXPECT_EQ(extractXMLTag(body, "TrackDuration"), "0:01:00");
  EXPECT_EQ(extractXMLTag(body, "AbsTime"), "");
  EXPECT_EQ(extractXMLTag("<u:RelTime>0:00:05</u:RelTime>", "RelTime"), "");
  EXPECT_EQ(extractXMLTag("<RelTime xmlns=\"x\">0:00:05</RelTime>", "RelTime"), "");
  EXPECT_EQ(extractXMLTag("<RelTime>0:00:05", "RelTime"), "");
  // The closing tag is looked for after the opening one, so a stray one in front does no harm.
  EXPECT_EQ(extractXMLTag("</RelTime><RelTime>1</RelTime>", "RelTime"), "1");
}

}  // namespace
}  // namespace tovira::upnp
