/*
 * Follows what renderers play after a cast and carries on with the next item: queued on the
 * renderer where that works, otherwise cast from here once the current one stops at its end. One
 * thread copies the watches under mu_, talks to the renderers with the lock free, and writes a
 * copy back only if its generation still matches. Calls from other threads change the same map
 * under mu_, and may wake the thread early. A watch is dropped when its renderer stays silent too
 * long or has nothing of ours loaded, or to make room for a new one.
 */
#include "upnp/cast_watcher.h"

#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

#include "core/log.h"
#include "core/text.h"
#include "http/client.h"
#include "upnp/cast_media.h"
#include "upnp/description.h"

namespace tovira::upnp {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Until the renderer reports the item just cast, what it reports may still be
// the previous track (a renderer fills TrackURI once it has opened the new
// one): a stop or another track is no news about the cast for this long.
constexpr auto kSettling = 10s;

// Around the end of an item with a next one queued, how long before and
// after the reckoned end the renderer is not asked for its position.
constexpr int kQuietBefore = 3;
// With 3 and 3, an item of 100 seconds is quiet from reckoned second 97 to 103.
constexpr int kQuietAfter = 3;

// "H:MM:SS" or "HH:MM:SS", fractions ignored, as seconds; -1 otherwise.
int clockSeconds(const std::string& text) {
  int h = 0;
  int m = 0;
  int s = 0;
  // "0:01:02.500" fills three fields and stops at the dot, giving 62; a word such as
  // "NOT_IMPLEMENTED" fills none and gives -1.
  if (std::sscanf(text.c_str(), "%d:%d:%d", &h, &m, &s) != 3 || h < 0 || m < 0 || s < 0) return -1;
  return h * 3600 + m * 60 + s;
}

// The reverse of clockSeconds: 3725 becomes "1:02:05". Hours get no leading zero.
std::string clockText(int seconds) {
  return std::to_string(seconds / 3600) + ":" + (seconds / 60 % 60 < 10 ? "0" : "") +
         std::to_string(seconds / 60 % 60) + ":" + (seconds % 60 < 10 ? "0" : "") + std::to_string(seconds % 60);
}

// "scheme://authority" of an absolute URL, or "".
std::string origin(std::string_view url) {
  const std::size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return {};
  // The search starts behind "://", so those slashes are not found. Without a path the result is
  // npos and substr takes the whole URL.
  const std::size_t path = url.find('/', scheme + 3);
  return std::string(url.substr(0, path));
}

Result<std::string> fetchBounded(const std::string& url, std::chrono::milliseconds timeout,
                                 const std::stop_token& stop) {
  http::ClientRequest request;
  request.url = url;
  request.timeout = timeout;
  // A redirect could lead to another host after readNextSupport has compared the origins.
  request.followRedirects = false;
  request.stop = stop;
  request.maxBodyBytes = CastWatcher::kMaxDescriptionBytes;
  auto response = http::fetch(request);
  if (!response) return response.error();
  if (response->status >= 400) return makeError("HTTP {}", response->status);
  return std::move(response->body);
}

// Renderers that list SetNextAVTransportURI and take it, but cannot be given
// a next item: the server starts it itself when the current one ends.
// - gmediarender 0.1 (gmrender-resurrect, GStreamer 1.22): at the switch to
//   the queued track ("about-to-finish cb: setting uri" in its log) it stops
//   answering every request for good, whether or not anyone asks for its
//   position, with MP4 (H.264/AAC) items.
constexpr std::string_view kNoQueueModels[] = {"gmediarender"};

bool cannotQueue(const models::Device& device) {
  for (std::string_view model : kNoQueueModels) {
    if (device.ModelName == model) return true;
  }
  return false;
}

// Paused and transitioning count too: an item is loaded then, and a next one can be queued behind
// it.
bool isActive(const std::string& state) {
  return state == "PLAYING" || state == "TRANSITIONING" || state == "PAUSED_PLAYBACK";
}

}  // namespace

CastWatcher::CastWatcher(CastLibrary library) : CastWatcher(std::move(library), Timing{}) {}

// The thread enters run at once, so the members it uses have to be initialised before it. That
// order comes from the declarations in the class, not from this list.
CastWatcher::CastWatcher(CastLibrary library, Timing timing)
    : library_(std::move(library)),
      timing_(timing),
      controller_(timing.soapTimeout, stopSource_.get_token()),
      thread_([this](const std::stop_token& stop) { run(stop); }) {}

// Two separate stops: stopSource_ reaches the requests under way, thread_ ends the loop and its
// wait. With only the second, the loop could hang on until a request timed out.
CastWatcher::~CastWatcher() {
  stopSource_.request_stop();
  thread_.request_stop();
}

