#include "tools/locate.h"

#include <sys/stat.h>

#include <cstdlib>

#include "platform/child_process.h"

namespace tovira::tools {

namespace {

std::string homeFolder() {
#ifdef _WIN32
  const char* home = std::getenv("USERPROFILE");
#else
  const char* home = std::getenv("HOME");
#endif
  return home != nullptr ? std::string(home) : std::string();
}

bool statusReadable(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

std::vector<std::string> fallbackCandidates(std::string_view name) {
  std::string file(name);
  std::vector<std::string> out;
  std::string home = homeFolder();
#ifdef _WIN32
  file += ".exe";
  out.push_back("C:\\ffmpeg\\bin\\" + file);
  out.push_back("C:\\Program Files\\ffmpeg\\bin\\" + file);
  out.push_back("C:\\Program Files\\ffmpeg\\ffmpeg-master-latest-win64-gpl\\bin\\" + file);
  if (!home.empty()) {
    out.push_back(home + "\\scoop\\apps\\ffmpeg\\current\\bin\\" + file);
    out.push_back(home + "\\AppData\\Local\\Microsoft\\WinGet\\Links\\" + file);
  }
#else
  out.push_back("/usr/local/bin/" + file);
  out.push_back("/usr/bin/" + file);
  out.push_back("/opt/ffmpeg/bin/" + file);
  if (!home.empty()) out.push_back(home + "/.local/bin/" + file);
#endif
  return out;
}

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
