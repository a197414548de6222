#pragma once

#include <string>
#include <string_view>

namespace tovira::media {

// Portuguese display name of a stream's language tag ("eng" -> "Inglês",
// "und" or "" -> "Original"); an unknown tag comes back trimmed and in
// upper case.
std::string formatLanguageName(std::string_view tag);

}  // namespace tovira::media
