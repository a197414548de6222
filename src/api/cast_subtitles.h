#pragma once

#include <string>

#include "models/device.h"
#include "models/media_item.h"
#include "upnp/cast_media.h"

namespace tovira::api {

// What a cast sends, from its request body's optional keys "subtitle_id"
// (one of the item's subtitles) and "burn_subtitles" (true: drawn into the
// transcoded picture instead of sent beside it).
struct CastPlan {
  int status = 200;     // another status refuses the cast with `message`
  std::string message;  // Portuguese, for the error reply
  upnp::CastMedia media;
};

CastPlan planCast(const std::string& body, const models::Device& device, const models::MediaItem& item);

}  // namespace tovira::api
