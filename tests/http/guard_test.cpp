/*
 * Checks which requests are let through, judged by the host they name and the page they come from.
 * hostAllowed and originAllowed are tried alone on tables of input and expected answer.
 * guardHostAndOrigin is then put around a handler that only notes that it was called, so each case
 * shows whether the request reached it or the guard answered instead. The host tests and the guard
 * use the same list of machine names.
 */
#include "http/guard.h"

#include <gtest/gtest.h>

#include "support/response_recorder.h"

namespace tovira::http {
namespace {

// The names of a machine whose host name is "Sala-PC" in the search domain
// "casa.lan", as platform::machineNames gives them.
const std::vector<std::string> kNames{"sala-pc", "sala-pc.local", "sala-pc.casa.lan"};

TEST(HostAllowed, LiteralsLocalhostAndTheMachinesOwnNames) {
  struct Case {
    std::string_view host;
    bool allowed;
  };
  // An address passes without being in kNames: a foreign name that resolves to this machine still
  // arrives in Host as that name. Names must match as a whole, so sala-pc.evil.example fails
  // although its first label fits, and Sala-PC.lan fails because only the .local and .casa.lan
  // forms are listed. 127.0.0.1.nip.io is a name that starts like an address, and 0x7f.1 is a
  // short form that some parsers read as 127.0.0.1.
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
                                         {"sala-pc.local.", true},
                                         {"sala-pc.evil.example", false},
                                         {"Sala-PC.lan:8080", false},
                                         {"sala-pc.local.evil.example", false},
                                         {"evil.example", false},
                                         {"sala-pc-evil.example", false},
                                         {"localhost.evil.example", false},
                                         {"127.0.0.1.nip.io", false},
                                         {"0x7f.1", false},
                                         {"[not-an-ip]", false},
                                         {"[::1", false},
                                         {"localhost:abc", false},
                                         {"", false}}) {
    EXPECT_EQ(hostAllowed(c.host, kNames), c.allowed) << c.host;
  }
  EXPECT_FALSE(hostAllowed(".example", {})) << "no machine name matches nothing";
  // An empty entry must not let an empty host through, as a plain comparison of the two would.
  EXPECT_FALSE(hostAllowed("", {""}));
  // Without the port, the final dot and the capitals, sala-pc.casa.lan is left, which is in
  // kNames. The dot is at the end only once the port is off.
  EXPECT_TRUE(hostAllowed("Sala-PC.Casa.Lan.:8080", kNames)) << "a search-domain name, any letter case";
  EXPECT_FALSE(hostAllowed("sala-pc.casa.lan.evil.example", kNames));
}

TEST(OriginAllowed, SameSchemeHostAndPort) {
  struct Case {
    std::string_view origin;
    std::string_view host;
    bool allowed;
  };
  // A missing port counts as 80 on either side, so an origin without one agrees with sala-pc:80,
  // and one with :80 agrees with plain sala-pc. https is refused even with equal host and port. An
  // Origin header holds no path and no user name, so a value with either is not matched.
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
  // Becomes part of the test's name, so it must be unique in the table and hold only letters,
  // digits and underscores.
  std::string name;
  std::string method;
  std::string path;
  std::vector<std::pair<std::string, std::string>> headers;
  bool passes;
};

// googletest finds this through the namespace of GuardCase; without it a failure would show the
// raw bytes of the struct.
void PrintTo(const GuardCase& c, std::ostream* os) { *os << c.name; }

class GuardTable : public ::testing::TestWithParam<GuardCase> {};

