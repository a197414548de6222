/*
 * Steps through UTF-8 text to change case, compare, trim and repair it, using decodeUtf8 to get
 * the length of the sequence at an offset, or 0 when the bytes there are invalid. A loop that
 * meets such bytes moves on by one byte, so malformed input is passed over without stalling. The
 * prefix, search, replace and ASCII functions work on plain bytes instead. The trim functions
 * return views into the caller's buffer, which must outlive them.
 */
#include "core/text.h"

#include <utf8proc.h>

#include <cstdint>

#include "core/utf8.h"

namespace tovira::text {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

void appendCodePoint(std::string& out, utf8proc_int32_t cp) {
  utf8proc_uint8_t buf[4];
  utf8proc_ssize_t n = utf8proc_encode_char(cp, buf);
  out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
}

template <class Map>
std::string mapCase(std::string_view s, Map map) {
  std::string out;
  // A starting size only, since mapping can change the byte length: KELVIN SIGN takes three bytes
  // and its lower case, k, takes one.
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    utf8proc_int32_t cp;
    std::size_t n = decodeUtf8(s, i, cp);
    if (n == 0) {
      out.push_back(s[i]);
      ++i;
      continue;
    }
    appendCodePoint(out, map(cp));
    i += n;
  }
  return out;
}

// Simple case folding: the upper case of a character, lowered again, puts
// every member of a case orbit (k, K, KELVIN SIGN; s, S, LONG S) on one
// representative.
utf8proc_int32_t fold(utf8proc_int32_t cp) {
  if (cp < 0x80) {
    return (cp >= 'A' && cp <= 'Z') ? cp + ('a' - 'A') : cp;
  }
  // LONG S (U+017F) goes up to S and down to s, the same value the ASCII branch gives for 'S'.
  return utf8proc_tolower(utf8proc_toupper(cp));
}

bool isWhiteSpace(utf8proc_int32_t cp) {
  switch (cp) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

}  // namespace

std::string toLower(std::string_view s) {
  return mapCase(s, [](utf8proc_int32_t cp) { return utf8proc_tolower(cp); });
}

std::string toUpper(std::string_view s) {
  // utf8proc maps ß to ẞ; the Unicode simple mapping leaves it alone.
  return mapCase(s, [](utf8proc_int32_t cp) { return cp == 0xDF ? cp : utf8proc_toupper(cp); });
}

std::string asciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  }
  return out;
}

bool equalFold(std::string_view a, std::string_view b) {
  // Two offsets are needed because equal characters can differ in byte length, so texts of
  // different sizes may still match.
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() && j < b.size()) {
    utf8proc_int32_t ca;
    utf8proc_int32_t cb;
    std::size_t na = decodeUtf8(a, i, ca);
    std::size_t nb = decodeUtf8(b, j, cb);
    // When just one side is invalid, the lengths differ and the texts are unequal.
    if (na == 0 || nb == 0) {
      // An invalid byte only matches the same invalid byte.
      if (na != nb || a[i] != b[j]) return false;
      ++i;
      ++j;
      continue;
    }
    if (ca != cb && fold(ca) != fold(cb)) return false;
    i += na;
    j += nb;
  }
  // Both must be used up: "ab" against "abc" stops with j at 2 of 3 and fails.
  return i == a.size() && j == b.size();
}

std::string_view trimSpace(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    utf8proc_int32_t cp;
    std::size_t n = decodeUtf8(s, begin, cp);
    if (n == 0 || !isWhiteSpace(cp)) break;
    begin += n;
  }
  // White space is only ever followed by white space to the end, so the
  // end is right after the last character that is not white space.
  std::size_t end = begin;
  // In " a b " begin is 1 and end moves to 2, stays there over the inner blank, then moves to 4,
  // giving "a b". Text that is all white space skips this loop and yields an empty view.
  for (std::size_t i = begin; i < s.size();) {
    utf8proc_int32_t cp;
    std::size_t n = decodeUtf8(s, i, cp);
    if (n == 0) {
      ++i;
      end = i;
      continue;
    }
    i += n;
    if (!isWhiteSpace(cp)) end = i;
  }
  return s.substr(begin, end - begin);
}

std::string_view trimChars(std::string_view s, std::string_view chars) {
  std::size_t begin = s.find_first_not_of(chars);
  // With nothing left to keep, the result is an empty view at the end of s.
  if (begin == std::string_view::npos) return s.substr(s.size());
  std::size_t end = s.find_last_not_of(chars);
  return s.substr(begin, end - begin + 1);
}

bool startsWith(std::string_view s, std::string_view prefix) { return s.starts_with(prefix); }

bool endsWith(std::string_view s, std::string_view suffix) { return s.ends_with(suffix); }

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

std::string replaceAll(std::string_view s, std::string_view from, std::string_view to) {
  // An empty pattern would be found at pos again and again without moving it, and the loop would
  // not end.
  if (from.empty()) return std::string(s);
  std::string out;
  out.reserve(s.size());
  std::size_t pos = 0;
  while (true) {
    std::size_t hit = s.find(from, pos);
    if (hit == std::string_view::npos) break;
    out.append(s.substr(pos, hit - pos));
    out.append(to);
    // The search resumes behind the match, so inserted text is not searched again and matches do
    // not overlap: "aaa" with "aa" replaced by "b" gives "ba".
    pos = hit + from.size();
  }
  out.append(s.substr(pos));
  return out;
}

std::string toValidUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool inInvalidRun = false;
  for (std::size_t i = 0; i < s.size();) {
    utf8proc_int32_t cp;
    std::size_t n = decodeUtf8(s, i, cp);
    if (n == 0) {
      if (!inInvalidRun) out.append(kReplacement);
      inInvalidRun = true;
      ++i;
      continue;
    }
    inInvalidRun = false;
    out.append(s.substr(i, n));
    i += n;
  }
  return out;
}

}  // namespace tovira::text
