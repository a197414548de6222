/*
 * Turns TMDB answers into type-checked values for the movie and trailer lookups. The lookups by
 * key treat absent and null alike and report any other unexpected type as an error for the caller
 * to pass on. The pointers they hand out lead into the parent object, which must stay alive and
 * unchanged while they are used.
 */
#include "metadata/tmdb_json.h"

#include <cstdint>

#include <boost/json/array.hpp>
#include <boost/json/value.hpp>

#include "core/json_read.h"

namespace tovira::metadata {

Error wrongType(std::string_view key) { return makeError("wrong type for key \"{}\"", key); }

Result<boost::json::object> decodeObject(std::string_view body) {
  Result<boost::json::value> parsed = json::parseWhole(body);
  if (!parsed) return parsed.error();
  // A search answered with null thus ends as one without results, not as a decoding error.
  if (parsed->is_null()) return boost::json::object();
  if (!parsed->is_object()) return Error{"the answer is not a JSON object"};
  return std::move(parsed->get_object());
}

Result<std::vector<const boost::json::object*>> objectList(const boost::json::object& parent, std::string_view key) {
  std::vector<const boost::json::object*> objects;
  const boost::json::value* list = json::ObjectReader(parent).find(key);
  if (list == nullptr || list->is_null()) return objects;
  if (!list->is_array()) return wrongType(key);
  for (const boost::json::value& element : list->get_array()) {
    if (element.is_null()) continue;
    if (!element.is_object()) return wrongType(key);
    objects.push_back(&element.get_object());
  }
  return objects;
}

Result<const boost::json::object*> childObject(const boost::json::object& parent, std::string_view key) {
  const boost::json::value* child = json::ObjectReader(parent).find(key);
  // A null pointer is a success without a child, so callers test the Result first and then the
  // pointer.
  if (child == nullptr || child->is_null()) return static_cast<const boost::json::object*>(nullptr);
  if (!child->is_object()) return wrongType(key);
  return &child->get_object();
}

Status integerList(const boost::json::object& parent, std::string_view key) {
  const boost::json::value* list = json::ObjectReader(parent).find(key);
  if (list == nullptr || list->is_null()) return {};
  if (!list->is_array()) return wrongType(key);
  for (const boost::json::value& element : list->get_array()) {
    // A number written as 28.0 is held as a double and is refused.
    if (!element.is_null() && !element.is_int64() && !element.is_uint64()) return wrongType(key);
  }
  return {};
}

Result<Credits> readCredits(const boost::json::object& credits, std::size_t actorLimit) {
  Credits out;
  auto cast = objectList(credits, "cast");
  if (!cast) return cast.error();
  for (const boost::json::object* member : *cast) {
    std::string name;
    std::int64_t order = 0;
    json::ObjectReader reader(*member);
    reader.read("name", name).read("order", order);
    if (reader.typeError()) return wrongType("cast");
    // The loop runs on past the limit so that later members are still type-checked; order is read
    // only for that check and does not sort the names.
    if (out.actors.size() < actorLimit) out.actors.push_back(std::move(name));
  }

  auto crew = objectList(credits, "crew");
  if (!crew) return crew.error();
  bool found = false;
  for (const boost::json::object* member : *crew) {
    std::string name, job;
    json::ObjectReader reader(*member);
    reader.read("name", name).read("job", job);
    if (reader.typeError()) return wrongType("crew");
    // The flag, not an empty director, marks the first match, so a nameless first director is not
    // replaced by a later one.
    if (!found && job == "Director") {
      out.director = std::move(name);
      found = true;
    }
  }
  return out;
}

}  // namespace tovira::metadata
