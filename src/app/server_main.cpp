#include "app/server_main.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "api/router.h"
#include "app/shutdown_latch.h"
#include "config/store.h"
#include "core/log.h"
#include "http/client.h"
#include "http/guard.h"
#include "http/serve_mux.h"
#include "http/server.h"
#include "library/folders.h"
#include "media/scan.h"
#include "media/scanner.h"
#include "metadata/endpoints.h"
#include "metadata/movie_metadata.h"
#include "metadata/trailer.h"
#include "platform/desktop.h"
#include "platform/network.h"
#include "platform/signals.h"
#include "streaming/streamer.h"
#include "thumbnails/generator.h"
#include "thumbnails/warmup.h"
#include "upnp/controller.h"
#include "upnp/discovery.h"
#include "upnp/renderer_task.h"

namespace tovira::app {

namespace {

constexpr const char* kVersion = "1.0.0-MVP";
constexpr int kBindAttempts = 4;
constexpr auto kShutdownDeadline = std::chrono::seconds(3);

using namespace std::chrono_literals;

// Without a console (standard output unusable) every stream goes to the null
// device, so writes never fail or block.
void prepareOutputChannels() {
  struct stat st {};
  if (::fstat(STDOUT_FILENO, &st) == 0) return;
  int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null < 0) return;
  ::dup2(null, STDOUT_FILENO);
  ::dup2(null, STDERR_FILENO);
  ::close(null);
}

// The debug log, truncated at every start. Without it the logger stays on
// standard error.
int openDebugLog() {
  int fd = ::open("server_debug.log", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd >= 0) log::setOutputFd(fd);
  return fd;
}

// Ends the process now: background tasks and open connections end with it.
[[noreturn]] void exitProcess(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(status);
}

// Takes the port, or hands over to a running instance (exit 0), or gives up
// after four attempts (exit 1).
int bindOrHandOver(int port, const std::string& dashboardURL) {
  const std::string bindAddress = fmt::format("0.0.0.0:{}", port);
  std::string lastError;
  for (int attempt = 1; attempt <= kBindAttempts; ++attempt) {
    log::line("[Debug] Attempting to bind port {} (attempt {})...", bindAddress, attempt);
    auto fd = http::listenTCP("0.0.0.0", port);
    if (fd) {
      log::line("[Debug] Port bind successful!");
      return *fd;
    }
    lastError = fd.error().message;
    log::line("[Debug] Bind error: {}", lastError);
    if (checkAlreadyRunning(port)) {
      log::line("[Debug] Server is already running. Opening dashboard in browser and exiting.");
      platform::openBrowser(dashboardURL);
      std::this_thread::sleep_for(500ms);
      exitProcess(0);
    }
    std::this_thread::sleep_for(500ms);
  }
  log::line("[Debug] Failed to bind to port: {}", lastError);
  std::this_thread::sleep_for(3s);
  exitProcess(1);
}

}  // namespace

bool checkAlreadyRunning(int port) {
  http::ClientRequest request;
  request.url = fmt::format("http://127.0.0.1:{}/api/status", port);
  request.timeout = 600ms;
  auto response = http::fetch(request);
  return response && response->status == 200;
}

int run() {
  prepareOutputChannels();
  http::initClientLibrary();
  openDebugLog();

  log::line("[Debug] Starting Tovira Server...");
  std::thread([] { platform::ensureDesktopShortcut(); }).detach();

  auto store = config::Store::Load();
  const config::Config cfg = store->Snapshot();
  const int port = static_cast<int>(cfg.ServerPort);
  log::line("[Debug] Configuration loaded. Port: {}", port);

  const std::string dashboardURL = fmt::format("http://localhost:{}", port);
  const int listenFd = bindOrHandOver(port, dashboardURL);

  log::line("[Debug] Initializing modules...");
  log::line("[Debug] Detecting local IP address...");
  const std::string localIP = platform::getLocalIP();
  log::line("[Debug] Local IP: {}", localIP);

  log::line("[Debug] Initializing scanner, streamer, thumbnails, UPnP...");
  // Every service is built once here and lives until the process ends.
  static metadata::TrailerLookup trailer(metadata::kTMDBApiBase, metadata::kTMDBImageBase, metadata::kVideoWatchURL);
  static const metadata::MetadataFetcher movieMetadata;
  static std::unique_ptr<media::Scanner> scanner = media::NewScanner(cfg.MediaFolders, cfg.TMDBApiKey, localIP, port);
  static streaming::Streamer streamer(*scanner);
  static std::unique_ptr<thumbnails::Generator> thumbs = thumbnails::New("cache/thumbnails");
  static std::unique_ptr<upnp::Discovery> discovery = upnp::NewDiscovery();
  static std::unique_ptr<upnp::Controller> controller = upnp::NewController();

  log::line("[Debug] Running scanner.Scan()...");
  (void)media::Scan(*scanner, movieMetadata);
  log::line("[Debug] Media scan completed!");
  static thumbnails::ArtworkWarmup warmup(*scanner, *thumbs);
  warmup.Start();
  static upnp::RendererTask renderers(*discovery);
  renderers.Start();

  log::line("[Debug] Setting up HTTP routes...");
  trailer.setKey(cfg.TMDBApiKey);
  static api::Router router;
  router.scanner = scanner.get();
  router.streamer = &streamer;
  router.metadata = &movieMetadata;
  router.thumbs = thumbs.get();
  router.discovery = discovery.get();
  router.controller = controller.get();
  router.deviceCount = [] { return static_cast<std::int64_t>(discovery->GetAll().size()); };
  router.afterRescan = [] { warmup.Start(); };
  static library::Folders folders(*store, *scanner);
  router.folders = &folders;
  router.trailer = &trailer;
  router.localIP = localIP;
  router.port = port;
  router.version = kVersion;
  static http::ServeMux mux;
  router.SetupRoutes(mux);
  log::line("[Debug] HTTP routes configured successfully!");

  static ShutdownLatch latch;
  router.shutdownFn = [] { latch.release({}); };

  static http::Server server(http::guardHostAndOrigin(
      [](http::ResponseWriter& w, http::Request& r) { mux.serve(w, r); }, platform::hostName()));
  std::thread([listenFd] {
    Status served = server.serve(listenFd);
    if (!served) {
      log::line("[Server] Fatal execution error: {}", served.error().message);
      exitProcess(1);
    }
  }).detach();

  log::console("{}\n", std::string(50, '-'));
  log::console("✅ Server Running & Ready!\n");
  log::console("📡 Web Dashboard: {}\n", dashboardURL);
  log::console("📱 Mobile Connect: http://{}:{}\n", localIP, port);
  log::console("{}\n", std::string(50, '-'));

  std::thread([dashboardURL] {
    std::this_thread::sleep_for(300ms);
    platform::openBrowser(dashboardURL);
  }).detach();

  platform::watchShutdownSignals(
      [](const std::string& name) { latch.release({.bySignal = true, .signalName = name}); });
  const ShutdownLatch::Reason reason = latch.wait();

  const std::string message = reason.bySignal
                                  ? fmt::format("[Server] Signal received ({}). Shutting down...", reason.signalName)
                                  : std::string("[Server] Shutdown request received via Web Dashboard...");
  log::line("\n{}", message);
  log::console("\n{}\n", message);

  Status stopped = server.shutdown(kShutdownDeadline);
  if (!stopped) log::console("[Server] Error during graceful shutdown: {}\n", stopped.error().message);
  log::console("✅ Tovira Server shut down successfully.\n");
  exitProcess(0);
}

}  // namespace tovira::app
