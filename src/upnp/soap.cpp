/*
 * Builds the XML text of UPnP control requests and picks single values out of the answers. Free
 * text goes through escapeXML before it becomes an argument of buildEnvelope, while
 * didlLiteMetadata hands back text already escaped for the envelope; soapActionHeader gives the
 * HTTP header value that names the same service and action. On the way back, extractXMLTag cuts
 * out an element's text and leaves its references for unescapeXML. The functions share no state
 * and answer odd input with empty or default results rather than errors.
 */
#include "upnp/soap.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>

#include <fmt/format.h>

#include "core/text.h"

namespace tovira::upnp {

namespace {

// A decimal integer at the start of `text`: leading blanks skipped, an
// optional sign, then digits; whatever follows is ignored. Nothing when no
// digit follows or the value overflows.
std::optional<std::int64_t> leadingInteger(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  std::size_t digits = i;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  if (digits == i) return std::nullopt;
  std::uint64_t magnitude = 0;
  // The sign is taken by hand above because from_chars accepts no plus sign, and no minus for an
  // unsigned type. An unsigned magnitude has room for 9223372036854775808, which the lowest int64
  // needs.
  auto [end, ec] = std::from_chars(text.data() + i, text.data() + digits, magnitude);
  if (ec != std::errc()) return std::nullopt;
  constexpr std::uint64_t kMax = static_cast<std::uint64_t>(INT64_MAX);
  if (negative) {
    if (magnitude > kMax + 1) return std::nullopt;
    // The magnitude of INT64_MIN is one more than INT64_MAX, so it cannot be cast first and
    // negated afterwards.
    return magnitude == kMax + 1 ? INT64_MIN : -static_cast<std::int64_t>(magnitude);
  }
  if (magnitude > kMax) return std::nullopt;
  return static_cast<std::int64_t>(magnitude);
}

// Appends one code point as one to four UTF-8 bytes. The caller must rule out surrogates and
// values above 0x10FFFF, which are not checked here. U+00E9 takes the two-byte form: 0xC0 | 0x03
// gives C3 and 0x80 | 0x29 gives A9.
void appendUtf8(std::string& out, std::uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// The parts are views into the given text, and there is always at least one: "" gives one empty
// part, "1:30" gives "1" and "30", and "1:" ends with an empty part.
std::vector<std::string_view> splitColons(std::string_view text) {
  std::vector<std::string_view> parts;
  while (true) {
    std::size_t colon = text.find(':');
    parts.push_back(text.substr(0, colon));
    if (colon == std::string_view::npos) break;
    text.remove_prefix(colon + 1);
  }
  return parts;
}

}  // namespace

std::string buildEnvelope(std::string_view serviceType, std::string_view action,
                          const std::vector<SOAPArgument>& arguments) {
  std::string out;
  out += "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
  out +=
      "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
      "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">\n";
  out += "  <s:Body>\n";
  fmt::format_to(std::back_inserter(out), "    <u:{} xmlns:u=\"{}\">\n", action, serviceType);
  for (const auto& [name, value] : arguments) {
    fmt::format_to(std::back_inserter(out), "      <{0}>{1}</{0}>\n", name, value);
  }
  fmt::format_to(std::back_inserter(out), "    </u:{}>\n", action);
  out += "  </s:Body>\n";
  out += "</s:Envelope>";
  return out;
}

std::string soapActionHeader(std::string_view serviceType, std::string_view action) {
  return fmt::format("\"{}#{}\"", serviceType, action);
}

std::string escapeXML(std::string_view raw) {
  // A file name in another encoding (Latin-1 from an old disk) is not UTF-8:
  // its stray bytes become U+FFFD first, so that dropping control bytes
  // below can never join the rest into a character XML forbids.
  const std::string valid = text::toValidUtf8(raw);
  const std::string_view text = valid;
  std::string out;
  // Only a starting size: a quote grows from one byte to six.
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r') continue;
    // U+FFFE and U+FFFF, whose UTF-8 forms no other character shares.
    if (c == '\xEF' && i + 2 < text.size() && text[i + 1] == '\xBF' &&
        (text[i + 2] == '\xBE' || text[i + 2] == '\xBF')) {
      // Moves to the last of the three bytes; the loop's own increment then leaves the character
      // behind.
      i += 2;
      continue;
    }
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string unescapeXML(std::string_view text) {
  static constexpr std::pair<std::string_view, char> kEntities[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  // One pass from left to right, and decoded text is not looked at again: "&amp;lt;" becomes
  // "&lt;" and not "<".
  while (i < text.size()) {
    if (text[i] != '&') {
      out += text[i++];
      continue;
    }
    bool decoded = false;
    for (const auto& [entity, c] : kEntities) {
      if (text.substr(i, entity.size()) == entity) {
        out += c;
        i += entity.size();
        decoded = true;
        break;
      }
    }
    if (!decoded && text.substr(i, 2) == "&#") {
      const std::size_t end = text.find(';', i);
      const bool hex = i + 2 < text.size() && (text[i + 2] == 'x' || text[i + 2] == 'X');
      const std::size_t digits = i + (hex ? 3 : 2);
      std::uint32_t code = 0;
      // At most eight digits keep the value within 32 bits in either base. In "&#x41;" the digits
      // start at 3 and the semicolon is at 5, so two digits are read and give "A".
      if (end != std::string_view::npos && end > digits && end - digits <= 8) {
        auto [ptr, ec] = std::from_chars(text.data() + digits, text.data() + end, code, hex ? 16 : 10);
        // Reading must stop exactly at the semicolon, so "&#12a;" is no reference. Zero,
        // surrogates and values past U+10FFFF are refused too, which keeps appendUtf8 within what
        // it can encode.
        if (ec == std::errc() && ptr == text.data() + end && code > 0 && code < 0x110000 &&
            !(code >= 0xD800 && code <= 0xDFFF)) {
          appendUtf8(out, code);
          i = end + 1;
          decoded = true;
        }
      }
    }
    // Copies the ampersand alone; what follows goes through the loop as usual, so an unknown
    // "&foo;" comes out unchanged.
    if (!decoded) out += text[i++];
  }
  return out;
}

std::string_view upnpClassFor(std::string_view mimeType) {
  if (mimeType.starts_with("image/")) return "object.item.imageItem.photo";
  if (mimeType.starts_with("audio/")) return "object.item.audioItem.musicTrack";
  return "object.item.videoItem";
}

// For "Tom & Jerry" the inner escapeXML gives "Tom &amp; Jerry" and the outer one "Tom &amp;amp;
// Jerry"; parsing the envelope takes off one layer and parsing the DIDL-Lite document the other.
std::string didlLiteMetadata(std::string_view title, std::string_view mimeType, std::string_view mediaURL) {
  return fmt::format(
      "&lt;DIDL-Lite xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\" "
      "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:upnp=\"urn:schemas-upnp-org:metadata-1-0/upnp/\"&gt;"
      "&lt;item id=\"0\" parentID=\"0\" restricted=\"1\"&gt;"
      "&lt;dc:title&gt;{}&lt;/dc:title&gt;"
      "&lt;upnp:class&gt;{}&lt;/upnp:class&gt;"
      "&lt;res protocolInfo=\"http-get:*:{}:DLNA.ORG_OP=11;DLNA.ORG_CI=0;"
      "DLNA.ORG_FLAGS=01700000000000000000000000000000\"&gt;{}&lt;/res&gt;"
      "&lt;/item&gt;&lt;/DIDL-Lite&gt;",
      escapeXML(escapeXML(title)), upnpClassFor(mimeType), mimeType, escapeXML(escapeXML(mediaURL)));
}

// A listed speed comes with other spellings of the same speed, the plain one first, and an empty
// request counts as normal speed. An unlisted one such as "0.5" is its own single candidate,
// trimmed but otherwise as given.
std::vector<std::string> speedCandidates(std::string_view requested) {
  std::string_view speed = text::trimSpace(requested);
  if (speed.empty() || speed == "1") return {"1", "1/1", "1.0", "NORMAL"};
  if (speed == "2") return {"2", "2/1", "2.0", "2x"};
  if (speed == "3") return {"3", "3/1", "3.0", "3x"};
  if (speed == "1.5") return {"1.5", "3/2", "1.5x", "15/10"};
  return {std::string(speed)};
}

// A part without a usable number counts as zero, so there is always a time to return. "90" is a
// single part: 90 / 3600 is 0, 90 % 3600 / 60 is 1 and 90 % 60 is 30, which gives "00:01:30".
std::string formatSeekTime(std::string_view position) {
  std::string_view text = text::trimSpace(position);
  std::vector<std::string_view> parts = splitColons(text);
  std::int64_t hours = 0;
  std::int64_t minutes = 0;
  std::int64_t seconds = 0;
  if (parts.size() == 3) {
    hours = leadingInteger(parts[0]).value_or(0);
    minutes = leadingInteger(parts[1]).value_or(0);
    seconds = leadingInteger(parts[2]).value_or(0);
  } else if (parts.size() == 2) {
    minutes = leadingInteger(parts[0]).value_or(0);
    seconds = leadingInteger(parts[1]).value_or(0);
  } else if (auto total = leadingInteger(text)) {
    // Integer division rounds toward zero, so "-5" gives 0 hours, 0 minutes and -5 seconds, and
    // the limit below lifts the seconds to 0.
    hours = *total / 3600;
    minutes = (*total % 3600) / 60;
    seconds = *total % 60;
  }
  // A negative time ("-5") means the start.
  return fmt::format("{:02d}:{:02d}:{:02d}", std::max<std::int64_t>(hours, 0), std::max<std::int64_t>(minutes, 0),
                     std::max<std::int64_t>(seconds, 0));
}

std::string extractXMLTag(std::string_view text, std::string_view name) {
  const std::string open = fmt::format("<{}>", name);
  const std::string close = fmt::format("</{}>", name);
  std::size_t start = text.find(open);
  if (start == std::string_view::npos) return {};
  start += open.size();
  // Searching from behind the opening tag passes over a closing tag that stands before it.
  std::size_t end = text.find(close, start);
  if (end == std::string_view::npos) return {};
  return std::string(text::trimSpace(text.substr(start, end - start)));
}

}  // namespace tovira::upnp
