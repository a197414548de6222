#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "http/handler.h"

namespace tovira::http {

// In front of every route, against DNS rebinding and requests that a browser
// makes for another site, each answered 403 "Acesso negado" before anything
// else happens:
// - a Host that is not an IP literal, "localhost" or exactly one of
//   `machineNames` (letter case and a final dot ignored); the port part is
//   ignored, a request without Host passes;
// - an Origin that is not the request's own origin (scheme, host and port),
//   "null" included, on every method and path;
// - a Sec-Fetch-Site of "cross-site": browsers send it with every request
//   another site's page causes, images, videos and links included, also
//   where they send no Origin. Renderers and other programs send neither
//   header and pass.
Handler guardHostAndOrigin(Handler next, std::vector<std::string> machineNames);

bool hostAllowed(std::string_view host, const std::vector<std::string>& machineNames);
bool originAllowed(std::string_view origin, std::string_view host);

}  // namespace tovira::http