void CastWatcher::Watch(std::shared_ptr<const models::Device> device, CastItem item, bool autoplay) {
  if (device == nullptr || item == nullptr) return;
  // Asked before the lock is taken, so the library's callback does not run under mu_.
  CastItem next = library_.nextAfter ? library_.nextAfter(*item) : nullptr;
  std::lock_guard lock(mu_);
  // Only a device without a watch needs room; a known one has its watch replaced. The one whose
  // last answer is oldest makes way.
  if (watches_.find(device->ID) == watches_.end() && watches_.size() >= kMaxWatches) {
    auto stalest = watches_.begin();
    for (auto it = watches_.begin(); it != watches_.end(); ++it) {
      if (it->second.lastAnswer < stalest->second.lastAnswer) stalest = it;
    }
    watches_.erase(stalest);
  }
  WatchState& watch = watches_[device->ID];
  watch = WatchState{};
  watch.device = std::move(device);
  // A poll of this device still under way carries the old number, so its result is thrown away
  // instead of overwriting the new cast.
  watch.generation = ++generations_;
  watch.view.playing = std::move(item);
  watch.view.next = std::move(next);
  watch.view.autoplay = autoplay;
  watch.castAt = Clock::now();
  // Counts the cast as an answer, which gives the renderer the full giveUp time from here.
  watch.lastAnswer = watch.castAt;
  wakeNow_ = true;
  wake_.notify_all();
}

std::optional<CastView> CastWatcher::View(const std::string& deviceID) const {
  std::lock_guard lock(mu_);
  auto it = watches_.find(deviceID);
  if (it == watches_.end()) return std::nullopt;
  return it->second.view;
}

Status CastWatcher::SetAutoplay(const models::Device& device, bool on) {
  bool clear = false;
  {
    std::lock_guard lock(mu_);
    auto it = watches_.find(device.ID);
    if (it == watches_.end()) return {};
    it->second.view.autoplay = on;
    // Lets the next poll try to queue again after autoplay is switched back on.
    it->second.nextChecked = false;
    clear = !on && it->second.view.nextQueued;
    if (!on) it->second.view.nextQueued = false;
    wakeNow_ = true;
  }
  wake_.notify_all();
  // Sent after the lock is released, so a slow renderer does not block the other callers.
  if (clear) return controller_.SetNextItem(device, nullptr);
  return {};
}

void CastWatcher::NoteUserStop(const std::string& deviceID) {
  std::lock_guard lock(mu_);
  auto it = watches_.find(deviceID);
  // Keeps pollOne from taking a stop near the end of an item for its natural end and starting the
  // next one.
  if (it != watches_.end()) it->second.userStopped = true;
}

std::optional<int> CastWatcher::quietSecond(const WatchState& watch, Clock::time_point now) const {
  if (!watch.view.nextQueued || watch.view.state != "PLAYING") return std::nullopt;
  if (watch.lastPlayingSecond < 0 || watch.durationSeconds <= 0) return std::nullopt;
  const int reckoned =
      watch.lastPlayingSecond +
      static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(now - watch.playingSampleAt).count());
  // The position is reckoned from the last sample: second 90 of 100, read 8 seconds ago, gives 98
  // and is quiet; after 14 seconds it gives 104, and the renderer is asked again.
  if (reckoned < watch.durationSeconds - kQuietBefore || reckoned > watch.durationSeconds + kQuietAfter) {
    return std::nullopt;
  }
  return reckoned;
}

std::optional<PositionInfo> CastWatcher::QuietPosition(const std::string& deviceID) const {
  std::lock_guard lock(mu_);
  auto it = watches_.find(deviceID);
  if (it == watches_.end()) return std::nullopt;
  const WatchState& watch = it->second;
  auto second = quietSecond(watch, Clock::now());
  if (!second || watch.view.playing == nullptr) return std::nullopt;
  // Stands in for the renderer's own answer during the quiet time. Capped at the duration: a
  // reckoned 102 of 100 is reported as 100.
  return PositionInfo{clockText(std::min(*second, watch.durationSeconds)), clockText(watch.durationSeconds),
                      watch.view.playing->StreamURL};
}

void CastWatcher::run(const std::stop_token& stop) {
  while (!stop.stop_requested()) {
    std::vector<WatchState> round;
    {
      std::lock_guard lock(mu_);
      // Copies, because polling waits on the network and must not hold mu_ meanwhile.
      for (const auto& [id, watch] : watches_) round.push_back(watch);
    }
    for (WatchState& watch : round) {
      if (stop.stop_requested()) return;
      pollOne(std::move(watch));
    }
    std::unique_lock lock(mu_);
    // The flag covers a wake-up that came while the round was polling: the wait then returns at
    // once instead of sleeping a full interval.
    wake_.wait_for(lock, stop, timing_.poll, [this] { return wakeNow_; });
    wakeNow_ = false;
  }
}

