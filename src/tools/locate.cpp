/*
 * Finds a tool by asking PATH first and then testing install locations in order; the lookups by
 * name are thin wrappers around that one search.
 */
#include "tools/locate.h"

#include <sys/stat.h>

#include "platform/child_process.h"
#include "platform/paths.h"

namespace tovira::tools {

namespace {

// stat follows links, so a link whose target is gone does not count. Permission to execute is not
// tested.
bool statusReadable(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

std::vector<std::string> fallbackCandidates(std::string_view name) { return platform::toolInstallCandidates(name); }

std::string locateTool(std::string_view name, const std::vector<std::string>& candidates) {
  std::string found = platform::findOnPath(name);
  if (!found.empty()) return found;
  for (const std::string& candidate : candidates) {
    if (statusReadable(candidate)) return candidate;
  }
  return {};
}

std::string lookBinary(std::string_view name) { return locateTool(name, fallbackCandidates(name)); }

std::string lookProbeBinary() { return lookBinary("ffprobe"); }

}  // namespace tovira::tools
