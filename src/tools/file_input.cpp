/*
 * Joins "file:" and the unchanged path in a string sized up front: "-a.mp4" becomes "file:-a.mp4".
 */
#include "tools/file_input.h"

namespace tovira::tools {

namespace {

constexpr std::string_view kFileProtocol = "file:";

}  // namespace

std::string fileInput(std::string_view path) {
  std::string url;
  url.reserve(kFileProtocol.size() + path.size());
  url.append(kFileProtocol).append(path);
  return url;
}

}  // namespace tovira::tools
