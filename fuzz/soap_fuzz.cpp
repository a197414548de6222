// SOAP both ways. A renderer's reply is read for its position fields; a text
// of ours (a file's title, a stream URL) goes into the envelope of a
// SetAVTransportURI, which must stay well-formed XML on both levels (the
// envelope, and the DIDL-Lite document inside it) and carry the title back
// out unchanged but for the characters XML cannot hold.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <pugixml.hpp>

#include "fuzz_check.h"
#include "upnp/soap.h"
#include "utf8_check.h"

namespace {

using tovira::fuzz::check;
using namespace tovira::upnp;

constexpr unsigned kParse = pugi::parse_default | pugi::parse_ws_pcdata;

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The first element with that local name, depth first.
pugi::xml_node findLocal(const pugi::xml_node& root, std::string_view name) {
  for (pugi::xml_node node = root.first_child(); node; node = node.next_sibling()) {
    if (node.type() != pugi::node_element) continue;
    std::string_view n = node.name();
    std::size_t colon = n.rfind(':');
    if ((colon == std::string_view::npos ? n : n.substr(colon + 1)) == name) return node;
    if (pugi::xml_node found = findLocal(node, name)) return found;
  }
  return {};
}

// What the text should read as after the round trip: the characters XML
// cannot carry dropped, line ends as an XML parser gives them.
std::string expectedText(std::string_view text) {
  std::string kept;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') continue;
    if (c == 0xEF && i + 2 < text.size() && text[i + 1] == '\xBF' && (text[i + 2] == '\xBE' || text[i + 2] == '\xBF')) {
      i += 2;
      continue;
    }
    kept.push_back(static_cast<char>(c));
  }
  std::string out;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (kept[i] == '\r') {
      out.push_back('\n');
      if (i + 1 < kept.size() && kept[i + 1] == '\n') ++i;
    } else {
      out.push_back(kept[i]);
    }
  }
  return out;
}

void checkMetadataRoundTrip(std::string_view title, std::string_view url) {
  const std::string envelope = buildEnvelope(kAVTransportService, "SetAVTransportURI",
                                             {{"InstanceID", "0"},
                                              {"CurrentURI", escapeXML(url)},
                                              {"CurrentURIMetaData", didlLiteMetadata(title, "video/mp4", url)}});
  pugi::xml_document doc;
  check(static_cast<bool>(doc.load_buffer(envelope.data(), envelope.size(), kParse, pugi::encoding_utf8)),
        "the envelope is well-formed", envelope);
  const std::string uri = findLocal(doc, "CurrentURI").text().get();
  check(uri == expectedText(url), "CurrentURI carries the URL", uri);
  const std::string metadata = findLocal(doc, "CurrentURIMetaData").text().get();
  pugi::xml_document didl;
  check(static_cast<bool>(didl.load_buffer(metadata.data(), metadata.size(), kParse, pugi::encoding_utf8)),
        "the DIDL-Lite document is well-formed", metadata);
  const std::string readTitle = findLocal(didl, "title").text().get();
  check(readTitle == expectedText(title), "dc:title carries the title", readTitle);
  const std::string readURL = findLocal(didl, "res").text().get();
  check(readURL == expectedText(url), "res carries the URL", readURL);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // SOAP replies are read up to 64 KiB.
  if (size > std::size_t{64} * 1024) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  for (std::string_view name : {"RelTime", "TrackDuration", "errorCode", "CurrentTransportState"}) {
    const std::string value = extractXMLTag(input, name);
    if (value.empty()) continue;
    check(!blank(value.front()) && !blank(value.back()), "an extracted value is trimmed", name);
    check(input.find(value) != std::string_view::npos, "an extracted value is part of the reply", name);
  }

  // The same bytes as a seek position and a speed from a control request.
  const std::string seek = formatSeekTime(input);
  check(seek.size() >= 8 && seek.find('\n') == std::string::npos, "a seek target is HH:MM:SS", seek);
  for (const std::string& speed : speedCandidates(input)) {
    check(!speed.empty(), "a speed candidate is never empty");
  }

  // Title and URL: the input split at its first line break.
  const std::size_t cut = input.find('\n');
  const std::string_view title = input.substr(0, cut);
  const std::string_view url = cut == std::string_view::npos ? std::string_view() : input.substr(cut + 1);
  // Titles and URLs in another encoding give no XML a strict parser takes
  // anyway; dropping control characters out of one can even join bytes into
  // U+FFFE (see fuzz/README.md).
  if (tovira::fuzz::validUtf8(title) && tovira::fuzz::validUtf8(url)) checkMetadataRoundTrip(title, url);
  return 0;
}
