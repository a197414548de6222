#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/object.hpp>

#include "core/json_read.h"
#include "core/result.h"

namespace tovira::metadata {

// The most of one TMDB answer read (details with videos and credits stay far
// below it); past it the lookup fails as a network error would.
inline constexpr std::size_t kMaxTMDBAnswerBytes = std::size_t{4} * 1024 * 1024;

// Reading TMDB answers the way the system reads every JSON document: keys
// match ignoring letter case, unknown keys are ignored, null leaves a value
// at its default, and a value of the wrong type makes the answer undecodable.

// The whole body as one JSON object; a JSON null reads as an empty object.
Result<boost::json::object> decodeObject(std::string_view body);

// The objects of the list under `key`; absent or null gives none.
Result<std::vector<const boost::json::object*>> objectList(const boost::json::object& parent, std::string_view key);

// The object under `key`; absent or null gives nullptr.
Result<const boost::json::object*> childObject(const boost::json::object& parent, std::string_view key);

// Checks that the list under `key` holds only integers (absent or null passes).
Status integerList(const boost::json::object& parent, std::string_view key);

Error wrongType(std::string_view key);

// Reads one field (see json::ObjectReader); a wrongly typed value is an error naming the key.
template <class T>
Status readField(const boost::json::object& object, std::string_view key, T& out) {
  json::ObjectReader reader(object);
  reader.read(key, out);
  if (reader.typeError()) return wrongType(key);
  return {};
}

// The part of a credits object both lookups use.
struct Credits {
  std::vector<std::string> actors;  // the first names of `cast`, in the answer's order
  std::string director;             // the first `crew` member whose job is exactly "Director"
};

// Reads `cast` (keeping at most `actorLimit` names) and `crew`.
Result<Credits> readCredits(const boost::json::object& credits, std::size_t actorLimit);

}  // namespace tovira::metadata
