#include "upnp/renderer_task.h"

#include "core/log.h"
#include "core/task_group.h"

namespace tovira::upnp {

void RendererTask::Start() {
  thread_ = std::jthread([this](const std::stop_token& stop) { run(stop); });
}

void RendererTask::run(const std::stop_token& stop) {
  auto first = discovery_.Scan(timings_.firstScan, stop);
  if (stop.stop_requested()) return;
  if (first) log::line("[UPnP] {} DLNA / Smart TV device(s) ready", first->size());
  auto next = std::chrono::steady_clock::now() + timings_.interval;
  while (sleepUntil(stop, next)) {
    auto found = discovery_.Scan(timings_.rescan, stop);
    if (stop.stop_requested()) return;
    log::line("[UPnP] Re-scan: {} device(s) found", found ? found->size() : 0);
    next += timings_.interval;
    // A scan longer than the interval skips the ticks it missed, as a
    // ticker drops them, instead of scanning back to back.
    const auto now = std::chrono::steady_clock::now();
    while (next <= now) next += timings_.interval;
  }
}

}  // namespace tovira::upnp
