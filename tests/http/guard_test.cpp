#include "http/guard.h"

#include <gtest/gtest.h>

#include "support/response_recorder.h"

namespace tovira::http {
namespace {

TEST(HostAllowed, LiteralsLocalhostAndTheMachineName) {
  struct Case {
    std::string_view host;
    bool allowed;
  };
  for (const Case& c : std::vector<Case>{{"127.0.0.1", true},
                                         {"127.0.0.1:8080", true},
                                         {"192.168.0.10:8080", true},
                                         {"[::1]:8080", true},
                                         {"[fe80::1]", true},
                                         {"localhost", true},
                                         {"LOCALHOST:8080", true},
                                         {"localhost.", true},
                                         {"sala-pc", true},
                                         {"SALA-PC:8080", true},
                                         {"sala-pc.local", true},
                                         {"Sala-PC.lan:8080", true},
                                         {"evil.example", false},
                                         {"sala-pc-evil.example", false},
                                         {"localhost.evil.example", false},
                                         {"127.0.0.1.nip.io", false},
                                         {"0x7f.1", false},
                                         {"[not-an-ip]", false},
                                         {"[::1", false},
                                         {"localhost:abc", false},
                                         {"", false}}) {
    EXPECT_EQ(hostAllowed(c.host, "Sala-PC"), c.allowed) << c.host;
  }
  EXPECT_FALSE(hostAllowed(".example", "")) << "an unknown machine name matches nothing";
  EXPECT_TRUE(hostAllowed("sala-pc", "sala-pc.home.arpa")) << "only the first label of the machine name counts";
}

TEST(OriginAllowed, SameSchemeHostAndPort) {
  struct Case {
    std::string_view origin;
    std::string_view host;
    bool allowed;
  };
  for (const Case& c : std::vector<Case>{{"http://localhost:8080", "localhost:8080", true},
                                         {"http://LOCALHOST:8080", "localhost:8080", true},
                                         {"http://192.168.0.10:8080", "192.168.0.10:8080", true},
                                         {"http://sala-pc", "sala-pc:80", true},
                                         {"http://sala-pc:80", "sala-pc", true},
                                         {"http://[::1]:8080", "[::1]:8080", true},
                                         {"http://localhost:3000", "localhost:8080", false},
                                         {"http://evil.example", "localhost:8080", false},
                                         {"https://localhost:8080", "localhost:8080", false},
                                         {"null", "localhost:8080", false},
                                         {"", "localhost:8080", false},
                                         {"http://localhost:8080/path", "localhost:8080", false},
                                         {"http://user@localhost:8080", "localhost:8080", false},
                                         {"http://localhost:8080", "", false}}) {
    EXPECT_EQ(originAllowed(c.origin, c.host), c.allowed) << c.origin << " vs " << c.host;
  }
}

struct GuardCase {
  std::string name;
  std::string method;
  std::string path;
  std::vector<std::pair<std::string, std::string>> headers;
  bool passes;
};

void PrintTo(const GuardCase& c, std::ostream* os) { *os << c.name; }

class GuardTable : public ::testing::TestWithParam<GuardCase> {};

TEST_P(GuardTable, RefusesForeignHostsAndOrigins) {
  const GuardCase& c = GetParam();
  bool called = false;
  Handler h = guardHostAndOrigin([&](ResponseWriter&, Request&) { called = true; }, "sala-pc");
  Request r;
  r.method = c.method;
  r.path = c.path;
  for (const auto& [name, value] : c.headers) r.headers.add(name, value);
  ResponseRecorder w;
  w.header().set("Access-Control-Allow-Origin", "*");
  h(w, r);
  EXPECT_EQ(called, c.passes);
  if (!c.passes) {
    EXPECT_EQ(w.status(), 403);
    EXPECT_EQ(w.body(), "Acesso negado\n");
    EXPECT_EQ(w.sentHeaders().get("Content-Type"), "text/plain; charset=utf-8");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GuardTable,
    ::testing::Values(
        GuardCase{"NoHost", "GET", "/api/status", {}, true},
        GuardCase{"LanAddress", "GET", "/api/status", {{"Host", "192.168.0.10:8080"}}, true},
        GuardCase{"RebindingName", "GET", "/api/status", {{"Host", "attacker.example:8080"}}, false},
        GuardCase{"RebindingNameOnDashboard", "GET", "/", {{"Host", "attacker.example"}}, false},
        GuardCase{
            "SameOrigin", "POST", "/api/cast", {{"Host", "localhost:8080"}, {"Origin", "http://localhost:8080"}}, true},
        GuardCase{"ForeignOrigin",
                  "POST",
                  "/api/cast",
                  {{"Host", "localhost:8080"}, {"Origin", "http://evil.example"}},
                  false},
        GuardCase{
            "NullOrigin", "POST", "/api/server/shutdown", {{"Host", "localhost:8080"}, {"Origin", "null"}}, false},
        GuardCase{"ForeignOriginPreflight",
                  "OPTIONS",
                  "/api/cast",
                  {{"Host", "localhost:8080"}, {"Origin", "http://evil.example"}},
                  true},
        GuardCase{"ForeignOriginOnStream",
                  "GET",
                  "/stream/abc",
                  {{"Host", "localhost:8080"}, {"Origin", "http://evil.example"}},
                  true},
        GuardCase{"NoOrigin", "POST", "/api/cast", {{"Host", "sala-pc:8080"}}, true}),
    [](const ::testing::TestParamInfo<GuardCase>& param_info) { return param_info.param.name; });

}  // namespace
}  // namespace tovira::http
