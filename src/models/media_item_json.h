#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/json_writer.h"
#include "models/media_item.h"

namespace tovira::models {

// The JSON form of the library records, as the API hands them to the
// dashboard: keys in field order, omit-if-empty fields left out when empty.
void appendJson(json::Writer& w, const AudioTrack& track);
void appendJson(json::Writer& w, const SubtitleTrack& track);
void appendJson(json::Writer& w, const MediaItem& item);

// A list of items as one JSON array, in list order.
void appendJson(json::Writer& w, const std::vector<MediaItem>& items);
void appendJson(json::Writer& w, const std::vector<std::shared_ptr<const MediaItem>>& items);

// Compact JSON text of one item, without a trailing line break.
std::string toJson(const MediaItem& item);

}  // namespace tovira::models
