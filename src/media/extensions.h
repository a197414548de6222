#pragma once

#include <set>
#include <string>
#include <string_view>

namespace tovira::media {

// Lower-case extensions with their leading dot.
using ExtensionSet = std::set<std::string, std::less<>>;

// The files the library is made of, by extension.
const ExtensionSet& videoExtensions();  // .mp4 .mkv .avi .mov .wmv .m4v .webm .ts .flv
const ExtensionSet& photoExtensions();  // .jpg .jpeg .png .webp .gif .bmp .tiff
const ExtensionSet& musicExtensions();  // .mp3 .flac .wav .aac .m4a .ogg .wma

enum class MediaKind { kNone, kVideo, kPhoto, kMusic };

// The kind of a lower-case extension with its dot; kNone for "" and for
// every extension of no table.
MediaKind mediaKindOf(std::string_view lowerExtension);

// True for a video, photo or music file name, by the extension of its last
// element, ignoring letter case.
bool isMediaFilename(std::string_view name);

// The external subtitle files: ".srt", ".vtt", ".ass" and ".ssa", given
// lower-cased with their dot.
bool isSubtitleExtension(std::string_view lowerExtension);

}  // namespace tovira::media
