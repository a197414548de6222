// The server as a process: start-up lines, banner, hand-over to a running
// instance, bind failures, and the three ways to stop it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <csignal>
#include <regex>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "http/client.h"
#include "support/server_process.h"
#include "support/temp_dir.h"
#include "support/tool_wrapper.h"

namespace tovira {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::ServerProcess;
using testing::TempDir;

// A working folder with config.json, a tiny ./web and a fake xdg-open that
// records the URLs the server asks the desktop to open.
struct Workspace {
  // Members are initialised in declaration order, and bin is created inside dir, so dir has to
  // stay first.
  TempDir dir;
  int port = testing::freePort();
  std::string bin = dir.mkdir("bin");

  Workspace() {
    testing::writeConfig(dir.path(), port, {});
    dir.write("web/index.html", "<!doctype html><title>Tovira</title>");
    // The script appends, so each opening adds one line. A test can therefore tell one opening
    // from two by comparing the whole file.
    dir.write("bin/xdg-open", "#!/bin/sh\necho \"$1\" >> \"" + dir.file("opened.txt") + "\"\n");
    ::chmod(dir.file("bin/xdg-open").c_str(), 0755);
  }
  std::vector<std::string> env() const {
    const char* path = std::getenv("PATH");
    return {"PATH=" + bin + ":" + (path ? path : "/usr/bin:/bin"), "HOME=" + dir.path()};
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
  // The polling loops call this before the first opening has been recorded and count on getting an
  // empty string until then.
  std::string opened() const { return testing::readFile(dir.file("opened.txt")); }
};

// A failed exchange is a non-fatal failure and yields a default response, so the caller's own
// checks still run and show which request it was.
http::ClientResponse request(const std::string& method, const std::string& url,
                             std::vector<std::pair<std::string, std::string>> headers = {}) {
  http::ClientRequest req;
  req.method = method;
  req.url = url;
  req.headers = std::move(headers);
  req.timeout = 5s;
  auto response = http::fetch(req);
  EXPECT_TRUE(response.ok()) << (response.ok() ? "" : response.error().message);
  return response.ok() ? *response : http::ClientResponse{};
}

// The debug log's lines without their date and time prefix, which is checked
// on its own.
std::vector<std::string> logMessages(const std::string& log) {
  // Static, so the pattern is compiled once. The anchor limits it to the start of a line:
  // "2024/01/02 03:04:05 [Debug] x" becomes "[Debug] x", and a line without the prefix is kept
  // whole.
  static const std::regex prefix(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");
  std::vector<std::string> out;
  size_t start = 0;
  while (start < log.size()) {
    size_t end = log.find('\n', start);
    // On a last line without a newline end is npos, and the huge length that results is cut by
    // substr to what is left.
    std::string line = log.substr(start, end - start);
    // Stepping past the newline means "a\nb\n" gives two entries and no empty third one.
    start = end == std::string::npos ? log.size() : end + 1;
    std::smatch m;
    // The match points into line, so the suffix is copied out before line goes out of scope.
    out.push_back(std::regex_search(line, m, prefix) ? m.suffix().str() : line);
  }
  return out;
}

TEST(ServerProcessTest, StartsWithTheExactLogLinesBannerAndBrowser) {
  Workspace ws;
  ServerProcess server(ws.dir.path(), ws.env());
  ASSERT_TRUE(server.waitReady()) << server.stdoutText() << server.stderrText();

  const std::string p = std::to_string(ws.port);
  std::vector<std::string> expected = {
      "[Debug] Starting Tovira Server...",
      "[Debug] Configuration loaded. Port: " + p,
      "[Debug] Attempting to bind port 0.0.0.0:" + p + " (attempt 1)...",
      "[Debug] Port bind successful!",
      "[Debug] Initializing modules...",
      "[Debug] Detecting local IP address...",
  };
  std::vector<std::string> lines = logMessages(server.debugLog());
  // One more than the expected six, because the line after them is read by index below. The
  // assertion ends the test before a short log could be read out of bounds.
  ASSERT_GE(lines.size(), expected.size() + 1);
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(lines[i], expected[i]);
  EXPECT_THAT(lines[expected.size()], ::testing::StartsWith("[Debug] Local IP: "));
  // From here on only the presence of the lines is checked, not their position.
  EXPECT_THAT(server.debugLog(), HasSubstr("[Debug] Media scan completed!\n"));
  EXPECT_THAT(server.debugLog(), HasSubstr("[Debug] HTTP routes configured successfully!\n"));
  EXPECT_TRUE(std::regex_search(server.debugLog(), std::regex(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} \[Debug\])")));

  std::string out = server.stdoutText();
  // The mobile address is left open at the end, since it depends on the machine's network.
  EXPECT_THAT(out, HasSubstr(std::string(50, '-') + "\n✅ Server Running & Ready!\n📡 Web Dashboard: http://localhost:" +
                             p + "\n📱 Mobile Connect: http://"));

  // The browser opens on the dashboard shortly after the banner.
  for (int i = 0; i < 100 && ws.opened().empty(); ++i) std::this_thread::sleep_for(20ms);
  // The loop above waits at most 2 s (100 times 20 ms). Equality, rather than a substring, also
  // shows that the browser was opened no more than once up to now.
  EXPECT_EQ(ws.opened(), "http://localhost:" + p + "\n");
}

TEST(ServerProcessTest, ServesTheDashboardAndAnswersPreflights) {
  Workspace ws;
  ServerProcess server(ws.dir.path(), ws.env());
  ASSERT_TRUE(server.waitReady());

  auto page = request("GET", ws.url("/"));
  EXPECT_EQ(page.status, 200);
  EXPECT_THAT(page.body, HasSubstr("<title>Tovira</title>"));
  EXPECT_EQ(page.headers.get("Cache-Control"), "no-cache, no-store, must-revalidate");
  // The page carries no CORS header, unlike the preflight answer below.
  EXPECT_FALSE(page.headers.has("Access-Control-Allow-Origin"));

  auto missing = request("GET", ws.url("/api/nothing-here"));
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "404 page not found\n");
  EXPECT_EQ(missing.headers.get("Pragma"), "no-cache");

  // The preflight goes to the shutdown path on purpose of the check that follows: the next request
  // can only be answered if OPTIONS did not stop the server.
  auto preflight = request("OPTIONS", ws.url("/api/server/shutdown"));
  EXPECT_EQ(preflight.status, 200);
  EXPECT_EQ(preflight.body, "");
  EXPECT_EQ(preflight.headers.get("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(preflight.headers.get("Access-Control-Allow-Methods"), "GET, POST, OPTIONS, PUT, DELETE");
  EXPECT_EQ(preflight.headers.get("Access-Control-Allow-Headers"), "Content-Type, Range, Authorization");
  EXPECT_EQ(preflight.headers.get("Access-Control-Expose-Headers"),
            "Content-Length, Content-Range, Accept-Ranges, X-Content-Duration");

  auto wrongMethod = request("GET", ws.url("/api/server/shutdown"));
  EXPECT_EQ(wrongMethod.status, 405);
  EXPECT_EQ(wrongMethod.body, "Method not allowed\n");
}

TEST(ServerProcessTest, RefusesForeignHostsAndCrossSiteApiCalls) {
  Workspace ws;
  ServerProcess server(ws.dir.path(), ws.env());
  ASSERT_TRUE(server.waitReady());

  // The connection goes to loopback with the right port, and only the host name in the header is
  // foreign. That is the situation of DNS rebinding, so the refusal has to come from the Host
  // header.
  auto rebound = request("GET", ws.url("/"), {{"Host", "attacker.example:" + std::to_string(ws.port)}});
  EXPECT_EQ(rebound.status, 403);
  EXPECT_EQ(rebound.body, "Acesso negado\n");

  // Here the Host is local and only the Origin is foreign.
  auto crossSite = request("POST", ws.url("/api/server/shutdown"), {{"Origin", "http://evil.example"}});
  EXPECT_EQ(crossSite.status, 403);
  // No value means that the process is still running. The 403 alone would not show that the
  // refused request had no effect.
  EXPECT_FALSE(server.waitExit(500ms).has_value());

  // The same request with the server's own origin goes through, so the refusal above was due to
  // the Origin and not to the route.
  auto sameOrigin =
      request("POST", ws.url("/api/server/shutdown"), {{"Origin", "http://127.0.0.1:" + std::to_string(ws.port)}});
  EXPECT_EQ(sameOrigin.status, 200);
  // waitExit gives an optional, so this fails both on a timeout and on any other exit code.
  EXPECT_EQ(server.waitExit(10s), 0);
}

TEST(ServerProcessTest, SecondInstanceHandsOverToTheFirst) {
  Workspace ws;
  ServerProcess first(ws.dir.path(), ws.env());
  ASSERT_TRUE(first.waitReady());

  // The second instance gets its own working folder but the same port. It shares the first one's
  // environment, so both record their openings in the same opened.txt.
  TempDir other;
  testing::writeConfig(other.path(), ws.port, {});
  ServerProcess second(other.path(), ws.env());
  // Finding the port taken by a running instance counts as success, hence exit code 0.
  EXPECT_EQ(second.waitExit(10s), 0);
  std::string log = second.debugLog();
  EXPECT_THAT(log, HasSubstr("[Debug] Bind error: "));
  EXPECT_THAT(log, HasSubstr("[Debug] Server is already running. Opening dashboard in browser and exiting.\n"));
  EXPECT_THAT(second.stdoutText(), Not(HasSubstr("Server Running")));
  // Both opened the dashboard: the first at start-up, the second on hand-over.
  std::string url = "http://localhost:" + std::to_string(ws.port) + "\n";
  // Both lines have the same length, so the size tells when the second has arrived: for port 8080
  // a line is 22 bytes and the loop waits for 44.
  for (int i = 0; i < 100 && ws.opened().size() < 2 * url.size(); ++i) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(ws.opened(), url + url);
}

TEST(ServerProcessTest, GivesUpAfterFourBindsWhenThePortHolderDoesNotAnswer) {
  Workspace ws;
  // A listener that accepts nothing: the probe times out.
  int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  // The address stays zero, which is INADDR_ANY, so the holder takes the port on every interface
  // and collides with the server's bind to 0.0.0.0.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(ws.port));
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // Once the socket listens, the kernel completes connections even though accept is never called.
  // The probe can connect but gets no reply, which differs from a refused connection.
  ASSERT_EQ(::listen(holder, 1), 0);

  ServerProcess server(ws.dir.path(), ws.env());
  EXPECT_EQ(server.waitExit(20s), 1);
  ::close(holder);
  std::vector<std::string> lines = logMessages(server.debugLog());
  int attempts = 0;
  for (const auto& line : lines) {
    // rfind with position 0 is a prefix test. The counter doubles as the expected number, so the
    // attempts must be logged as 1, 2, 3 and 4 in that order.
    if (line.rfind("[Debug] Attempting to bind port", 0) == 0) {
      ++attempts;
      EXPECT_THAT(line, HasSubstr("(attempt " + std::to_string(attempts) + ")"));
    }
  }
  EXPECT_EQ(attempts, 4);
  EXPECT_THAT(server.debugLog(), HasSubstr("[Debug] Failed to bind to port: "));
}

TEST(ServerProcessTest, RefusesAPortOutsideOneTo65535InsteadOfBindingAnother) {
  // Bound as they are, 73616 and 2^32 + 8080 would both serve on 8080, -1 on
  // 65535, and 0 on whatever port the system picks.
  for (const std::string port : {"73616", "4294975376", "-1", "0"}) {
    Workspace ws;
    // Replaces the config from the constructor. It is written as text because 4294975376 does not
    // fit the int that holds the port elsewhere in these tests.
    ws.dir.write("config.json", "{\"server_port\": " + port + "}\n");
    ServerProcess server(ws.dir.path(), ws.env());
    EXPECT_EQ(server.waitExit(10s), 1) << port;
    const std::string refusal =
        "[Server] Invalid server_port " + port + " in config.json: a port is a number from 1 to 65535\n";
    EXPECT_EQ(server.stdoutText(), refusal) << port;
    const std::vector<std::string> lines = logMessages(server.debugLog());
    // Exactly three lines means that no bind was attempted. The refusal loses its last character
    // because logMessages returns lines without their newline.
    EXPECT_THAT(lines, ::testing::ElementsAre("[Debug] Starting Tovira Server...",
                                              "[Debug] Configuration loaded. Port: " + port,
                                              refusal.substr(0, refusal.size() - 1)))
        << port;
  }
}

struct StopCase {
  // Becomes part of the test name, so it must be unique and made of letters, digits or
  // underscores.
  const char* name;
  int signal;  // 0: the dashboard's shutdown request
  // Expected both on standard output and in the debug log.
  const char* logged;
};

class ServerStopTest : public ::testing::TestWithParam<StopCase> {};

TEST_P(ServerStopTest, StopsGracefullyWithExitZero) {
  Workspace ws;
  ServerProcess server(ws.dir.path(), ws.env());
  ASSERT_TRUE(server.waitReady());

  if (GetParam().signal != 0) {
    server.signal(GetParam().signal);
  } else {
    // Two requests in quick succession: both answered, one shutdown.
    for (int i = 0; i < 2; ++i) {
      // The second request must still find the server listening, so the first may not close the
      // port at once.
      auto reply = request("POST", ws.url("/api/server/shutdown"));
      EXPECT_EQ(reply.status, 200);
      EXPECT_EQ(reply.headers.get("Content-Type"), "application/json");
      EXPECT_EQ(reply.body, "{\"message\":\"Servidor finalizando com sucesso...\",\"status\":\"ok\"}\n");
    }
  }
  EXPECT_EQ(server.waitExit(10s), 0);
  std::string out = server.stdoutText();
  // The stop message and the success line must follow each other directly on standard output.
  EXPECT_THAT(out, HasSubstr(std::string("\n") + GetParam().logged + "\n✅ Tovira Server shut down successfully.\n"));
  // The message starts with a newline. In the log the time prefix therefore stands alone on its
  // line, ending in a space, and the message follows on the next line without a prefix.
  EXPECT_THAT(server.debugLog(), HasSubstr(std::string(" \n") + GetParam().logged + "\n"));
  EXPECT_THAT(out, Not(HasSubstr("Error during graceful shutdown")));
}

// The last argument names the tests by case, as in
// Stops/ServerStopTest.StopsGracefullyWithExitZero/Interrupt, instead of by index.
INSTANTIATE_TEST_SUITE_P(
    Stops, ServerStopTest,
    ::testing::Values(StopCase{"Interrupt", SIGINT, "[Server] Signal received (interrupt). Shutting down..."},
                      StopCase{"Terminate", SIGTERM, "[Server] Signal received (terminated). Shutting down..."},
                      StopCase{"DashboardRequest", 0, "[Server] Shutdown request received via Web Dashboard..."}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// The file is 64 << 20 = 67,108,864 bytes, far more than the socket buffers on both sides are set
// to hold, so the server cannot finish sending while the client does not read.
TEST(ServerProcessTest, ReportsAStreamStillOpenAfterTheDeadlineAndStillExitsZero) {
  Workspace ws;
  // A large dashboard file that a slow reader never finishes.
  ws.dir.write("web/big.bin", std::string(64 << 20, 'x'));
  ServerProcess server(ws.dir.path(), ws.env());
  ASSERT_TRUE(server.waitReady());

  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // Set before connecting, since the receive buffer shapes the window offered to the server. A
  // small one makes the sender stall early.
  int small = 4096;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(ws.port));
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  std::string req = "GET /big.bin HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  ASSERT_EQ(::send(fd, req.data(), req.size(), 0), static_cast<ssize_t>(req.size()));
  char buf[1024];
  // Waiting for the first bytes makes sure the answer is under way when the signal comes.
  // Otherwise the server might have nothing to wait for and stop at once.
  ASSERT_GT(::recv(fd, buf, sizeof buf, 0), 0);

  auto started = std::chrono::steady_clock::now();
  server.signal(SIGTERM);
  EXPECT_EQ(server.waitExit(15s), 0);
  // The lower bound shows that the server gave the open stream time to finish instead of cutting
  // it off right away.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 2500ms);
  std::string out = server.stdoutText();
  EXPECT_THAT(out, HasSubstr("[Server] Error during graceful shutdown: context deadline exceeded\n"
                             "✅ Tovira Server shut down successfully.\n"));
  ::close(fd);
}

// An FFprobe still running when the server stops ends with it: nothing the
// server started goes on without it (here a stand-in that never finishes).
TEST(ServerProcessTest, ToolsStillRunningEndWithTheServer) {
  Workspace ws;
  ws.dir.write("media/Filme (2001).mp4", std::string(4096, 'x'));
  // Replaces the constructor's config, which has no folders, and must happen before the server
  // starts and reads it.
  testing::writeConfig(ws.dir.path(), ws.port, {ws.dir.file("media")});
  const std::string pids = ws.dir.file("probe-pids.txt");
  // The shell records its own process ID, and exec then turns that same process into sleep.
  // Without exec, sleep would be a child with another ID and the test would watch the wrong
  // process. The 60 s outlast the waits after the signal, so the process cannot pass by ending by
  // itself.
  ws.dir.write("bin/ffprobe", "#!/bin/sh\necho $$ >> \"" + pids + "\"\nexec sleep 60\n");
  ::chmod(ws.dir.file("bin/ffprobe").c_str(), 0755);
  ServerProcess server(ws.dir.path(), ws.env());
  ASSERT_TRUE(server.waitReady());
  // The details of an item without a duration probe it.
  std::thread details([&ws] {
    // Runs on its own thread because the answer waits for the probe. The result is ignored, since
    // the server is stopped in the middle of the request.
    http::ClientRequest req;
    req.url = ws.url("/api/media");
    req.timeout = 30s;
    (void)http::fetch(req);
  });
  ASSERT_TRUE(testing::waitFor([&] { return !testing::readFile(pids).empty(); }, 20s)) << "FFprobe never ran";
  // stoi stops at the newline, so the first recorded ID is used even if more probes have started.
  const pid_t probe = std::stoi(testing::readFile(pids));
  // Signal 0 sends nothing and only checks that the process exists. Without this, the check after
  // the shutdown could pass for a process that had already gone.
  ASSERT_EQ(::kill(probe, 0), 0);

  server.signal(SIGTERM);
  EXPECT_EQ(server.waitExit(15s), 0);
  // ESRCH means that no such process is left. One that has ended but has not been reaped still
  // counts as existing, so the check is repeated for up to 5 s.
  EXPECT_TRUE(testing::waitFor([probe] { return ::kill(probe, 0) != 0 && errno == ESRCH; }, 5s))
      << "FFprobe " << probe << " outlived the server";
  details.join();
}

}  // namespace
}  // namespace tovira
