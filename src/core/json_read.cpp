#include "core/json_read.h"

#include <boost/json/object.hpp>
#include <boost/json/parser.hpp>
#include <boost/json/stream_parser.hpp>
#include <boost/json/value.hpp>

#include <limits>

namespace tovira::json {

namespace {

boost::json::parse_options readOptions() {
  boost::json::parse_options options;
  // Texts are taken as they come, like the rest of the system treats
  // file names: invalid UTF-8 is repaired where it is written out again.
  options.allow_invalid_utf8 = true;
  options.max_depth = 64;
  return options;
}

Error parseError(const std::error_code& ec) { return makeError("invalid JSON: {}", ec.message()); }

bool asciiEqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + ('a' - 'A'));
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + ('a' - 'A'));
    if (x != y) return false;
  }
  return true;
}

// Each assign returns false when the value has the wrong type for the field
// (the field then stays as it was).
bool assign(const boost::json::value& v, std::string& out) {
  if (!v.is_string()) return false;
  const auto& s = v.get_string();
  out.assign(s.data(), s.size());
  return true;
}

bool assign(const boost::json::value& v, std::int64_t& out) {
  if (v.is_int64()) {
    out = v.get_int64();
    return true;
  }
  // Only integers fit an integer field: 8080.0 and 1e3 are refused, like
  // values beyond the field's range.
  if (v.is_uint64() && v.get_uint64() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    out = static_cast<std::int64_t>(v.get_uint64());
    return true;
  }
  return false;
}

bool assign(const boost::json::value& v, int& out) {
  std::int64_t wide;
  if (!assign(v, wide) || wide < std::numeric_limits<int>::min() || wide > std::numeric_limits<int>::max()) {
    return false;
  }
  out = static_cast<int>(wide);
  return true;
}

bool assign(const boost::json::value& v, double& out) {
  if (v.is_double()) {
    out = v.get_double();
  } else if (v.is_int64()) {
    out = static_cast<double>(v.get_int64());
  } else if (v.is_uint64()) {
    out = static_cast<double>(v.get_uint64());
  } else {
    return false;
  }
  return true;
}

bool assign(const boost::json::value& v, bool& out) {
  if (!v.is_bool()) return false;
  out = v.get_bool();
  return true;
}

bool assign(const boost::json::value& v, std::vector<std::string>& out) {
  if (!v.is_array()) return false;
  std::vector<std::string> list;
  list.reserve(v.get_array().size());
  for (const auto& element : v.get_array()) {
    if (!element.is_string()) return false;
    const auto& s = element.get_string();
    list.emplace_back(s.data(), s.size());
  }
  out = std::move(list);
  return true;
}

// Every matching key is applied in document order, so the last one that
// fits decides, and a later key of the wrong type leaves an earlier value.
template <class T>
void readInto(const boost::json::object& object, std::string_view key, T& out, bool& typeError) {
  for (const auto& member : object) {
    if (!asciiEqualFold(member.key(), key)) continue;
    if (member.value().is_null()) continue;
    if (!assign(member.value(), out)) typeError = true;
  }
}

}  // namespace

Result<boost::json::value> parseFirstValue(std::string_view text) {
  boost::json::stream_parser parser({}, readOptions());
  std::error_code ec;
  parser.write_some(text.data(), text.size(), ec);
  // A number at the very end is only known to be complete at the finish.
  if (!ec && !parser.done()) parser.finish(ec);
  if (ec) return parseError(ec);
  return parser.release();
}

Result<boost::json::value> parseWhole(std::string_view text) {
  boost::json::parser parser({}, readOptions());
  std::error_code ec;
  parser.write(text.data(), text.size(), ec);
  if (ec) return parseError(ec);
  return parser.release();
}

ObjectReader& ObjectReader::read(std::string_view key, std::string& out) {
  readInto(object_, key, out, typeError_);
  return *this;
}

ObjectReader& ObjectReader::read(std::string_view key, std::int64_t& out) {
  readInto(object_, key, out, typeError_);
  return *this;
}

ObjectReader& ObjectReader::read(std::string_view key, int& out) {
  readInto(object_, key, out, typeError_);
  return *this;
}

ObjectReader& ObjectReader::read(std::string_view key, double& out) {
  readInto(object_, key, out, typeError_);
  return *this;
}

ObjectReader& ObjectReader::read(std::string_view key, bool& out) {
  readInto(object_, key, out, typeError_);
  return *this;
}

ObjectReader& ObjectReader::read(std::string_view key, std::vector<std::string>& out) {
  for (const auto& member : object_) {
    if (!asciiEqualFold(member.key(), key)) continue;
    if (member.value().is_null()) {
      out.clear();
    } else if (!assign(member.value(), out)) {
      typeError_ = true;
    }
  }
  return *this;
}

const boost::json::value* ObjectReader::find(std::string_view key) const {
  const boost::json::value* found = nullptr;
  for (const auto& member : object_) {
    if (asciiEqualFold(member.key(), key)) found = &member.value();
  }
  return found;
}

}  // namespace tovira::json
