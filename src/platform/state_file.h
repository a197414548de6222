#pragma once

#include <string>
#include <string_view>

#include "core/result.h"

namespace tovira::platform {

// Replaces the whole content of the file at `path` so that a reader sees the
// old file or the new one, never a part: the bytes go to a temporary file
// beside it (".<name>.tmp-<process ID>", created exclusively and never
// through a link), are flushed to disk and renamed over it. A link at `path` is
// followed, so the link stays a link and its target gets the new content.
// The new file has the old one's permissions, or `newFileMode` when there
// was none. A failure at any step leaves the previous file whole.
Status replaceFileAtomically(const std::string& path, std::string_view content, unsigned newFileMode = 0600);

// Keeps the file at `path` (a link followed) under a second name beside it,
// "<name>.bad-<stamp>", or "<name>.bad-<stamp>-2" and so on when that is
// taken; an existing file is never replaced. The original stays where it
// is. Returns the new name without its folder.
Result<std::string> keepAside(const std::string& path, std::string_view stamp);

// The whole content of the file at `path`; the error says why it could not
// be read ("no such file or directory" when it is missing).
Result<std::string> readWholeFile(const std::string& path);

}  // namespace tovira::platform
