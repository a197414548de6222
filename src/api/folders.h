#pragma once

#include <string>
#include <string_view>

#include "api/browse.h"
#include "core/result.h"
#include "http/request.h"
#include "http/response_writer.h"

namespace tovira::config {
class Store;
}
namespace tovira::media {
class Scanner;
}

namespace tovira::api {

// The body of the add and remove requests: {"path": "..."}, key in any
// letter case.
struct FolderBody {
  std::string Path;
};

// The folder to store for a path the user typed or picked: trimmed; under
// the Windows rules "/" becomes "\" and a bare drive gets its root (D: ->
// D:\). A folder comes back cleaned, a file as the folder that holds it. The
// error's text is shown to the user ("pasta inacessível: ...", "o caminho
// não é uma pasta").
template <class Rules>
Result<std::string> resolveLibraryFolder(std::string_view text, const StatFolderFn& stat);
// The host's rules and file system.
Result<std::string> resolveLibraryFolder(std::string_view text);

// "/api/folders": GET lists the library folders, POST adds one, DELETE
// removes one. A change is saved to the configuration file and handed to the
// scanner, which catalogues it at the next rescan. Changes are applied one at
// a time, so concurrent requests never lose one another's folder.
void handleFolders(config::Store& store, media::Scanner& scanner, http::ResponseWriter& w, http::Request& r);
void addFolder(config::Store& store, media::Scanner& scanner, http::ResponseWriter& w, http::Request& r);
void removeFolder(config::Store& store, media::Scanner& scanner, http::ResponseWriter& w, http::Request& r);

}  // namespace tovira::api
