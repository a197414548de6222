#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "media/scanner.h"
#include "models/media_item.h"
#include "upnp/cast_watcher.h"

namespace tovira::api {

// The media ID a stream URL of this server names ("http://host:port/stream/
// <id>", also a transcoding or captions URL below /stream/ that ends in the
// ID); "" for anything else. Only the form is read: whether the ID is in the
// library is the caller's to ask.
std::string mediaIDInStreamURL(std::string_view url, std::string_view streamBase);

// What plays after `item` in a row, in library order: the next episode of the
// same series (series names compared as library order compares them), the
// next song of the same folder; nullptr for movies, photos and the last one.
std::shared_ptr<const models::MediaItem> nextInLibrary(const media::ItemList& items, const models::MediaItem& item);

// The watcher's view of the library held by `scanner`.
upnp::CastLibrary castLibrary(media::Scanner& scanner);

}  // namespace tovira::api
