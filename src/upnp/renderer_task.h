#pragma once

#include <chrono>
#include <stop_token>
#include <thread>

#include "upnp/discovery.h"

namespace tovira::upnp {

struct RendererTaskTimings {
  std::chrono::milliseconds firstScan{5000};
  std::chrono::milliseconds interval{60000};
  std::chrono::milliseconds rescan{4000};
};

// The background renderer search: one scan at once, then a re-scan at a
// fixed rate from the end of the first one, until the task is destroyed.
// Periodic re-scans never clear the registry. Destruction stops a scan or
// a wait under way and joins the thread.
class RendererTask {
 public:
  explicit RendererTask(Discovery& discovery, RendererTaskTimings timings = {})
      : discovery_(discovery), timings_(timings) {}
  RendererTask(const RendererTask&) = delete;
  RendererTask& operator=(const RendererTask&) = delete;

  // Starts the search; called once.
  void Start();

 private:
  void run(const std::stop_token& stop);

  Discovery& discovery_;
  const RendererTaskTimings timings_;
  std::jthread thread_;
};

}  // namespace tovira::upnp
