/*
 * Answers a request from an open file, in whole, in part or with a status alone. serveContent
 * first lets checkPreconditions compare the request's conditions with the Etag and modification
 * time, which may end the reply with 304 or 412. It then settles the content type, has parseRange
 * turn the Range header into byte ranges, and falls back to the whole file when those would be
 * wasteful. All headers have to be in place before writeHeader, since the writer may copy them
 * there; the body follows through sendFile, with write for the text between parts.
 */
#include "http/content.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "http/reply.h"

namespace tovira::http {
namespace {

using std::chrono::system_clock;

// A Range of more parts than this is answered with the whole file.
constexpr std::size_t kMaxRangeParts = 32;

// Outcome of one precondition header.
enum class Cond { kNone, kTrue, kFalse };

// A range that parseRange stores lies inside the file and has at least one byte. The header names
// the last byte inclusively: start 500 and length 500 of 1000 give "bytes 500-999/1000".
struct ByteRange {
  std::int64_t start = 0;
  std::int64_t length = 0;

  std::string contentRange(std::int64_t size) const {
    return fmt::format("bytes {}-{}/{}", start, start + length - 1, size);
  }
};

std::string_view trimOWS(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// The epoch stands for an unknown modification time. The date conditions are then ignored, except
// that If-Range counts as failed.
bool isZeroTime(timefmt::TimePoint t) { return t == timefmt::TimePoint{}; }

// HTTP dates carry whole seconds. Without rounding down, a file changed at 10.7 s would look newer
// than the 10 s the client was told.
std::int64_t unixSeconds(timefmt::TimePoint t) {
  return std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
}

// Reads one entity tag ("xyzzy" or W/"xyzzy") off the front of `s`. Returns
// the tag with its quotes and sets `rest`; "" when `s` does not start with one.
std::string_view scanETag(std::string_view s, std::string_view& rest) {
  s = trimOWS(s);
  std::size_t start = 0;
  if (s.substr(0, 2) == "W/") start = 2;
  if (s.size() - start < 2 || s[start] != '"') return {};
  for (std::size_t i = start + 1; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == 0x21 || (c >= 0x23 && c <= 0x7E) || c >= 0x80) continue;
    if (c == '"') {
      rest = s.substr(i + 1);
      return s.substr(0, i + 1);
    }
    return {};
  }
  return {};
}

// A weak tag begins with W, so it fails here even against an identical one.
bool strongMatch(std::string_view a, std::string_view b) { return a == b && !a.empty() && a[0] == '"'; }

// The W/ mark is ignored on both sides: W/"a" matches "a".
bool weakMatch(std::string_view a, std::string_view b) {
  auto strip = [](std::string_view t) { return t.substr(0, 2) == "W/" ? t.substr(2) : t; };
  return strip(a) == strip(b);
}

// Walks the list until a tag matches. The handler must have set Etag beforehand: without one only
// "*" can succeed.
Cond checkIfMatch(ResponseWriter& w, const Request& r) {
  std::string header = r.headers.get("If-Match");
  if (header.empty()) return Cond::kNone;
  std::string etag = w.header().get("Etag");
  std::string_view im = header;
  while (true) {
    im = trimOWS(im);
    if (im.empty()) break;
    if (im[0] == ',') {
      im.remove_prefix(1);
      continue;
    }
    if (im[0] == '*') return Cond::kTrue;
    std::string_view rest;
    std::string_view tag = scanETag(im, rest);
    // A malformed tag ends the scan, and the condition fails unless an earlier tag matched.
    if (tag.empty()) break;
    if (strongMatch(tag, etag)) return Cond::kTrue;
    im = rest;
  }
  return Cond::kFalse;
}

Cond checkIfUnmodifiedSince(const Request& r, timefmt::TimePoint modtime) {
  std::string ius = r.headers.get("If-Unmodified-Since");
  if (ius.empty() || isZeroTime(modtime)) return Cond::kNone;
  timefmt::TimePoint t;
  if (!timefmt::parseHttpDate(ius, t)) return Cond::kNone;
  return unixSeconds(modtime) <= unixSeconds(t) ? Cond::kTrue : Cond::kFalse;
}

// kFalse means that a tag matched, so the client already has this content. For the list "a", W/"b"
// and the Etag "b", the second entry gives kFalse.
Cond checkIfNoneMatch(ResponseWriter& w, const Request& r) {
  std::string header = r.headers.get("If-None-Match");
  if (header.empty()) return Cond::kNone;
  std::string etag = w.header().get("Etag");
  std::string_view inm = header;
  while (true) {
    inm = trimOWS(inm);
    if (inm.empty()) break;
    if (inm[0] == ',') {
      inm.remove_prefix(1);
      continue;
    }
    if (inm[0] == '*') return Cond::kFalse;
    std::string_view rest;
    std::string_view tag = scanETag(inm, rest);
    if (tag.empty()) break;
    if (weakMatch(tag, etag)) return Cond::kFalse;
    inm = rest;
  }
  return Cond::kTrue;
}

// An unreadable date counts as no condition, so the file is sent in the normal way.
Cond checkIfModifiedSince(const Request& r, timefmt::TimePoint modtime) {
  if (r.method != "GET" && r.method != "HEAD") return Cond::kNone;
  std::string ims = r.headers.get("If-Modified-Since");
  if (ims.empty() || isZeroTime(modtime)) return Cond::kNone;
  timefmt::TimePoint t;
  if (!timefmt::parseHttpDate(ims, t)) return Cond::kNone;
  return unixSeconds(modtime) <= unixSeconds(t) ? Cond::kFalse : Cond::kTrue;
}

// Decides whether the client's partial copy is still the same file. The new bytes are joined to
// old ones, so the tag must match strongly, or the date must be equal and not merely later. kNone
// leaves the Range header in force.
Cond checkIfRange(ResponseWriter& w, const Request& r, timefmt::TimePoint modtime) {
  if (r.method != "GET" && r.method != "HEAD") return Cond::kNone;
  std::string ir = r.headers.get("If-Range");
  if (ir.empty()) return Cond::kNone;
  std::string_view rest;
  std::string_view tag = scanETag(ir, rest);
  if (!tag.empty()) return strongMatch(tag, w.header().get("Etag")) ? Cond::kTrue : Cond::kFalse;
  if (isZeroTime(modtime)) return Cond::kFalse;
  timefmt::TimePoint t;
  if (!timefmt::parseHttpDate(ir, t)) return Cond::kFalse;
  return unixSeconds(t) == unixSeconds(modtime) ? Cond::kTrue : Cond::kFalse;
}

// The headers describing a body are removed before writeHeader, as later changes might not reach
// the client. Last-Modified goes too when an Etag identifies the content.
void writeNotModified(ResponseWriter& w) {
  Headers& h = w.header();
  h.remove("Content-Type");
  h.remove("Content-Length");
  h.remove("Content-Encoding");
  if (!h.get("Etag").empty()) h.remove("Last-Modified");
  w.writeHeader(304);
}

// Returns true when the reply is complete; `range` is the Range header to
// honour ("" when none or when If-Range rules it out).
bool checkPreconditions(ResponseWriter& w, const Request& r, timefmt::TimePoint modtime, std::string& range) {
  Cond ch = checkIfMatch(w, r);
  // The tag conditions take precedence: each date condition is read only when its tag header is
  // absent.
  if (ch == Cond::kNone) ch = checkIfUnmodifiedSince(r, modtime);
  if (ch == Cond::kFalse) {
    w.writeHeader(412);
    return true;
  }
  switch (checkIfNoneMatch(w, r)) {
    case Cond::kFalse:
      if (r.method == "GET" || r.method == "HEAD") {
        writeNotModified(w);
      } else {
        w.writeHeader(412);
      }
      return true;
    case Cond::kNone:
      if (checkIfModifiedSince(r, modtime) == Cond::kFalse) {
        writeNotModified(w);
        return true;
      }
      break;
    case Cond::kTrue:
      break;
  }
  range = r.headers.get("Range");
  if (!range.empty() && checkIfRange(w, r, modtime) == Cond::kFalse) range.clear();
  return false;
}

// Digits must fill the whole text. Junk after them or a number too large for 64 bits gives
// nullopt, which parseRange reports as invalid.
std::optional<std::int64_t> parseDigits(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::int64_t value = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || ptr != s.data() + s.size() || value < 0) return std::nullopt;
  return value;
}

// kInvalid is a header that cannot be read; kNoOverlap is a readable one with no byte inside the
// file.
enum class RangeError { kNone, kInvalid, kNoOverlap };

// `parts` counts every range the header names, satisfiable or not.
RangeError parseRange(std::string_view s, std::int64_t size, std::vector<ByteRange>& ranges, std::size_t& parts) {
  ranges.clear();
  parts = 0;
  if (s.empty()) return RangeError::kNone;
  constexpr std::string_view kPrefix = "bytes=";
  if (s.substr(0, kPrefix.size()) != kPrefix) return RangeError::kInvalid;
  s.remove_prefix(kPrefix.size());
  bool noOverlap = false;
  // Each turn takes one item up to the next comma; empty items are skipped. For a file of 1000
  // bytes, "bytes=0-99,-200" gives start 0 with length 100 and start 800 with length 200.
  while (true) {
    std::size_t comma = s.find(',');
    std::string_view ra = trimOWS(s.substr(0, comma));
    if (!ra.empty()) {
      ++parts;
      std::size_t dash = ra.find('-');
      if (dash == std::string_view::npos) return RangeError::kInvalid;
      std::string_view startText = trimOWS(ra.substr(0, dash));
      std::string_view endText = trimOWS(ra.substr(dash + 1));
      ByteRange r;
      if (startText.empty()) {
        // A suffix: the last N bytes.
        std::optional<std::int64_t> n = parseDigits(endText);
        if (!n) return RangeError::kInvalid;
        if (*n == 0 || size == 0) {
          // "bytes=-0" asks for nothing, and an empty file has no last bytes.
          noOverlap = true;
        } else {
          // A suffix longer than the file means the whole file.
          std::int64_t count = std::min(*n, size);
          r.start = size - count;
          r.length = count;
          ranges.push_back(r);
        }
      } else {
        std::optional<std::int64_t> start = parseDigits(startText);
        if (!start) return RangeError::kInvalid;
        // This also covers an empty file, where no start is valid. Such an item is dropped without
        // reading its end.
        if (*start >= size) {
          noOverlap = true;
        } else {
          r.start = *start;
          if (endText.empty()) {
            r.length = size - r.start;
          } else {
            std::optional<std::int64_t> end = parseDigits(endText);
            if (!end || r.start > *end) return RangeError::kInvalid;
            // An end past the file is cut back: "900-5000" of 1000 bytes ends at 999, so the
            // length is 100.
            std::int64_t last = std::min(*end, size - 1);
            r.length = last - r.start + 1;
          }
          ranges.push_back(r);
        }
      }
    }
    if (comma == std::string_view::npos) break;
    s.remove_prefix(comma + 1);
  }
  // One usable range is enough; the unsatisfiable ones beside it are silently left out.
  if (noOverlap && ranges.empty()) return RangeError::kNoOverlap;
  return RangeError::kNone;
}

// True when two of `ranges` share a byte.
bool overlapping(std::vector<ByteRange> ranges) {
  // The vector is a copy, so sorting leaves the order the client asked for intact. Once sorted,
  // comparing neighbours is enough, and ranges that merely touch, such as 0-99 and 100-199, pass.
  std::sort(ranges.begin(), ranges.end(), [](const ByteRange& a, const ByteRange& b) { return a.start < b.start; });
  for (std::size_t i = 1; i < ranges.size(); ++i) {
    if (ranges[i].start < ranges[i - 1].start + ranges[i - 1].length) return true;
  }
  return false;
}

// Gives 60 hex digits, four from each of 15 random values. The length and randomness make it very
// unlikely that the file contains the delimiter.
std::string randomBoundary() {
  static constexpr char kHex[] = "0123456789abcdef";
  std::random_device device;
  std::string out;
  out.reserve(60);
  for (int i = 0; i < 15; ++i) {
    unsigned int v = device();
    for (int j = 0; j < 4; ++j) {
      out.push_back(kHex[v & 15]);
      v >>= 4;
    }
  }
  return out;
}

// Keeps the dot in the result. A dot in a directory name does not count: "a.b/c" has no extension.
std::string_view extensionOf(std::string_view name) {
  std::size_t dot = name.rfind('.');
  std::size_t slash = name.rfind('/');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  return name.substr(dot);
}

}  // namespace

