#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovira::streaming {

// The subtitle file named by the external-subtitle endpoint's `file`
// parameter (the path's bytes in hexadecimal), read whole.
struct SubtitleFile {
  enum class Outcome {
    kRead,
    kMissingParameter,  // `file` empty or absent
    kInvalidPath,       // bad hexadecimal, not a subtitle file, or outside every library folder (by its
                        // name, or by where its links lead)
    kUnreadable,        // missing or unreadable
  };
  Outcome outcome = Outcome::kRead;
  std::string path;
  std::string bytes;
};

// True when `path` is a subtitle file name (".srt", ".vtt", ".ass" or ".ssa",
// any letter case) below one of `folders`. Both sides are made absolute and
// compared by the host's folder rules (letter case counts on Linux), so
// "/srv/Media/x.srt" is not below "/srv/media".
bool isLibrarySubtitlePath(std::string_view path, const std::vector<std::string>& folders);

// Decodes, checks and reads the file. Only regular files whose real path lies
// within a library folder are read: anything else could block (a FIFO), is
// not a subtitle, or was reached through a link out of the library.
SubtitleFile readSubtitleFile(std::string_view hexPath, const std::vector<std::string>& folders);

}  // namespace tovira::streaming
