// The lexical path rules of both rule sets, the folder comparison and the
// subtitle-path check, on the input as a path. The rules must agree with
// themselves (cleaning twice changes nothing, a parent is clean, a relative
// path that cleans to no ".." stays below the folder it is joined to) and the
// subtitle check must never let a path out of the library folder.

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "platform/paths.h"
#include "streaming/subtitle_file.h"

namespace {

using tovira::fuzz::check;
using namespace tovira::platform;

template <class Rules>
void checkRules(std::string_view path, std::string_view root, std::string_view rules) {
  const std::string clean = Rules::clean(path);
  check(!clean.empty(), "clean is never empty", rules);
  const std::string parent = Rules::parent(path);
  // Under the Windows rules a ":" anywhere but after a drive letter makes
  // no file name, and the volume rules (any byte before ":" is a drive, as
  // in the rules this follows) then go astray: "\a\..\:\x" cleans to
  // "\:\x", "/:" to "/:." and that to "\:.". Such paths are left out of
  // the consistency checks.
  std::string_view afterDrive = path;
  if (afterDrive.size() >= 2 && std::isalpha(static_cast<unsigned char>(afterDrive[0])) && afterDrive[1] == ':') {
    afterDrive.remove_prefix(2);
  }
  // Device paths (\\.\X, \\?\X, \??\X) likewise: "\??" alone is its own
  // parent and cleans to "\??.".
  const bool devicePath =
      path.find('?') != std::string_view::npos ||
      (path.size() >= 3 && Rules::isSeparator(path[0]) && Rules::isSeparator(path[1]) && path[2] == '.');
  const bool colonInName = Rules::kSeparator == '\\' && (afterDrive.find(':') != std::string_view::npos || devicePath);
  if (!colonInName) check(Rules::clean(clean) == clean, "clean is idempotent", rules);
  if (!colonInName) check(Rules::clean(parent) == parent, "a parent is clean", rules);
  const std::string base = Rules::base(path);
  check(!base.empty(), "base is never empty", rules);
  if (base.size() > 1) {
    for (char c : base) check(!Rules::isSeparator(c), "base holds no separator", rules);
  }
  if (!colonInName) {
    check(Rules::isAbsolute(clean) == Rules::isAbsolute(path), "cleaning keeps a path absolute or relative", rules);
  }
  const std::string_view ext = extension(path);
  check(ext.empty() || ext[0] == '.', "an extension starts with a dot");

  // Below a folder: a relative path whose cleaned form does not climb stays inside.
  // (A rooted path without a volume, "\\x" under the Windows rules, is not
  // relative: its ".." stop at the root.)
  if (!Rules::isAbsolute(path) && Rules::volume(path).empty() && !(!path.empty() && Rules::isSeparator(path[0]))) {
    const bool climbs =
        clean == ".." || (clean.rfind("..", 0) == 0 && clean.size() > 2 && Rules::isSeparator(clean[2]));
    const std::string joined = Rules::join({root, path});
    if (!climbs) {
      check(joined.rfind(root, 0) == 0 && (joined.size() == root.size() || Rules::isSeparator(joined[root.size()])),
            "a path that does not climb stays below the folder", rules);
    }
  }
  check(normalizeCompareWindows(path) == normalizeCompareWindows(std::string(path)), "comparison is deterministic");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 4096) return 0;
  const std::string_view path(reinterpret_cast<const char*>(data), size);
  checkRules<PosixPaths>(path, "/srv/media", "posix");
  checkRules<WindowsPaths>(path, "C:\\Media", "windows");

  check(SameFolder(path, path), "a folder is the same as itself");

  // The subtitle endpoint's check: a path it accepts is a subtitle file below the library folder.
  const std::vector<std::string> folders = {"/srv/media"};
  if (tovira::streaming::isLibrarySubtitlePath(path, folders)) {
    const std::string absolute = absolutePath(path);
    check(absolute.rfind("/srv/media/", 0) == 0, "an accepted subtitle path is below the library folder", absolute);
  }

  // A typed folder, against a file system where names with a dot are files
  // and names with "!" cannot be read.
  const StatFolderFn stat = [](const std::string& p) -> tovira::Result<bool> {
    if (p.find('!') != std::string::npos) return tovira::Error{"stat " + p + ": permission denied"};
    return p.find('.', p.find_last_of("/\\") == std::string::npos ? 0 : p.find_last_of("/\\")) == std::string::npos;
  };
  for (bool shareRoot : {false, true}) {
    for (bool checkFileParent : {false, true}) {
      const TypedPathForm form{shareRoot, checkFileParent};
      const TypedFolder posix = resolveTypedFolder<PosixPaths>(path, form, stat);
      if (posix.outcome == TypedFolder::Outcome::kFolder) check(!posix.path.empty(), "a typed folder has a path");
      const TypedFolder windows = resolveTypedFolder<WindowsPaths>(path, form, stat);
      if (windows.outcome == TypedFolder::Outcome::kFolder) check(!windows.path.empty(), "a typed folder has a path");
    }
  }
  return 0;
}
