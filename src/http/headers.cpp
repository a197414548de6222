/*
 * Stores header fields as a plain list of name and value pairs and searches it from the front.
 * Lookups go through sameName, so letter case never matters, while the stored name keeps the
 * spelling the caller gave. canonicalHeaderName stands apart: the list does not apply it, so
 * callers who want that form must ask for it.
 */
#include "http/headers.h"

#include <algorithm>

namespace tovira::http {
namespace {

// Touches ASCII letters only and, unlike std::tolower, does not depend on the locale.
char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Token characters of RFC 9110; a name with anything else is left as it is.
bool tokenChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~':
      return true;
    default:
      return false;
  }
}

bool sameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
  }
  return true;
}

}  // namespace

std::string canonicalHeaderName(std::string_view name) {
  std::string out(name);
  if (!std::all_of(out.begin(), out.end(), tokenChar)) return out;
  bool upper = true;
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    } else if (!upper && c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
    // Set after each character, so only the one right after a hyphen is raised: "x-1ab" gives
    // "X-1ab", because the digit uses up the turn.
    upper = c == '-';
  }
  return out;
}

// The new field takes the place of the first match: setting "A" in a, b, A leaves A, b.
void Headers::set(std::string_view name, std::string_view value) {
  auto it = std::find_if(fields_.begin(), fields_.end(), [&](const auto& f) { return sameName(f.first, name); });
  if (it == fields_.end()) {
    fields_.emplace_back(std::string(name), std::string(value));
    return;
  }
  it->first = std::string(name);
  it->second = std::string(value);
  // The search starts behind the field just written, which bears the same name and would otherwise
  // be removed too.
  fields_.erase(std::remove_if(std::next(it), fields_.end(), [&](const auto& f) { return sameName(f.first, name); }),
                fields_.end());
}

// Keeps fields of the same name, as repeated ones like Set-Cookie need.
void Headers::add(std::string_view name, std::string_view value) {
  fields_.emplace_back(std::string(name), std::string(value));
}

void Headers::remove(std::string_view name) {
  fields_.erase(std::remove_if(fields_.begin(), fields_.end(), [&](const auto& f) { return sameName(f.first, name); }),
                fields_.end());
}

bool Headers::has(std::string_view name) const {
  return std::any_of(fields_.begin(), fields_.end(), [&](const auto& f) { return sameName(f.first, name); });
}

// An absent field and one with an empty value both give ""; has() tells them apart.
std::string Headers::get(std::string_view name) const {
  for (const auto& f : fields_) {
    if (sameName(f.first, name)) return f.second;
  }
  return {};
}

std::vector<std::string> Headers::values(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& f : fields_) {
    if (sameName(f.first, name)) out.push_back(f.second);
  }
  return out;
}

}  // namespace tovira::http
