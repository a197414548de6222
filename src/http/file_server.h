#pragma once

#include <string>

#include "http/handler.h"

namespace tovira::http {

// A static file server over `root`: index.html for folders (else a generated
// listing), 301 from ".../index.html" to the folder and from a folder without
// its trailing slash to the form with it, content types by extension then by
// sniffing, Last-Modified, conditional and range requests. Errors are the
// plain-text replies "404 page not found", "403 Forbidden" and
// "500 Internal Server Error". Paths never leave `root`, nor do links: a file
// whose real path is not below root's real path is not found.
Handler fileServer(std::string root);

}  // namespace tovira::http