// The caller sets Etag, and Content-Type or Content-Encoding if wanted, on w before the call,
// because they steer the conditions and headers here.
void serveContent(ResponseWriter& w, const Request& r, std::string_view name, timefmt::TimePoint modtime,
                  const ContentFile& file) {
  Headers& h = w.header();
  if (!isZeroTime(modtime)) h.set("Last-Modified", timefmt::httpDate(modtime));

  std::string rangeHeader;
  if (checkPreconditions(w, r, modtime, rangeHeader)) return;

  const std::int64_t size = file.size;
  std::string ctype;
  if (!h.has("Content-Type")) {
    ctype = std::string(mimeTypeByExtension(extensionOf(name)));
    if (ctype.empty()) {
      char head[512];
      // pread leaves the descriptor's own position unchanged. An empty file is sniffed from zero
      // bytes.
      ssize_t n = size > 0 ? ::pread(file.fd, head, sizeof head, 0) : 0;
      if (n < 0) {
        writeError(w, "500 Internal Server Error", 500);
        return;
      }
      ctype = std::string(sniffContentType(std::string_view(head, static_cast<std::size_t>(n))));
    }
    h.set("Content-Type", ctype);
  } else {
    // The type is kept in ctype because a multipart reply repeats it in each part, while the
    // reply's own header is replaced.
    ctype = h.get("Content-Type");
  }

  std::vector<ByteRange> ranges;
  std::size_t parts = 0;
  switch (parseRange(rangeHeader, size, ranges, parts)) {
    case RangeError::kNone:
      break;
    case RangeError::kNoOverlap:
      if (size == 0) {
        // Some clients add a Range to every request; an empty file is simply sent.
        ranges.clear();
        break;
      }
      h.set("Content-Range", fmt::format("bytes */{}", size));
      writeError(w, "invalid range: failed to overlap", 416);
      return;
    case RangeError::kInvalid:
      writeError(w, "invalid range", 416);
      return;
  }

  // More bytes than the file, too many parts or parts that overlap cost
  // more than the whole file: an attack or a confused client gets the file.
  // (The sum stops at the file's size: lengths near the largest size would
  // overflow it.)
  bool moreThanTheFile = false;
  std::int64_t total = 0;
  for (const ByteRange& ra : ranges) {
    // For 1000 bytes and the ranges 0-599 and 500-999, total is 600 after the first; 500 is more
    // than the remaining 400, so the whole file is sent.
    if (ra.length > size - total) {
      moreThanTheFile = true;
      break;
    }
    total += ra.length;
  }
  // With the list empty, the code below keeps its defaults: status 200 and every byte of the file.
  if (moreThanTheFile || parts > kMaxRangeParts || overlapping(ranges)) ranges.clear();

  int code = 200;
  std::int64_t sendSize = size;
  std::int64_t sendStart = 0;
  // Multipart: the text before each part and the closing delimiter.
  std::vector<std::string> partHeads;
  std::string closing;
  if (ranges.size() == 1) {
    code = 206;
    sendStart = ranges[0].start;
    sendSize = ranges[0].length;
    h.set("Content-Range", ranges[0].contentRange(size));
  } else if (ranges.size() > 1) {
    code = 206;
    std::string boundary = randomBoundary();
    sendSize = 0;
    for (std::size_t i = 0; i < ranges.size(); ++i) {
      std::string head = i == 0 ? "--" : "\r\n--";
      head += boundary;
      head += "\r\nContent-Range: " + ranges[i].contentRange(size);
      head += "\r\nContent-Type: " + ctype + "\r\n\r\n";
      // The part heads are built in full now because Content-Length must equal the bytes sent
      // later, delimiters included.
      sendSize += static_cast<std::int64_t>(head.size()) + ranges[i].length;
      partHeads.push_back(std::move(head));
    }
    closing = "\r\n--" + boundary + "--\r\n";
    sendSize += static_cast<std::int64_t>(closing.size());
    h.set("Content-Type", "multipart/byteranges; boundary=" + boundary);
  }

  h.set("Accept-Ranges", "bytes");
  // With a Content-Encoding set, no length is announced and the framing is left to the writer.
  if (h.get("Content-Encoding").empty()) h.set("Content-Length", std::to_string(sendSize));
  w.writeHeader(code);
  // A HEAD reply ends here, after the same status and headers that GET would get.
  if (r.method == "HEAD") return;

  if (partHeads.empty()) {
    if (sendSize > 0) w.sendFile(file.fd, sendStart, sendSize);
    return;
  }
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    // A failed write or send ends the loop, since later parts would be useless after a gap.
    if (!w.write(partHeads[i])) return;
    if (!w.sendFile(file.fd, ranges[i].start, ranges[i].length)) return;
  }
  w.write(closing);
}

}  // namespace tovira::http
