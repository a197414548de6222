#pragma once

#include <concepts>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tovira::json {

// Appends `text` as a JSON string literal: "<", ">", "&", U+2028 and U+2029
// as \u escapes, control characters escaped, invalid UTF-8 as \ufffd, every
// other character as UTF-8.
void appendString(std::string& out, std::string_view text);

// Shortest text that reads back as the same double; exponent form only below
// 1e-6 or from 1e21 up (8.6 -> "8.6", 7.0 -> "7", 1e-7 -> "1e-7").
std::string formatNumber(double value);

// Streaming writer. Compact by default; with an indent of N spaces it writes
// one key or element per line (the configuration file's form). Commas and
// indentation are handled here; callers only say what comes next.
class Writer {
 public:
  explicit Writer(std::string& out, int indent = 0) : out_(out), indent_(indent) {}

  Writer& beginObject();
  Writer& endObject();
  Writer& beginArray();
  Writer& endArray();
  Writer& key(std::string_view name);

  Writer& value(std::string_view text);
  Writer& value(const char* text) { return value(std::string_view(text)); }
  Writer& value(const std::string& text) { return value(std::string_view(text)); }
  Writer& value(bool flag);
  Writer& value(int number) { return value(static_cast<std::int64_t>(number)); }
  Writer& value(std::int64_t number);
  // Other integer types (sizes, counts) would be ambiguous between the
  // overloads above; they are written as 64-bit integers.
  template <std::integral T>
  requires(!std::same_as<T, bool>) Writer& value(T number) { return value(static_cast<std::int64_t>(number)); }
  Writer& value(double number);
  Writer& null();
  // Inserts already-encoded JSON as one value.
  Writer& raw(std::string_view json);

  // A list of texts, [] when empty. An absent list is written with null().
  Writer& value(const std::vector<std::string>& texts);

  // Record fields. `field` always writes; `fieldOmitEmpty` leaves the key out
  // when the value is "", 0, false or an empty list.
  template <class T>
  Writer& field(std::string_view name, const T& v) {
    key(name);
    return value(v);
  }
  Writer& fieldOmitEmpty(std::string_view name, std::string_view v);
  // Without these a literal would pick the bool overload and an int would be ambiguous.
  Writer& fieldOmitEmpty(std::string_view name, const char* v) { return fieldOmitEmpty(name, std::string_view(v)); }
  Writer& fieldOmitEmpty(std::string_view name, const std::string& v) {
    return fieldOmitEmpty(name, std::string_view(v));
  }
  Writer& fieldOmitEmpty(std::string_view name, int v) { return fieldOmitEmpty(name, static_cast<std::int64_t>(v)); }
  Writer& fieldOmitEmpty(std::string_view name, std::int64_t v);
  Writer& fieldOmitEmpty(std::string_view name, double v);
  Writer& fieldOmitEmpty(std::string_view name, bool v);
  Writer& fieldOmitEmpty(std::string_view name, const std::vector<std::string>& v);

 private:
  void beforeValue();
  void newline();

  std::string& out_;
  int indent_;
  // One entry per open container: whether it already holds an element.
  std::vector<bool> nonEmpty_;
  bool afterKey_ = false;
};

// A reply built as a set of keys: written in ascending byte order of the key,
// whatever order the keys were set in. Values are stored encoded.
class KeySet {
 public:
  KeySet& set(std::string_view name, std::string_view text);
  KeySet& set(std::string_view name, const char* text) { return set(name, std::string_view(text)); }
  KeySet& set(std::string_view name, const std::string& text) { return set(name, std::string_view(text)); }
  KeySet& set(std::string_view name, bool flag);
  KeySet& set(std::string_view name, int number) { return set(name, static_cast<std::int64_t>(number)); }
  KeySet& set(std::string_view name, std::int64_t number);
  template <std::integral T>
  requires(!std::same_as<T, bool>) KeySet& set(std::string_view name, T number) {
    return set(name, static_cast<std::int64_t>(number));
  }
  KeySet& set(std::string_view name, double number);
  KeySet& set(std::string_view name, const std::vector<std::string>& texts);
  KeySet& setNull(std::string_view name);
  KeySet& setRaw(std::string_view name, std::string json);

  void writeTo(Writer& writer) const;
  // Compact JSON text without a trailing line break.
  std::string str() const;

 private:
  std::map<std::string, std::string, std::less<>> fields_;
};

}  // namespace tovira::json
