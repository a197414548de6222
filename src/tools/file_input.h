#pragma once

#include <string>
#include <string_view>

namespace tovira::tools {

// A file's path as FFmpeg and FFprobe get it: a "file:" URL, so that a name
// that starts with "-" is never read as an option, nor one that holds ":" as
// a protocol ("rtmp:..."). The file protocol opens what follows its prefix
// unchanged, so nothing in the path needs escaping.
std::string fileInput(std::string_view path);

}  // namespace tovira::tools
