#pragma once

#include <chrono>

#include "upnp/discovery.h"

namespace tovira::upnp {

struct RendererTaskTimings {
  std::chrono::milliseconds firstScan{5000};
  std::chrono::milliseconds interval{60000};
  std::chrono::milliseconds rescan{4000};
};

// Starts the background renderer search: one scan at once, then a re-scan at
// a fixed rate from the end of the first one, for the life of the process.
// Periodic re-scans never clear the registry. `discovery` must outlive the
// task (it lives as long as the process).
void startRendererTask(Discovery& discovery, RendererTaskTimings timings = {});

}  // namespace tovira::upnp
