// Content types by extension and by sniffing (the WHATWG MIME sniffing rules
// for the types a media server meets). Declared in content.h.

#include <array>
#include <cstdint>
#include <string>

#include "core/text.h"
#include "http/content.h"

namespace tovira::http {
namespace {

// Both views point at string literals, which live as long as the program, so mimeTypeByExtension
// can hand out a type without copying it.
struct ExtensionType {
  std::string_view extension;
  std::string_view type;
};

// Extensions must be written in lower case with the leading dot, because the lookup lowers only
// its argument. The scan is linear and the array size is deduced, so a new row needs no count and
// may stand anywhere.
constexpr std::array kExtensionTypes{
    ExtensionType{".aac", "audio/aac"},
    ExtensionType{".avi", "video/x-msvideo"},
    ExtensionType{".avif", "image/avif"},
    ExtensionType{".bmp", "image/bmp"},
    ExtensionType{".css", "text/css; charset=utf-8"},
    ExtensionType{".flac", "audio/flac"},
    ExtensionType{".gif", "image/gif"},
    ExtensionType{".htm", "text/html; charset=utf-8"},
    ExtensionType{".html", "text/html; charset=utf-8"},
    ExtensionType{".ico", "image/vnd.microsoft.icon"},
    ExtensionType{".jpeg", "image/jpeg"},
    ExtensionType{".jpg", "image/jpeg"},
    ExtensionType{".js", "text/javascript; charset=utf-8"},
    ExtensionType{".json", "application/json"},
    ExtensionType{".m4a", "audio/mp4"},
    ExtensionType{".m4v", "video/x-m4v"},
    ExtensionType{".map", "application/json"},
    ExtensionType{".mjs", "text/javascript; charset=utf-8"},
    ExtensionType{".mkv", "video/x-matroska"},
    ExtensionType{".mov", "video/quicktime"},
    ExtensionType{".mp3", "audio/mpeg"},
    ExtensionType{".mp4", "video/mp4"},
    ExtensionType{".oga", "audio/ogg"},
    ExtensionType{".ogg", "audio/ogg"},
    ExtensionType{".ogv", "video/ogg"},
    ExtensionType{".opus", "audio/ogg"},
    ExtensionType{".otf", "font/otf"},
    ExtensionType{".pdf", "application/pdf"},
    ExtensionType{".png", "image/png"},
    ExtensionType{".srt", "application/x-subrip"},
    ExtensionType{".svg", "image/svg+xml"},
    ExtensionType{".ts", "video/mp2t"},
    ExtensionType{".ttf", "font/ttf"},
    ExtensionType{".txt", "text/plain; charset=utf-8"},
    ExtensionType{".vtt", "text/vtt; charset=utf-8"},
    ExtensionType{".wasm", "application/wasm"},
    ExtensionType{".wav", "audio/wav"},
    ExtensionType{".webm", "video/webm"},
    ExtensionType{".webmanifest", "application/manifest+json"},
    ExtensionType{".webp", "image/webp"},
    ExtensionType{".woff", "font/woff"},
    ExtensionType{".woff2", "font/woff2"},
    ExtensionType{".xml", "text/xml; charset=utf-8"},
};

// Limits the work per call: a control byte at offset 600 has no influence on the answer.
constexpr std::size_t kSniffLength = 512;

bool isWhitespace(unsigned char c) { return c == '\t' || c == '\n' || c == '\x0c' || c == '\r' || c == ' '; }

// Bytes that never occur in text (WHATWG "binary data byte").
bool isBinary(unsigned char c) {
  // Tab, line feed, form feed, carriage return and escape (0x1b) are left out. Bytes from 0x80 up
  // are not binary either, so UTF-8 text passes.
  return c <= 0x08 || c == 0x0b || (c >= 0x0e && c <= 0x1a) || (c >= 0x1c && c <= 0x1f);
}

// substr shortens the prefix length to what is there, so data shorter than the prefix compares
// unequal instead of being read past its end.
bool hasPrefix(std::string_view data, std::string_view prefix) { return data.substr(0, prefix.size()) == prefix; }

// Only the data is masked, not the pattern: where the mask is 0x00 the pattern byte must be 0x00
// as well, or nothing matches. The mask must be at least as long as the pattern, which is not
// checked here.
bool maskedMatch(std::string_view data, std::string_view pattern, std::string_view mask) {
  if (data.size() < pattern.size()) return false;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if ((static_cast<unsigned char>(data[i]) & static_cast<unsigned char>(mask[i])) !=
        static_cast<unsigned char>(pattern[i]))
      return false;
  }
  return true;
}

// "<TAG" followed by a blank or ">", letters compared ignoring case.
bool htmlTag(std::string_view data, std::string_view tag) {
  // One byte more than the tag is needed, since the byte after it is read below; data ending right
  // after "<HTML" does not match.
  if (data.size() < tag.size() + 1) return false;
  for (std::size_t i = 0; i < tag.size(); ++i) {
    unsigned char d = static_cast<unsigned char>(data[i]);
    unsigned char t = static_cast<unsigned char>(tag[i]);
    // Clearing bit 0x20 turns a lower case letter into upper case: 'h' (0x68) becomes 'H' (0x48).
    // It happens only where the tag has a letter, so "<", "!" and digits must match exactly, and
    // tags must be given in upper case.
    if (t >= 'A' && t <= 'Z') d &= 0xDF;
    if (d != t) return false;
  }
  char next = data[tag.size()];
  // The terminator keeps a short tag from matching a longer one: "<B" does not match "<BR>", so
  // the order of the tag list does not matter.
  return next == ' ' || next == '>';
}

// Looks for a brand starting with "mp4" in a leading "ftyp" box, whose first four bytes hold its
// size with the highest byte first.
bool isMP4(std::string_view data) {
  if (data.size() < 12) return false;
  // The step through unsigned char stops bytes from 0x80 up from being sign-extended, which would
  // spoil the size put together below.
  auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(data[i])); };
  std::uint32_t boxSize = byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
  // The whole box must lie within the data, so the loop below can trust boxSize as its bound.
  if (data.size() < boxSize || boxSize % 4 != 0) return false;
  if (data.substr(4, 4) != "ftyp") return false;
  // Brands are four bytes each: with a box of 24 bytes the offsets 8, 16 and 20 are compared.
  // Three letters are enough, so "mp41" and "mp42" both match.
  for (std::size_t st = 8; st + 3 <= boxSize; st += 4) {
    if (st == 12) continue;  // the major brand's version number
    if (data.substr(st, 3) == "mp4") return true;
  }
  return false;
}

}  // namespace

