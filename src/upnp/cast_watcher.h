#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "core/result.h"
#include "models/device.h"
#include "models/media_item.h"
#include "upnp/controller.h"

namespace tovira::upnp {

using CastItem = std::shared_ptr<const models::MediaItem>;

// What the watcher asks of the library.
struct CastLibrary {
  // The library item whose stream a renderer's TrackURI names, or nullptr.
  std::function<CastItem(std::string_view trackURI)> itemForURL;
  // The item that plays after `item` in a row (the next episode of its
  // series, the next song of its folder), or nullptr.
  std::function<CastItem(const models::MediaItem& item)> nextAfter;
};

// What the watcher last learned of one renderer it cast to.
struct CastView {
  std::string state;        // CurrentTransportState of the last answer; "" before one
  CastItem playing;         // the library item the renderer plays now, or nullptr
  CastItem next;            // what follows it when autoplay is on, or nullptr
  bool autoplay = true;     // whether the next item follows by itself
  bool nextQueued = false;  // the next item is queued on the renderer itself
};

// Follows every renderer the server cast to: polls its transport state and
// position while an item of ours is loaded, queues the next item with
// SetNextAVTransportURI, and, for a renderer that cannot queue one, casts it
// when the current one has played to its end. One watch per renderer; the
// lock is never held across a request to a renderer, so readers wait for
// nothing but the copy of a watch.
class CastWatcher {
 public:
  struct Timing {
    std::chrono::milliseconds poll{2000};
    // A renderer that answers nothing for this long is no longer watched.
    std::chrono::milliseconds giveUp{30000};
    // A stop this close to the end of the item is its end.
    std::chrono::seconds endWindow{5};
    // The limit of one request to a renderer.
    std::chrono::milliseconds soapTimeout{3000};
  };
  // The most renderers watched at once; a new one beyond it replaces the
  // watch that answered least recently.
  static constexpr std::size_t kMaxWatches = 32;
  // The most of a device or service description read.
  static constexpr std::size_t kMaxDescriptionBytes = std::size_t{256} * 1024;

  explicit CastWatcher(CastLibrary library);
  CastWatcher(CastLibrary library, Timing timing);
  // Stops the polling thread (its wait ends at once; a request under way
  // ends within its time limit) and joins it.
  ~CastWatcher();
  CastWatcher(const CastWatcher&) = delete;
  CastWatcher& operator=(const CastWatcher&) = delete;

  // A cast of `item` to `device` has started: watch it, replacing what was
  // watched there.
  void Watch(std::shared_ptr<const models::Device> device, CastItem item, bool autoplay);
  // What is known of a watched renderer; nothing when it is not watched.
  std::optional<CastView> View(const std::string& deviceID) const;
  // Turns autoplay on or off for a watched renderer (nothing to do for any
  // other). Off also clears a next item queued on the renderer.
  Status SetAutoplay(const models::Device& device, bool on);
  // The user stopped the renderer: its stop is not the end of the item.
  void NoteUserStop(const std::string& deviceID);
  // While a renderer goes on to the item queued on it, the position as the
  // watcher reckons it, with the URI it is leaving: a renderer is busiest at
  // that switch, and a position query that meets it is the likeliest to hang
  // it. Nothing at any other time: ask the renderer.
  std::optional<PositionInfo> QuietPosition(const std::string& deviceID) const;

 private:
  enum class NextSupport { kUnknown, kYes, kNo };
  struct WatchState {
    std::shared_ptr<const models::Device> device;
    std::uint64_t generation = 0;  // a new cast makes a new watch
    CastView view;
    NextSupport nextSupport = NextSupport::kUnknown;
    std::string lastState;       // of the previous answer
    int lastPlayingSecond = -1;  // RelTime of the last PLAYING answer
    int durationSeconds = -1;
    std::chrono::steady_clock::time_point playingSampleAt;  // when lastPlayingSecond was read
    bool userStopped = false;
    bool confirmed = false;    // the renderer has reported the cast item
    bool nextChecked = false;  // the next item was offered (or cannot be)
    std::chrono::steady_clock::time_point castAt;
    std::chrono::steady_clock::time_point lastAnswer;
  };

  void run(const std::stop_token& stop);
  // The position reckoned from the last PLAYING answer, when the renderer is
  // near the switch to a queued next item.
  std::optional<int> quietSecond(const WatchState& watch, std::chrono::steady_clock::time_point now) const;
  // One round for one renderer; the outcome is written back only when the
  // watch is still the same (no new cast came meanwhile).
  void pollOne(WatchState watch);
  // Whether the renderer's AVTransport description lists
  // SetNextAVTransportURI; unknown when it cannot be read.
  NextSupport readNextSupport(const models::Device& device) const;
  // Queues `watch.view.next` on the renderer, learning whether it can.
  void queueNext(WatchState& watch) const;

  CastLibrary library_;
  Timing timing_;
  // Ends the requests under way when the watcher stops.
  std::stop_source stopSource_;
  Controller controller_;
  mutable std::mutex mu_;
  std::condition_variable_any wake_;
  bool wakeNow_ = false;                       // a new watch or switch: poll without waiting
  std::map<std::string, WatchState> watches_;  // by device ID
  std::uint64_t generations_ = 0;
  std::jthread thread_;  // last: started when everything else is ready
};

}  // namespace tovira::upnp
