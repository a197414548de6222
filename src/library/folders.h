#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "platform/paths.h"

namespace tovira::config {
class Store;
}
namespace tovira::media {
class Scanner;
}

namespace tovira::library {

// What a change of the folder list did, or why it did nothing.
struct FolderChange {
  enum class Outcome {
    kAdded,           // `added` joined the list
    kAlreadyPresent,  // the folder was in the list already; nothing was saved
    kRemoved,         // every entry that names the folder left the list (perhaps none)
    kBadPath,         // the path names no usable folder; `error` is the text shown to the user
    kSaveFailed,      // the configuration file could not be written; `error` holds why
  };
  Outcome outcome = Outcome::kAdded;
  std::vector<std::string> folders;  // the list as it stands afterwards
  std::string added;
  std::string error;
};

// The library folders: the scanner's list, saved to the configuration file
// on every change. A change does not rescan; the scanner catalogues the new
// list at its next scan. Changes are applied one at a time, so concurrent
// requests never lose one another's folder.
class Folders {
 public:
  Folders(config::Store& store, media::Scanner& scanner) : store_(store), scanner_(scanner) {}
  Folders(const Folders&) = delete;
  Folders& operator=(const Folders&) = delete;

  std::vector<std::string> List() const;
  // Adds the folder a typed or picked `path` names (a file: the folder that
  // holds it), unless the list holds it already.
  FolderChange Add(std::string_view path);
  // Removes every entry that is the same folder as `path` as given (no file
  // system access), and saves the list even when nothing was removed.
  FolderChange Remove(std::string_view path);

 private:
  // Saves `folders`, then hands them to the scanner; the scanner keeps its
  // list when the save fails. Under changeMu_.
  Status apply(const std::vector<std::string>& folders);

  config::Store& store_;
  media::Scanner& scanner_;
  // Reading the current list, building the new one, saving it and handing it
  // to the scanner are one step: two changes running side by side would each
  // start from the same list, and the later save would drop the other's
  // folder. Taken before the store's mutex and the scanner's lock, never
  // after them.
  std::mutex changeMu_;
};

// The folder to store for a path the user typed or picked: trimmed; under
// the Windows rules "/" becomes "\" and a bare drive gets its root (D: ->
// D:\). A folder comes back cleaned, a file as the folder that holds it. The
// error's text is shown to the user ("pasta inacessível: ...", "o caminho
// não é uma pasta").
template <class Rules>
Result<std::string> resolveLibraryFolder(std::string_view text, const platform::StatFolderFn& stat);
// The host's rules and file system.
Result<std::string> resolveLibraryFolder(std::string_view text);

}  // namespace tovira::library
