#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace tovira::streaming {

// Transcodes per processor core, and per client address. A TV's seek or next
// item opens its new request before the old one closes, so a client's share
// holds two.
inline constexpr std::size_t kTranscodesPerCore = 2;
inline constexpr std::size_t kTranscodesPerClient = 2;
// A transcode whose client has taken no byte for this long is ended; a paused
// player asks again when it resumes.
inline constexpr std::chrono::seconds kTranscodeStallTimeout{120};
// What a client turned away is told to wait before it asks again.
inline constexpr std::chrono::seconds kBusyRetryAfter{5};

// kTranscodesPerCore times the processor cores (one core when the count is unknown).
std::size_t overallTranscodeLimit();

struct TranscodeLimits {
  std::size_t overall = overallTranscodeLimit();
  std::size_t perClient = kTranscodesPerClient;
  std::chrono::milliseconds stallTimeout = kTranscodeStallTimeout;
};

// The client part of a peer address: "10.0.0.2:5000" -> "10.0.0.2",
// "[::1]:5000" -> "::1", an IPv4-mapped IPv6 address as its IPv4 form.
std::string clientAddress(std::string_view remoteAddr);

// The running transcodes, by client. A new transcode from a client that
// holds its share ends that client's oldest one and takes its place at
// once: it never waits for the old one to go. Past the overall limit a
// client that holds any transcode still replaces its oldest; one that holds
// none is turned away.
class TranscodeSlots {
 public:
  explicit TranscodeSlots(const TranscodeLimits& limits = {});
  TranscodeSlots(const TranscodeSlots&) = delete;
  TranscodeSlots& operator=(const TranscodeSlots&) = delete;

  // One running transcode's place; given back when it goes.
  class Lease {
   public:
    Lease(Lease&& other) noexcept;
    Lease& operator=(Lease&&) = delete;
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease();

    // Requested when a newer transcode of the same client takes this place.
    std::stop_token stopToken() const { return stop_.get_token(); }

   private:
    friend class TranscodeSlots;
    Lease(TranscodeSlots* slots, std::uint64_t id, std::stop_source stop)
        : slots_(slots), id_(id), stop_(std::move(stop)) {}
    TranscodeSlots* slots_;
    std::uint64_t id_;
    std::stop_source stop_;
  };

  // A place for a new transcode of `client`, or nothing when the server is
  // busy and the client holds no transcode.
  std::optional<Lease> Acquire(const std::string& client);

  // Transcodes holding a place now.
  std::size_t running() const;
  std::size_t runningFor(const std::string& client) const;

  const TranscodeLimits& limits() const { return limits_; }

 private:
  struct Entry {
    std::uint64_t id;
    std::string client;
    std::stop_source stop;
  };
  void release(std::uint64_t id);

  const TranscodeLimits limits_;
  mutable std::mutex mu_;
  std::list<Entry> running_;  // oldest first
  std::uint64_t nextID_ = 0;
};

}  // namespace tovira::streaming
