#pragma once

#include <string>

#include "api/router.h"
#include "http/request.h"
#include "http/response_writer.h"
#include "http/serve_mux.h"
#include "library/folders.h"

namespace tovira::api {

// The body of the add and remove requests: {"path": "..."}, key in any
// letter case.
struct FolderBody {
  std::string Path;
};

// "/api/folders": GET lists the library folders, POST adds one, DELETE
// removes one.
void handleFolders(library::Folders& folders, http::ResponseWriter& w, http::Request& r);

// Behind the management gate: only the PC itself and paired devices.
void addFolderRoutes(http::ServeMux& mux, library::Folders& folders, const Gates& gates);

}  // namespace tovira::api
