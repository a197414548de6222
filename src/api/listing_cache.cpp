/*
 * Holds a single encoded reply and the generation it belongs to, swapped together under one mutex,
 * so any other generation misses.
 */
#include "api/listing_cache.h"

#include <utility>

namespace tovira::api {

std::shared_ptr<const std::string> ListingCache::find(std::uint64_t generation) const {
  std::lock_guard lock(mu_);
  return body_ && generation_ == generation ? body_ : nullptr;
}

void ListingCache::store(std::uint64_t generation, std::shared_ptr<const std::string> body) {
  std::lock_guard lock(mu_);
  generation_ = generation;
  body_ = std::move(body);
}

}  // namespace tovira::api
