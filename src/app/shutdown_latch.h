#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

namespace tovira::app {

// A one-shot event: the first release wins and records why; later releases
// do nothing. Safe to release from any thread.
class ShutdownLatch {
 public:
  struct Reason {
    bool bySignal = false;
    std::string signalName;
  };

  void release(Reason reason) {
    {
      std::lock_guard lock(mu_);
      if (reason_) return;
      reason_ = std::move(reason);
    }
    cv_.notify_all();
  }

  Reason wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return reason_.has_value(); });
    return *reason_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<Reason> reason_;
};

}  // namespace tovira::app
