#pragma once

#include <functional>
#include <string>
#include <utility>

#include "core/task_group.h"
#include "http/handler.h"
#include "http/serve_mux.h"

namespace tovira::api {

// The routes of one endpoint group, registered on the request multiplexer
// behind the middleware the group names once (the cross-origin middleware
// for every API and media group).
class RouteGroup {
 public:
  using Middleware = std::function<http::Handler(http::Handler)>;
  RouteGroup(http::ServeMux& mux, Middleware middleware) : mux_(mux), middleware_(std::move(middleware)) {}

  RouteGroup& handle(std::string pattern, http::Handler handler) {
    mux_.handle(std::move(pattern), middleware_(std::move(handler)));
    return *this;
  }

 private:
  http::ServeMux& mux_;
  Middleware middleware_;
};

// What the route groups are wrapped in: `open` for the routes any device on
// the network may use (the cross-origin middleware), `managed` for the
// routes that change the server, which answer only the PC itself and the
// devices paired with it (pairing.h).
struct Gates {
  RouteGroup::Middleware open;
  RouteGroup::Middleware managed;
};

// The dashboard's shutdown request: `release` runs 300 ms after each
// request, on a thread this object owns, so that the reply has left first.
// Destruction cancels a release still waiting.
class DelayedShutdown {
 public:
  explicit DelayedShutdown(std::function<void()> release) : release_(std::move(release)) {}

  void Request();

 private:
  const std::function<void()> release_;
  TaskGroup tasks_;
};

// "/api/server/shutdown", POST only: answers, then asks for a graceful stop.
void handleShutdown(DelayedShutdown& shutdown, http::ResponseWriter& w, http::Request& r);
void addServerRoutes(http::ServeMux& mux, DelayedShutdown& shutdown, const Gates& gates);

// The dashboard's files from `webRoot`, never cached by the browser and
// never shown inside another site's frame; the catch-all route "/", without
// the cross-origin headers.
http::Handler dashboardHandler(std::string webRoot);
void addDashboardRoute(http::ServeMux& mux, std::string webRoot);

}  // namespace tovira::api