TEST_P(GuardTable, RefusesForeignHostsAndOrigins) {
  const GuardCase& c = GetParam();
  bool called = false;
  Handler h = guardHostAndOrigin([&](ResponseWriter&, Request&) { called = true; }, kNames);
  Request r;
  r.method = c.method;
  r.path = c.path;
  // A header left out of a case is absent from the request, which is not the same as a bad one:
  // NoHost passes, while hostAllowed refuses an empty host.
  for (const auto& [name, value] : c.headers) r.headers.add(name, value);
  ResponseRecorder w;
  w.header().set("Access-Control-Allow-Origin", "*");
  h(w, r);
  EXPECT_EQ(called, c.passes);
  // Each refusal has the same status and text, whichever header caused it. The inner handler
  // writes nothing, so a passing case has no answer to compare.
  if (!c.passes) {
    EXPECT_EQ(w.status(), 403);
    EXPECT_EQ(w.body(), "Acesso negado\n");
    EXPECT_EQ(w.sentHeaders().get("Content-Type"), "text/plain; charset=utf-8");
  }
}

// Each of these headers that is present must be acceptable, and a missing one is no ground for
// refusal. In RebindingUnderTheMachinesName host and origin agree, so the host check has to refuse
// it. Browsers can leave Origin out of a plain GET, so CrossSiteImage and
// CrossSiteGetWithoutOrigin rest on Sec-Fetch-Site alone, whose value counts in any letter case.
// GET, POST and OPTIONS are refused alike, preflights included.
INSTANTIATE_TEST_SUITE_P(
    Cases, GuardTable,
    ::testing::Values(
        GuardCase{"NoHost", "GET", "/api/status", {}, true},
        GuardCase{"LanAddress", "GET", "/api/status", {{"Host", "192.168.0.10:8080"}}, true},
        GuardCase{"RebindingName", "GET", "/api/status", {{"Host", "attacker.example:8080"}}, false},
        GuardCase{"RebindingNameOnDashboard", "GET", "/", {{"Host", "attacker.example"}}, false},
        GuardCase{"RebindingUnderTheMachinesName",
                  "POST",
                  "/api/folders",
                  {{"Host", "sala-pc.evil.example:8080"}, {"Origin", "http://sala-pc.evil.example:8080"}},
                  false},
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
                  false},
        GuardCase{"ForeignOriginOnStream",
                  "GET",
                  "/stream/abc",
                  {{"Host", "localhost:8080"}, {"Origin", "http://evil.example"}},
                  false},
        GuardCase{"ForeignOriginOnDashboard", "GET", "/", {{"Host", "localhost:8080"}, {"Origin", "null"}}, false},
        GuardCase{"CrossSiteImage",
                  "GET",
                  "/thumbnails/abc.jpg",
                  {{"Host", "192.168.0.10:8080"}, {"Sec-Fetch-Site", "cross-site"}, {"Sec-Fetch-Dest", "image"}},
                  false},
        GuardCase{"CrossSiteGetWithoutOrigin",
                  "GET",
                  "/api/devices/scan",
                  {{"Host", "192.168.0.10:8080"}, {"Sec-Fetch-Site", "Cross-Site"}},
                  false},
        GuardCase{"CrossSitePreflight",
                  "OPTIONS",
                  "/api/folders",
                  {{"Host", "localhost:8080"}, {"Origin", "http://evil.example"}, {"Sec-Fetch-Site", "cross-site"}},
                  false},
        GuardCase{"SameSiteImage",
                  "GET",
                  "/thumbnails/abc.jpg",
                  {{"Host", "localhost:8080"}, {"Sec-Fetch-Site", "same-site"}},
                  true},
        GuardCase{"TypedAddress", "GET", "/", {{"Host", "192.168.0.10:8080"}, {"Sec-Fetch-Site", "none"}}, true},
        GuardCase{"SameOriginVideo",
                  "GET",
                  "/stream/abc",
                  {{"Host", "192.168.0.10:8080"}, {"Sec-Fetch-Site", "same-origin"}},
                  true},
        GuardCase{"NoOrigin", "POST", "/api/cast", {{"Host", "sala-pc:8080"}}, true}),
    [](const ::testing::TestParamInfo<GuardCase>& param_info) { return param_info.param.name; });

}  // namespace
}  // namespace tovira::http
