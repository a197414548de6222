/*
 * Hands out a limited number of places for running transcodes, per client and overall, and stops a
 * client's oldest transcode when that client needs its place. Acquire adds an entry to running_
 * and returns a Lease whose destruction removes it by id; mu_ guards the list. clientAddress
 * reduces a remote address to the text that identifies a client.
 */
#include "streaming/transcode_slots.h"

#include <algorithm>
#include <thread>
#include <utility>

namespace tovira::streaming {

namespace {

constexpr std::string_view kMappedIPv4Prefix = "::ffff:";

}  // namespace

// hardware_concurrency may return 0 when the count is unknown; that is taken as one core.
std::size_t overallTranscodeLimit() { return kTranscodesPerCore * std::max(1u, std::thread::hardware_concurrency()); }

std::string clientAddress(std::string_view remoteAddr) {
  std::string_view host = remoteAddr;
  if (host.starts_with('[')) {
    const std::size_t close = host.find(']');
    host = host.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1);
  } else if (const std::size_t colon = host.rfind(':'); colon != std::string_view::npos && host.find(':') == colon) {
    // Exactly one colon marks a port; a bare IPv6 address has several and stays whole.
    host = host.substr(0, colon);
  }
  // One machine reaching a dual-stack socket over IPv4 is still that machine.
  if (host.size() > kMappedIPv4Prefix.size() && host.starts_with(kMappedIPv4Prefix) &&
      host.find('.') != std::string_view::npos) {
    host.remove_prefix(kMappedIPv4Prefix.size());
  }
  return std::string(host);
}

TranscodeSlots::TranscodeSlots(const TranscodeLimits& limits) : limits_(limits) {}

std::optional<TranscodeSlots::Lease> TranscodeSlots::Acquire(const std::string& client) {
  std::lock_guard lock(mu_);
  const std::size_t held = static_cast<std::size_t>(
      std::count_if(running_.begin(), running_.end(), [&](const Entry& e) { return e.client == client; }));
  // A client can only push out a place of its own; when all places are taken, a newcomer is
  // refused.
  if (held > 0 && (held >= limits_.perClient || running_.size() >= limits_.overall)) {
    // The client's oldest transcode gives its place up now; its request
    // ends as soon as it sees the stop.
    auto oldest = std::find_if(running_.begin(), running_.end(), [&](const Entry& e) { return e.client == client; });
    oldest->stop.request_stop();
    running_.erase(oldest);
  } else if (held >= limits_.perClient || running_.size() >= limits_.overall) {
    return std::nullopt;
  }
  // Ids only count up, so when a displaced request drops its lease later, release finds no entry
  // and leaves the replacement alone.
  const std::uint64_t id = nextID_++;
  running_.push_back(Entry{id, client, std::stop_source()});
  return Lease(this, id, running_.back().stop);
}

std::size_t TranscodeSlots::running() const {
  std::lock_guard lock(mu_);
  return running_.size();
}

std::size_t TranscodeSlots::runningFor(const std::string& client) const {
  std::lock_guard lock(mu_);
  return static_cast<std::size_t>(
      std::count_if(running_.begin(), running_.end(), [&](const Entry& e) { return e.client == client; }));
}

void TranscodeSlots::release(std::uint64_t id) {
  std::lock_guard lock(mu_);
  running_.remove_if([&](const Entry& e) { return e.id == id; });
}

// The moved-from lease loses its slots pointer, so only one of the two gives the place back.
TranscodeSlots::Lease::Lease(Lease&& other) noexcept
    : slots_(std::exchange(other.slots_, nullptr)), id_(other.id_), stop_(std::move(other.stop_)) {}

TranscodeSlots::Lease::~Lease() {
  if (slots_ != nullptr) slots_->release(id_);
}

}  // namespace tovira::streaming
