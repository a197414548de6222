#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace tovira::api {

// The encoded reply of the whole media list, kept until the library changes:
// encoding tens of thousands of items per request is most of the request's
// cost, while the library changes only with a scan or a completed item.
class ListingCache {
 public:
  // The body encoded for `generation`, or nullptr when none is kept for it.
  std::shared_ptr<const std::string> find(std::uint64_t generation) const;
  // Keeps `body` for `generation`, replacing what was kept before.
  void store(std::uint64_t generation, std::shared_ptr<const std::string> body);

 private:
  mutable std::mutex mu_;
  std::uint64_t generation_ = 0;
  std::shared_ptr<const std::string> body_;
};

}  // namespace tovira::api