// The argument includes its dot and may be in any letter case. An unknown extension gives an empty
// view.
std::string_view mimeTypeByExtension(std::string_view extension) {
  std::string lower = text::asciiLower(extension);
  for (const ExtensionType& e : kExtensionTypes) {
    if (e.extension == lower) return e.type;
  }
  return {};
}

// The first matching test wins, and the scan for binary bytes comes last, because many of the
// signatures above it contain such bytes themselves.
std::string_view sniffContentType(std::string_view head) {
  std::string_view data = head.substr(0, kSniffLength);
  std::size_t firstNonWS = 0;
  while (firstNonWS < data.size() && isWhitespace(static_cast<unsigned char>(data[firstNonWS]))) ++firstNonWS;
  // Markup may follow blanks, so the HTML and XML tests use this view; the other signatures must
  // stand at offset 0 and are compared with the untrimmed data.
  std::string_view trimmed = data.substr(firstNonWS);

  static constexpr std::string_view kHtmlTags[] = {
      "<!DOCTYPE HTML", "<HTML",  "<HEAD", "<SCRIPT", "<IFRAME", "<H1", "<DIV", "<FONT", "<TABLE", "<A",
      "<STYLE",         "<TITLE", "<B",    "<BODY",   "<BR",     "<P",  "<!--"};
  for (std::string_view tag : kHtmlTags) {
    if (htmlTag(trimmed, tag)) return "text/html; charset=utf-8";
  }
  if (hasPrefix(trimmed, "<?xml")) return "text/xml; charset=utf-8";
  if (hasPrefix(data, "%PDF-")) return "application/pdf";
  if (hasPrefix(data, "%!PS-Adobe-")) return "application/postscript";
  // Byte order marks are tested before the binary scan: UTF-16 text is often full of zero bytes,
  // which would make it application/octet-stream.
  if (hasPrefix(data, "\xFE\xFF")) return "text/plain; charset=utf-16be";
  if (hasPrefix(data, "\xFF\xFE")) return "text/plain; charset=utf-16le";
  if (hasPrefix(data, "\xEF\xBB\xBF")) return "text/plain; charset=utf-8";

  using namespace std::string_view_literals;
  // The sv suffix keeps the zero bytes. A plain literal would end at its first one, here giving an
  // empty prefix that matches everything.
  if (hasPrefix(data, "\x00\x00\x01\x00"sv) || hasPrefix(data, "\x00\x00\x02\x00"sv)) return "image/x-icon";
  if (hasPrefix(data, "BM")) return "image/bmp";
  if (hasPrefix(data, "GIF87a") || hasPrefix(data, "GIF89a")) return "image/gif";
  // Skips bytes 4 to 7, the chunk size, which differs from file to file. The 12-byte patterns
  // below take only the first 12 bytes of this mask.
  const std::string_view riffMask = "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF"sv;
  if (maskedMatch(data, "RIFF\x00\x00\x00\x00WEBPVP"sv, riffMask)) return "image/webp";
  if (hasPrefix(data, "\x89PNG\x0D\x0A\x1A\x0A")) return "image/png";
  if (hasPrefix(data, "\xFF\xD8\xFF")) return "image/jpeg";

  if (maskedMatch(data,
                  "FORM\x00\x00\x00\x00"
                  "AIFF"sv,
                  riffMask.substr(0, 12)))
    return "audio/aiff";
  if (hasPrefix(data, "ID3")) return "audio/mpeg";
  if (hasPrefix(data, "OggS\x00"sv)) return "application/ogg";
  if (hasPrefix(data, "MThd\x00\x00\x00\x06"sv)) return "audio/midi";
  if (maskedMatch(data,
                  "RIFF\x00\x00\x00\x00"
                  "AVI "sv,
                  riffMask.substr(0, 12)))
    return "video/avi";
  if (maskedMatch(data, "RIFF\x00\x00\x00\x00WAVE"sv, riffMask.substr(0, 12))) return "audio/wave";
  if (isMP4(data)) return "video/mp4";
  if (hasPrefix(data, "\x1A\x45\xDF\xA3")) return "video/webm";

  if (hasPrefix(data, "OTTO")) return "font/otf";
  if (hasPrefix(data, "ttcf")) return "font/collection";
  if (hasPrefix(data, "wOFF")) return "font/woff";
  if (hasPrefix(data, "wOF2")) return "font/woff2";
  if (hasPrefix(data, "\x00\x01\x00\x00"sv)) return "font/ttf";

  if (hasPrefix(data, "\x1F\x8B\x08")) return "application/x-gzip";
  if (hasPrefix(data, "PK\x03\x04")) return "application/zip";
  if (hasPrefix(data, "Rar!\x1A\x07\x00"sv) || hasPrefix(data, "Rar!\x1A\x07\x01\x00"sv))
    return "application/x-rar-compressed";
  if (hasPrefix(data, "\x00\x61\x73\x6D"sv)) return "application/wasm";

  // Leading blanks are never binary, so starting after them changes nothing. Empty or all-blank
  // data skips the loop and counts as plain text.
  for (std::size_t i = firstNonWS; i < data.size(); ++i) {
    if (isBinary(static_cast<unsigned char>(data[i]))) return "application/octet-stream";
  }
  return "text/plain; charset=utf-8";
}

}  // namespace tovira::http
