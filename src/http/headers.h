#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovira::http {

// Canonical form of a header name: the first letter and every letter after a
// hyphen in upper case, all others in lower case ("transferMode.dlna.org" ->
// "Transfermode.dlna.org", "content-type" -> "Content-Type").
std::string canonicalHeaderName(std::string_view name);

// Header fields in insertion order; names compare ignoring ASCII case.
class Headers {
 public:
  // Replaces every field of that name with one field.
  void set(std::string_view name, std::string_view value);
  void add(std::string_view name, std::string_view value);
  void remove(std::string_view name);
  bool has(std::string_view name) const;
  // The first value, "" when absent.
  std::string get(std::string_view name) const;
  std::vector<std::string> values(std::string_view name) const;

  const std::vector<std::pair<std::string, std::string>>& fields() const { return fields_; }
  void clear() { fields_.clear(); }

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

}  // namespace tovira::http