// A failure gives kUnknown, not kNo: queueNext then simply tries the call and learns from its
// result.
CastWatcher::NextSupport CastWatcher::readNextSupport(const models::Device& device) const {
  auto description = fetchBounded(device.Location, timing_.soapTimeout, stopSource_.get_token());
  if (!description) return NextSupport::kUnknown;
  auto xml = parseDeviceXML(*description);
  if (!xml) return NextSupport::kUnknown;
  std::string scpd;
  for (const ServiceXML& service : xml->services) {
    if (text::contains(service.serviceType, "AVTransport")) scpd = service.SCPDURL;
  }
  for (const EmbeddedDeviceXML& embedded : xml->devices) {
    for (const ServiceXML& service : embedded.services) {
      // Embedded devices count only while nothing was found; an AVTransport of the root device
      // wins.
      if (scpd.empty() && text::contains(service.serviceType, "AVTransport")) scpd = service.SCPDURL;
    }
  }
  if (scpd.empty()) return NextSupport::kUnknown;
  const std::string url = resolveURL(device.Location, text::trimSpace(scpd));
  // Only from the description's own host: a description cannot send the
  // server's requests elsewhere.
  if (origin(url) != origin(device.Location) || origin(url).empty()) return NextSupport::kUnknown;
  auto actions = fetchBounded(url, timing_.soapTimeout, stopSource_.get_token());
  if (!actions) return NextSupport::kUnknown;
  return text::contains(*actions, ">SetNextAVTransportURI<") ? NextSupport::kYes : NextSupport::kNo;
}

// The model list comes first as it costs no request. Each path sets nextChecked, so an item is
// tried once and not at every poll. A refusal leaves kNo for the rest of the watch, later items
// included, and pollOne then starts them itself.
void CastWatcher::queueNext(WatchState& watch) const {
  if (watch.nextSupport == NextSupport::kUnknown && cannotQueue(*watch.device)) watch.nextSupport = NextSupport::kNo;
  if (watch.nextSupport == NextSupport::kUnknown) watch.nextSupport = readNextSupport(*watch.device);
  if (watch.nextSupport == NextSupport::kNo) {
    watch.nextChecked = true;
    return;
  }
  Status queued = controller_.SetNextItem(*watch.device, watch.view.next.get());
  watch.nextChecked = true;
  if (!queued) {
    watch.nextSupport = NextSupport::kNo;
    log::console(
        "[Cast] TV '{}' does not queue a next item (SetNextAVTransportURI: {}); it is started when the "
        "current one ends\n",
        watch.device->FriendlyName, queued.error().message);
    return;
  }
  watch.nextSupport = NextSupport::kYes;
  watch.view.nextQueued = true;
  log::console("[Cast] ⏭️ Next on TV '{}': '{}'\n", watch.device->FriendlyName, watch.view.next->Title);
}

