/*
 * Tests the choice of what a renderer is sent and the metadata that describes it. The device's
 * list of accepted types, the item's type and an optional subtitle to burn decide between the
 * direct stream, the transcoded one and a refusal. Choices run through a table of cases; the
 * metadata is checked on media built by hand, and unescaped first where its XML is spelled out.
 */
#include "upnp/cast_media.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "upnp/soap.h"

namespace tovira::upnp {
namespace {

models::MediaItem item(const std::string& mime) {
  models::MediaItem out;
  out.ID = "0123456789abcdef";
  out.Title = "Tom & Jerry";
  out.MimeType = mime;
  out.StreamURL = "http://10.0.0.1:8080/stream/0123456789abcdef";
  return out;
}

// When known is false no list limits the choice, so the item goes out directly unless a subtitle
// is burnt in.
models::Device renderer(std::vector<std::string> mimes, bool known = true) {
  models::Device out;
  out.SinkMimeTypesKnown = known;
  out.SinkMimeTypes = std::move(mimes);
  return out;
}

constexpr const char* kDirect = "http://10.0.0.1:8080/stream/0123456789abcdef";
constexpr const char* kTranscoded = "http://10.0.0.1:8080/stream/transcode/0123456789abcdef";

struct ChoiceCase {
  const char* name;
  models::Device device;
  const char* mime;
  // Empty for no burning; otherwise it forces transcoding and is form-encoded into the query, so a
  // b&c arrives as a+b%26c.
  const char* burn;
  const char* url;
  // The type told to the renderer, which can differ from the item's: video/x-msvideo is transcoded
  // and announced as video/quicktime if the list has that spelling, and as video/mp4 if the list
  // has only video/webm.
  const char* announced;
  bool refused;
};

TEST(ChooseCastMediaTest, DirectWhenTheListTakesTheTypeElseTranscodedAsTheRendererSpellsIt) {
  const std::vector<ChoiceCase> cases = {
      {"no list: everything plays", renderer({}, false), "video/x-matroska", "", kDirect, "video/x-matroska", false},
      {"listed", renderer({"video/x-matroska"}), "video/x-matroska", "", kDirect, "video/x-matroska", false},
      {"listed under an alias", renderer({"video/x-mkv"}), "video/x-matroska", "", kDirect, "video/x-matroska", false},
      {"not listed: MP4 as gmediarender spells it", renderer({"video/quicktime", "audio/mpeg"}), "video/x-msvideo", "",
       kTranscoded, "video/quicktime", false},
      {"not listed, no MP4 spelling either", renderer({"video/webm"}), "video/x-msvideo", "", kTranscoded, "video/mp4",
       false},
      {"no video at all", renderer({"audio/mpeg", "image/jpeg"}), "video/mp4", "", kDirect, "video/mp4", true},
      {"audio not listed", renderer({"audio/x-m4a", "video/mp4"}), "audio/flac", "", kTranscoded, "audio/x-m4a", false},
      {"audio on an audio-only renderer", renderer({"audio/flac"}), "audio/flac", "", kDirect, "audio/flac", false},
      {"photos always direct", renderer({"video/mp4"}), "image/png", "", kDirect, "image/png", false},
      {"burning transcodes even a listed type", renderer({"video/mp4"}), "video/mp4", "x_sub_1",
       "http://10.0.0.1:8080/stream/transcode/0123456789abcdef?subtitle=x_sub_1", "video/mp4", false},
      {"burning without a list", renderer({}, false), "video/mp4", "a b&c",
       "http://10.0.0.1:8080/stream/transcode/0123456789abcdef?subtitle=a+b%26c", "video/mp4", false},
  };
  for (const ChoiceCase& c : cases) {
    const CastChoice choice = chooseCastMedia(c.device, item(c.mime), c.burn);
    EXPECT_EQ(choice.refusedNoVideo, c.refused) << c.name;
    // The URL and type columns of a refused row are not compared.
    if (c.refused) continue;
    EXPECT_EQ(choice.media.url, c.url) << c.name;
    EXPECT_EQ(choice.media.mimeType, c.announced) << c.name;
    // The std::string makes this compare text, not addresses. A transcode URL with a subtitle
    // query differs from kDirect too, so it counts as transcoded.
    EXPECT_EQ(choice.media.transcoded, std::string(c.url) != kDirect) << c.name;
  }
}

TEST(CastMetadataTest, TheDirectStreamWithoutSubtitleKeepsTheUsualDocument) {
  // The last field allows a subtitle resource, but with the empty caption before it nothing is
  // added.
  CastMedia media{kDirect, "video/mp4", false, "", true};
  EXPECT_EQ(castMetadata("Tom & Jerry", media), didlLiteMetadata("Tom & Jerry", "video/mp4", kDirect));
}

// The metadata as the renderer reads it out of the envelope.
std::string unescaped(std::string text) {
  // The ampersand goes last so that exactly one level of escaping is removed: &amp;lt; must become
  // &lt;, but with the ampersand first it would end as a bare <.
  for (auto [from, to] : {std::pair{"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}}) {
    std::string out;
    std::size_t at = 0;
    for (std::size_t next; (next = text.find(from, at)) != std::string::npos; at = next + std::string(from).size()) {
      out += text.substr(at, next - at) + to;
    }
    // Adds what follows the last match, or the whole text when there was none.
    text = out + text.substr(at);
  }
  return text;
}

TEST(CastMetadataTest, ASubtitleGoesAsCaptionInfoExAndAsAResUnlessSamsung) {
  const std::string caption = "http://10.0.0.1:8080/stream/captions/0123456789abcdef/0123456789abcdef_sub_1.srt";
  CastMedia media{kDirect, "video/mp4", false, caption, true};
  EXPECT_EQ(unescaped(castMetadata("Tom & Jerry", media)),
            "<DIDL-Lite xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\" "
            "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:upnp=\"urn:schemas-upnp-org:metadata-1-0/upnp/\" "
            "xmlns:sec=\"http://www.sec.co.kr/\"><item id=\"0\" parentID=\"0\" restricted=\"1\">"
            "<dc:title>Tom &amp; Jerry</dc:title><upnp:class>object.item.videoItem</upnp:class>"
            "<sec:CaptionInfoEx sec:type=\"srt\">" +
                caption +
                "</sec:CaptionInfoEx>"
                "<res protocolInfo=\"http-get:*:video/mp4:DLNA.ORG_OP=11;DLNA.ORG_CI=0;"
                "DLNA.ORG_FLAGS=01700000000000000000000000000000\">" +
                kDirect + "</res><res protocolInfo=\"http-get:*:text/srt:*\">" + caption + "</res></item></DIDL-Lite>");
  media.subtitleRes = false;
  const std::string samsung = unescaped(castMetadata("Tom & Jerry", media));
  EXPECT_NE(samsung.find("<sec:CaptionInfoEx sec:type=\"srt\">" + caption + "</sec:CaptionInfoEx>"), std::string::npos);
  EXPECT_EQ(samsung.find("text/srt"), std::string::npos);
}

TEST(CastMetadataTest, TheTranscodedStreamSaysItCannotSeekByBytes) {
  CastMedia media{kTranscoded, "video/quicktime", true, "", true};
  // OP=00 and CI=1 stand where a direct stream has OP=11 and CI=0. The search text ends before the
  // flags, so their value is left open.
  EXPECT_NE(unescaped(castMetadata("x", media))
                .find("<res protocolInfo=\"http-get:*:video/quicktime:DLNA.ORG_OP=00;DLNA.ORG_CI=1;"),
            std::string::npos);
}

TEST(IsSamsungTest, ByTheManufacturer) {
  models::Device d;
  d.Manufacturer = "Samsung Electronics";
  EXPECT_TRUE(isSamsung(d));
  d.Manufacturer = "GNU";
  d.FriendlyName = "Samsung TV";  // a name anyone can choose decides nothing
  EXPECT_FALSE(isSamsung(d));
}

}  // namespace
}  // namespace tovira::upnp
