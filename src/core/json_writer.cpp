/*
 * Produces JSON text by appending to a string the caller owns. Writer places commas, line breaks
 * and indentation, and hands texts to appendString and doubles to formatNumber. It keeps one flag
 * per open container, telling whether that container has a member yet, so each begin call needs
 * its matching end call. KeySet stores fields already encoded, one per name, and passes them
 * through a Writer as raw text.
 */
#include "core/json_writer.h"

#include <charconv>
#include <cmath>
#include <system_error>

#include "core/utf8.h"

namespace tovira::json {

namespace {

constexpr char kHex[] = "0123456789abcdef";

void appendUnicodeEscape(std::string& out, unsigned code) {
  out += "\\u";
  out += kHex[(code >> 12) & 0xF];
  out += kHex[(code >> 8) & 0xF];
  out += kHex[(code >> 4) & 0xF];
  out += kHex[code & 0xF];
}

// Bytes copied as they are: printable ASCII other than the quote, the backslash and the three HTML
// characters. Everything else, UTF-8 lead bytes included, goes through the slow path.
constexpr auto kPlain = [] {
  struct Table {
    bool plain[256] = {};
  } table;
  // 0x7F counts as plain too, since JSON only requires control characters below 0x20 to be
  // escaped.
  for (int c = 0x20; c < 0x80; ++c) table.plain[c] = true;
  for (unsigned char c : {'"', '\\', '<', '>', '&'}) table.plain[c] = false;
  return table;
}();

}  // namespace

void appendString(std::string& out, std::string_view text) {
  out.reserve(out.size() + text.size() + 2);
  out += '"';
  const char* data = text.data();
  std::size_t size = text.size();
  std::size_t i = 0;
  while (i < size) {
    // Long runs of plain bytes are the usual case (titles, paths, URLs): copy each run in one append.
    std::size_t run = i;
    while (run < size && kPlain.plain[static_cast<unsigned char>(data[run])]) ++run;
    if (run > i) {
      out.append(data + i, run - i);
      i = run;
      // A text ending in a plain run stops here; data[i] below would lie past its end.
      if (i == size) break;
    }
    auto c = static_cast<unsigned char>(data[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        default:
          // Control characters, and <, > and & kept out of texts so a reply can never be read as HTML.
          appendUnicodeEscape(out, c);
      }
      // Only this one byte was handled; the bytes after it may start a new plain run.
      ++i;
      continue;
    }
    utf8proc_int32_t cp;
    // `n` is the length of the sequence in bytes, and 0 marks an invalid one.
    std::size_t n = text::decodeUtf8(text, i, cp);
    if (n == 0) {
      // Each byte that is not part of valid UTF-8 becomes one replacement.
      out += "\\ufffd";
      // Advancing by a single byte lets decoding pick up again at the very next one, so valid text
      // after a stray byte survives.
      ++i;
      continue;
    }
    if (cp == 0x2028 || cp == 0x2029) {
      // Line and paragraph separators end a line in JavaScript source.
      appendUnicodeEscape(out, static_cast<unsigned>(cp));
    } else {
      out.append(data + i, n);
    }
    i += n;
  }
  out += '"';
}

std::string formatNumber(double value) {
  // JSON has no notation for NaN or the infinities.
  if (!std::isfinite(value)) return "null";
  double magnitude = std::fabs(value);
  // Zero is excluded because it lies below 1e-6 yet must come out as "0". These are the bounds at
  // which JavaScript switches notation as well.
  bool exponent = magnitude != 0 && (magnitude < 1e-6 || magnitude >= 1e21);
  char buf[64];
  auto result =
      std::to_chars(buf, buf + sizeof buf, value, exponent ? std::chars_format::scientific : std::chars_format::fixed);
  std::string out(buf, result.ptr);
  if (exponent) {
    // "1e-07" becomes "1e-7"; positive exponents keep their two digits ("1e+21").
    std::size_t n = out.size();
    // Only a two-digit negative exponent with a leading zero matches: "1e-10" has a 1 at n - 2,
    // and "1e-300" has no 'e' at n - 4.
    if (n >= 4 && out[n - 4] == 'e' && out[n - 3] == '-' && out[n - 2] == '0') out.erase(n - 2, 1);
  }
  return out;
}

// Writer

void Writer::newline() {
  // Without a positive indentation the output stays on one line.
  if (indent_ <= 0) return;
  out_ += '\n';
  // The depth is the number of open containers: two open ones at indentation 2 give four spaces.
  out_.append(nonEmpty_.size() * static_cast<std::size_t>(indent_), ' ');
}

void Writer::beforeValue() {
  // The key has already written the comma and line break for this member, so its value follows
  // directly.
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  // A value outside any container needs no separator.
  if (nonEmpty_.empty()) return;
  // In {"a":1,"b":2} the key "a" finds the flag false and sets it; the key "b" finds it true and
  // writes the comma.
  if (nonEmpty_.back()) out_ += ',';
  nonEmpty_.back() = true;
  newline();
}

Writer& Writer::beginObject() {
  // Must come before the push, so that the object counts as a member of its parent and not of
  // itself.
  beforeValue();
  out_ += '{';
  nonEmpty_.push_back(false);
  return *this;
}

Writer& Writer::endObject() {
  bool hadMembers = nonEmpty_.back();
  // Popped before the line break, so the closing brace is indented like the line that opened the
  // object. An empty object stays "{}".
  nonEmpty_.pop_back();
  if (hadMembers) newline();
  out_ += '}';
  return *this;
}

Writer& Writer::beginArray() {
  beforeValue();
  out_ += '[';
  nonEmpty_.push_back(false);
  return *this;
}

Writer& Writer::endArray() {
  bool hadElements = nonEmpty_.back();
  nonEmpty_.pop_back();
  if (hadElements) newline();
  out_ += ']';
  return *this;
}

Writer& Writer::key(std::string_view name) {
  // The separator belongs to the key; afterKey_ then keeps the value from writing another.
  beforeValue();
  appendString(out_, name);
  out_ += indent_ > 0 ? ": " : ":";
  afterKey_ = true;
  return *this;
}

Writer& Writer::value(std::string_view text) {
  beforeValue();
  appendString(out_, text);
  return *this;
}

Writer& Writer::value(bool flag) {
  beforeValue();
  out_ += flag ? "true" : "false";
  return *this;
}

Writer& Writer::value(std::int64_t number) {
  beforeValue();
  // The longest value, -9223372036854775808, takes 20 characters.
  char buf[24];
  auto result = std::to_chars(buf, buf + sizeof buf, number);
  out_.append(buf, result.ptr);
  return *this;
}

Writer& Writer::value(double number) {
  beforeValue();
  out_ += formatNumber(number);
  return *this;
}

Writer& Writer::null() {
  beforeValue();
  out_ += "null";
  return *this;
}

Writer& Writer::raw(std::string_view json) {
  // The text is inserted unchecked and keeps its own layout, so it must already be one complete
  // JSON value.
  beforeValue();
  out_ += json;
  return *this;
}

Writer& Writer::value(const std::vector<std::string>& texts) {
  beginArray();
  for (const auto& text : texts) value(std::string_view(text));
  return endArray();
}

// The test comes before the key is written, so an omitted field leaves no stray comma behind.
Writer& Writer::fieldOmitEmpty(std::string_view name, std::string_view v) { return v.empty() ? *this : field(name, v); }

Writer& Writer::fieldOmitEmpty(std::string_view name, std::int64_t v) { return v == 0 ? *this : field(name, v); }

// Negative zero equals 0 and is omitted, while NaN does not and is written as null.
Writer& Writer::fieldOmitEmpty(std::string_view name, double v) { return v == 0 ? *this : field(name, v); }

Writer& Writer::fieldOmitEmpty(std::string_view name, bool v) { return v ? field(name, v) : *this; }

Writer& Writer::fieldOmitEmpty(std::string_view name, const std::vector<std::string>& v) {
  return v.empty() ? *this : field(name, v);
}

// KeySet

namespace {

template <class T>
std::string encode(const T& v) {
  std::string out;
  Writer(out).value(v);
  return out;
}

}  // namespace

KeySet& KeySet::set(std::string_view name, std::string_view text) { return setRaw(name, encode(text)); }

KeySet& KeySet::set(std::string_view name, bool flag) { return setRaw(name, flag ? "true" : "false"); }

KeySet& KeySet::set(std::string_view name, std::int64_t number) { return setRaw(name, encode(number)); }

KeySet& KeySet::set(std::string_view name, double number) { return setRaw(name, formatNumber(number)); }

KeySet& KeySet::set(std::string_view name, const std::vector<std::string>& texts) {
  return setRaw(name, encode(texts));
}

KeySet& KeySet::setNull(std::string_view name) { return setRaw(name, "null"); }

// Every setter ends here; setting a name again replaces its earlier value, so no key appears
// twice.
KeySet& KeySet::setRaw(std::string_view name, std::string json) {
  auto it = fields_.find(name);
  if (it != fields_.end()) {
    it->second = std::move(json);
  } else {
    fields_.emplace(std::string(name), std::move(json));
  }
  return *this;
}

void KeySet::writeTo(Writer& writer) const {
  // Opens its own object, so a set can also be written as the value after a key or as an array
  // element.
  writer.beginObject();
  for (const auto& [name, json] : fields_) writer.key(name).raw(json);
  writer.endObject();
}

std::string KeySet::str() const {
  std::string out;
  Writer writer(out);
  writeTo(writer);
  return out;
}

}  // namespace tovira::json