void CastWatcher::pollOne(WatchState watch) {
  const auto now = Clock::now();
  const std::string id = watch.device->ID;
  auto transport = controller_.GetTransportInfo(*watch.device);
  std::optional<PositionInfo> position;
  // Asking for the position is left out around the switch. Only lastAnswer is written back, so the
  // sample that quietSecond reckons from stays as it was.
  if (transport && transport->state == "PLAYING" && quietSecond(watch, now)) {
    // Only the state, until the renderer has gone on to the next item.
    watch.lastAnswer = now;
    std::lock_guard lock(mu_);
    auto it = watches_.find(id);
    if (it != watches_.end() && it->second.generation == watch.generation) it->second.lastAnswer = now;
    return;
  }
  if (transport) {
    auto read = controller_.GetPositionInfo(*watch.device);
    if (read) position = std::move(*read);
  }
  bool drop = false;
  bool sawPlaying = false;
  if (!transport || !position) {
    // Both answers are needed; one without the other counts as silence, and the watch goes once
    // that has lasted giveUp.
    drop = now - watch.lastAnswer >= timing_.giveUp;
  } else {
    watch.lastAnswer = now;
    const std::string& state = transport->state;
    watch.view.state = state;
    CastItem track =
        position->trackURI.empty() || !library_.itemForURL ? nullptr : library_.itemForURL(position->trackURI);
    // Ends with the first report of the cast item or after 10 seconds, whichever comes first.
    const bool settling = !watch.confirmed && now - watch.castAt < kSettling;
    if (track && watch.view.playing && track->ID == watch.view.playing->ID) watch.confirmed = true;
    if (track && !settling && (!watch.view.playing || track->ID != watch.view.playing->ID)) {
      // The renderer went on to another item of ours: the queued one, or one
      // it was given otherwise.
      watch.view.playing = track;
      // The queued item has been used up, so its follower has to be looked up and queued afresh.
      // The old position and duration are cleared below, or a stop early in the new item could
      // pass for its end.
      watch.view.next = library_.nextAfter ? library_.nextAfter(*track) : nullptr;
      watch.view.nextQueued = false;
      watch.nextChecked = false;
      watch.lastPlayingSecond = -1;
      watch.durationSeconds = -1;
      watch.confirmed = true;
    }
    // Worked out after the step above, so an item the renderer has just gone on to already counts.
    const bool ours = track && watch.view.playing && track->ID == watch.view.playing->ID;
    if (state == "PLAYING" && ours) {
      sawPlaying = true;
      watch.lastPlayingSecond = clockSeconds(position->currentTime);
      watch.playingSampleAt = now;
      const int duration = clockSeconds(position->duration);
      // The renderer's own duration wins over the library's. With neither, the earlier value
      // stays.
      if (duration > 0) {
        watch.durationSeconds = duration;
      } else if (watch.view.playing->Duration > 0) {
        watch.durationSeconds = static_cast<int>(watch.view.playing->Duration);
      }
    }

    // Judged by the last second seen while playing, not by what a stopped renderer reports. That
    // sample can be a whole poll old, so endWindow has to be longer than the poll interval. With a
    // window of 15, an item of 1200 seconds is at its end from 1185.
    const bool atEnd = watch.lastPlayingSecond >= 0 && watch.durationSeconds > 0 &&
                       watch.lastPlayingSecond >= watch.durationSeconds - static_cast<int>(timing_.endWindow.count());
    // lastState limits this to the poll that sees the change. After a failed cast it becomes
    // STOPPED, so the cast is not repeated every round.
    if (state == "STOPPED" && watch.lastState == "PLAYING" && atEnd && watch.view.autoplay && watch.view.next &&
        !watch.userStopped) {
      // The renderer stopped at the end without going on by itself.
      CastItem next = watch.view.next;
      const CastChoice choice = chooseCastMedia(*watch.device, *next);
      Status cast = choice.refusedNoVideo ? Status(makeError("Esta TV não reproduz vídeo"))
                                          : controller_.CastToDevice(*watch.device, *next, choice.media);
      if (cast) {
        log::console("[Cast] ⏭️ Playing next on TV '{}': '{}'\n", watch.device->FriendlyName, next->Title);
        watch.view.playing = next;
        watch.view.next = library_.nextAfter ? library_.nextAfter(*next) : nullptr;
        watch.view.nextQueued = false;
        watch.nextChecked = false;
        // Set by hand, since the renderer has not reported it yet, and copied to lastState below.
        // The new castAt and the cleared `confirmed` start the settling time again, so leftover
        // reports of the old item do not end the watch.
        watch.view.state = "PLAYING";
        watch.castAt = Clock::now();
        watch.confirmed = false;
        watch.lastPlayingSecond = -1;
        watch.durationSeconds = -1;
      } else {
        log::console("[Cast] ❌ Next item failed on TV '{}': {}\n", watch.device->FriendlyName, cast.error().message);
      }
    } else if ((state == "STOPPED" || state == "NO_MEDIA_PRESENT") && !ours && !settling) {
      // Nothing of ours is loaded any more.
      drop = true;
    } else if (watch.view.autoplay && watch.view.next && !watch.view.nextQueued && !watch.nextChecked && ours &&
               isActive(state)) {
      queueNext(watch);
    }
    watch.lastState = watch.view.state;
  }

  bool clearQueued = false;
  {
    std::lock_guard lock(mu_);
    auto it = watches_.find(id);
    if (it == watches_.end() || it->second.generation != watch.generation) return;  // a new cast came meanwhile
    if (drop) {
      watches_.erase(it);
      return;
    }
    // What the API changed meanwhile stays.
    watch.view.autoplay = it->second.view.autoplay;
    // Seeing our item play wipes an earlier user stop, which would otherwise hold back the next
    // item at its end. If not, the map's value is taken, as it may have been set during this poll.
    watch.userStopped = sawPlaying ? false : it->second.userStopped;
    // Autoplay can be switched off while queueNext is still asking. SetAutoplay then finds nothing
    // queued to clear, so the item is taken back here.
    if (!watch.view.autoplay && watch.view.nextQueued) {
      watch.view.nextQueued = false;
      clearQueued = true;
    }
    if (!watch.view.autoplay) watch.nextChecked = false;
    it->second = watch;
  }
  // Sent with the lock released, like the other requests; the result is ignored.
  if (clearQueued) (void)controller_.SetNextItem(*watch.device, nullptr);
}

}  // namespace tovira::upnp
