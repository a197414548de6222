#pragma once

#include <string>
#include <vector>

#include "core/result.h"

namespace tovira::browse {

// One entry of a folder with the type the folder itself records (a dirent
// DT_* value, DT_UNKNOWN when the file system records none).
struct DirName {
  std::string name;
  unsigned char type;
  bool operator<(const DirName& other) const { return name < other.name; }
};

// The entries of a folder in the order the system gives, "." and ".." left
// out; the read error ("open <folder>: permission denied") otherwise.
Result<std::vector<DirName>> readNames(const std::string& folder);

}  // namespace tovira::browse
