/*
 * Stops the server on request and serves the dashboard's files. A shutdown call passes the managed
 * gate, is answered, and only then starts the delayed release. The dashboard takes the catch-all
 * route with no gate.
 */
#include "api/router.h"

#include <chrono>

#include "core/json_writer.h"
#include "http/file_server.h"
#include "http/reply.h"

namespace tovira::api {

void DelayedShutdown::Request() {
  tasks_.start([this](const std::stop_token& stop) {
    // The release runs only if the full wait passed; a stop during it skips the call.
    if (sleepFor(stop, std::chrono::milliseconds(300))) release_();
  });
}

void handleShutdown(DelayedShutdown& shutdown, http::ResponseWriter& w, http::Request& r) {
  if (r.method != "POST") {
    http::writeError(w, "Method not allowed", 405);
    return;
  }
  http::writeJsonReply(w,
                       json::KeySet().set("message", "Servidor finalizando com sucesso...").set("status", "ok").str());
  shutdown.Request();
}

void addServerRoutes(http::ServeMux& mux, DelayedShutdown& shutdown, const Gates& gates) {
  RouteGroup(mux, gates.managed).handle("/api/server/shutdown", [&shutdown](http::ResponseWriter& w, http::Request& r) {
    handleShutdown(shutdown, w, r);
  });
}

http::Handler dashboardHandler(std::string webRoot) {
  http::Handler files = http::fileServer(std::move(webRoot));
  return [files](http::ResponseWriter& w, http::Request& r) {
    // Set before the file server runs, since it may start the reply, after which headers no longer
    // count.
    w.header().set("Cache-Control", "no-cache, no-store, must-revalidate");
    w.header().set("Pragma", "no-cache");
    w.header().set("Expires", "0");
    w.header().set("Content-Security-Policy", "frame-ancestors 'none'");
    w.header().set("X-Frame-Options", "DENY");
    files(w, r);
  };
}

void addDashboardRoute(http::ServeMux& mux, std::string webRoot) {
  mux.handle("/", dashboardHandler(std::move(webRoot)));
}

}  // namespace tovira::api
