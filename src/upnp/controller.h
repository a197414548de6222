#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "models/device.h"
#include "models/media_item.h"
#include "upnp/cast_media.h"
#include "upnp/soap.h"

namespace tovira::upnp {

struct PositionInfo {
  std::string currentTime;  // RelTime as the renderer wrote it, "0:00:00" when absent
  std::string duration;     // TrackDuration likewise
  std::string trackURI;     // TrackURI with its entities decoded; "" when absent
};

// GetTransportInfo's CurrentTransportState: "PLAYING", "STOPPED",
// "PAUSED_PLAYBACK", "TRANSITIONING", "NO_MEDIA_PRESENT", ...
struct TransportInfo {
  std::string state;
};

// Drives a renderer through its AVTransport and RenderingControl services:
// one SOAP request per operation, over a new connection each time. Holds no
// state besides its time limit, so any number of operations may run at once.
class Controller {
 public:
  // The limit of one whole exchange: connect, request, headers and body.
  static constexpr std::chrono::milliseconds kDefaultTimeout{6000};
  // The most of a renderer's answer read, a fault included; a longer one is
  // an error.
  static constexpr std::size_t kMaxReplyBytes = std::size_t{64} * 1024;

  explicit Controller(std::chrono::milliseconds timeout = kDefaultTimeout) : timeout_(timeout) {}
  // A controller whose requests a stop ends early (a background user's).
  Controller(std::chrono::milliseconds timeout, std::stop_token stop) : timeout_(timeout), stop_(std::move(stop)) {}

  // SetAVTransportURI with the item's direct stream URL and a DIDL-Lite
  // description, then Play 300 ms later. `media` with a URL replaces the
  // direct stream (see chooseCastMedia) and may carry a subtitle. A renderer
  // that was playing switches to the new URI by itself and may refuse that
  // Play with error 701 while it does: the cast then counts as started when
  // the transport is PLAYING or TRANSITIONING, and otherwise Play is sent
  // once more 350 ms later.
  Status CastToDevice(const models::Device& device, const models::MediaItem& item, const CastMedia& media = {}) const;
  // SetNextAVTransportURI with the item's stream (the one chooseCastMedia
  // picks for the renderer) and its own DIDL-Lite: the renderer goes on to
  // it when the current one ends. A null
  // item clears what was queued (empty URI and metadata).
  Status SetNextItem(const models::Device& device, const models::MediaItem* item) const;
  Status Play(const models::Device& device) const;
  Status Pause(const models::Device& device) const;
  Status Stop(const models::Device& device) const;
  // A refusal with error 701 (transition not available, typical right after
  // a cast) is retried once 350 ms later.
  Status Seek(const models::Device& device, std::string_view position) const;
  // Clamped to 0..100; an error without a request when the device has no
  // RenderingControl service.
  Status SetVolume(const models::Device& device, std::int64_t volume) const;
  // Tries the spellings of the speed that renderers accept, in turn. Never
  // fails: a renderer that refuses them all is only logged.
  Status SetPlaybackSpeed(const models::Device& device, std::string_view speed) const;
  Result<PositionInfo> GetPositionInfo(const models::Device& device) const;
  Result<TransportInfo> GetTransportInfo(const models::Device& device) const;

 private:
  // Play was refused with error 701 right after a new URI: the outcome that
  // counts for the cast.
  Status playAfterTransition(const models::Device& device) const;
  Status setAVTransportURI(const std::string& controlURL, std::string_view mediaURL, std::string_view title,
                           std::string_view mimeType) const;
  Status sendSOAP(const std::string& controlURL, std::string_view serviceType, std::string_view action,
                  const std::vector<SOAPArgument>& arguments) const;
  Result<std::string> sendSOAPAndRead(const std::string& controlURL, std::string_view serviceType,
                                      std::string_view action, const std::vector<SOAPArgument>& arguments) const;

  std::chrono::milliseconds timeout_;
  std::stop_token stop_;
};

std::unique_ptr<Controller> NewController();

}  // namespace tovira::upnp
