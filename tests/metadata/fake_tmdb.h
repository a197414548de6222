#pragma once

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "support/fake_http_server.h"

namespace tovira::testing {

// A stand-in for the TMDB API on loopback: the test says what each path
// answers; any other path gets TMDB's JSON not-found answer.
class FakeTMDB {
 public:
  FakeTMDB() : server_([this](const FakeRequest& request) { return answer(request); }) {}

  void on(const std::string& path, FakeResponse response) {
    std::lock_guard lock(mu_);
    routes_[path] = std::move(response);
  }
  void onJSON(const std::string& path, std::string body, int status = 200) {
    on(path, FakeResponse::json(std::move(body), status));
  }

  std::string baseURL() const { return server_.baseURL(); }
  std::vector<FakeRequest> requests() const { return server_.requests(); }
  FakeHttpServer& server() { return server_; }

 private:
  FakeResponse answer(const FakeRequest& request) {
    std::lock_guard lock(mu_);
    auto route = routes_.find(request.path);
    if (route != routes_.end()) return route->second;
    return FakeResponse::json(
        R"({"success":false,"status_code":34,"status_message":"The resource you requested could not be found."})", 404);
  }

  std::mutex mu_;
  std::map<std::string, FakeResponse> routes_;
  FakeHttpServer server_;  // last: it stops before the routes go away
};

}  // namespace tovira::testing
