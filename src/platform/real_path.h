#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tovira::platform {

// `path` as the file system resolves it: absolute, with every link, "." and
// ".." followed to the end. Nothing when an element is missing or cannot be
// searched.
std::optional<std::string> realPath(const std::string& path);

// The real path of the file open on `fd`, which was opened as `path`: the
// kernel's own record of the open file where it keeps one, else `path`
// resolved and checked to still name that same file. Either way the answer
// names what was opened, not what the path names a moment later.
std::optional<std::string> realPathOfOpenFile(int fd, const std::string& path);

// True when `path` is `folder` or lies below it, compared element by element
// ("/srv/media2" is not below "/srv/media"). Both are real paths.
bool isWithinFolder(std::string_view path, std::string_view folder);

}  // namespace tovira::platform
