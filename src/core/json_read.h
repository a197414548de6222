#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/fwd.hpp>

#include "core/result.h"

namespace tovira::json {

// Parses the first JSON value of `text`; whatever follows it is not read.
// An empty text or a malformed first value is an error.
Result<boost::json::value> parseFirstValue(std::string_view text);

// Parses `text` as exactly one JSON value (white space around it allowed).
Result<boost::json::value> parseWhole(std::string_view text);

// Reads named fields out of a JSON object the way the system reads every
// document: keys match ignoring letter case (the last matching key wins),
// unknown keys are ignored, a JSON null leaves the field untouched, and a
// value of the wrong type leaves the field untouched and is remembered, so
// request bodies can refuse it while the configuration file keeps its default.
class ObjectReader {
 public:
  explicit ObjectReader(const boost::json::object& object) : object_(object) {}

  ObjectReader& read(std::string_view key, std::string& out);
  ObjectReader& read(std::string_view key, std::int64_t& out);
  ObjectReader& read(std::string_view key, int& out);
  ObjectReader& read(std::string_view key, double& out);
  ObjectReader& read(std::string_view key, bool& out);
  // A JSON null makes the list empty; non-text elements are a type error.
  ObjectReader& read(std::string_view key, std::vector<std::string>& out);

  // The value under `key` (letter case ignored, last match wins), or nullptr.
  const boost::json::value* find(std::string_view key) const;

  bool typeError() const { return typeError_; }

 private:
  const boost::json::object& object_;
  bool typeError_ = false;
};

}  // namespace tovira::json
