#pragma once

#include <string>
#include <string_view>

#include "models/device.h"
#include "models/media_item.h"

namespace tovira::upnp {

// What a cast hands the renderer.
struct CastMedia {
  std::string url;       // the stream the renderer fetches
  std::string mimeType;  // announced in the DIDL-Lite's res
  bool transcoded = false;
  // The subtitle as SRT ("" for none): announced as sec:CaptionInfoEx, and
  // as a res of its own unless `subtitleRes` is false.
  std::string captionURL;
  bool subtitleRes = true;
};

struct CastChoice {
  CastMedia media;
  // A video item for a renderer that lists no video type at all.
  bool refusedNoVideo = false;
};

// The stream a cast sends. The direct stream when the renderer's protocol
// list takes the item's type (or it gave no list); otherwise the transcoded
// stream (fragmented MP4) under the spelling of MP4 the renderer takes.
// `burnSubtitleID` not empty: always the transcoded stream with that
// subtitle drawn into the picture. Photos always go direct.
CastChoice chooseCastMedia(const models::Device& device, const models::MediaItem& item,
                           std::string_view burnSubtitleID = {});

// "http://host:port" of the item's stream URL ("" when it is not one).
std::string streamBase(const models::MediaItem& item);

// Whether the renderer is a Samsung TV, by the manufacturer of its
// description. Several of them take a subtitle res for the media and then
// refuse to play it.
bool isSamsung(const models::Device& device);

// The CurrentURIMetaData of a cast, escaped for the envelope like
// didlLiteMetadata. Without a caption and for the direct stream it is
// exactly didlLiteMetadata's text.
std::string castMetadata(std::string_view title, const CastMedia& media);

}  // namespace tovira::upnp
