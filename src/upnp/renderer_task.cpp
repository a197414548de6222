#include "upnp/renderer_task.h"

#include <thread>

#include "core/log.h"

namespace tovira::upnp {

void startRendererTask(Discovery& discovery, RendererTaskTimings timings) {
  std::thread([&discovery, timings] {
    auto first = discovery.Scan(timings.firstScan);
    if (first) log::line("[UPnP] {} DLNA / Smart TV device(s) ready", first->size());
    auto next = std::chrono::steady_clock::now() + timings.interval;
    while (true) {
      std::this_thread::sleep_until(next);
      auto found = discovery.Scan(timings.rescan);
      log::line("[UPnP] Re-scan: {} device(s) found", found ? found->size() : 0);
      next += timings.interval;
      // A scan longer than the interval skips the ticks it missed, as a
      // ticker drops them, instead of scanning back to back.
      const auto now = std::chrono::steady_clock::now();
      while (next <= now) next += timings.interval;
    }
  }).detach();
}

}  // namespace tovira::upnp
