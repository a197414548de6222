#pragma once

#include <string>

#include "http/handler.h"

namespace tovira::http {

// In front of every route, against DNS rebinding and cross-site requests to a
// server that has no login:
// - a Host that is not an IP literal, "localhost", or a name whose first
//   label is `machineName` (letter case ignored) is answered 403
//   "Acesso negado"; the port part is ignored, a request without Host passes;
// - on paths under "/api/", an Origin that is not the request's own origin
//   (scheme, host and port) is answered 403 "Acesso negado", except OPTIONS.
Handler guardHostAndOrigin(Handler next, std::string machineName);

bool hostAllowed(std::string_view host, std::string_view machineName);
bool originAllowed(std::string_view origin, std::string_view host);

}  // namespace tovira::http
