#include "app/server_main.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "api/browse.h"
#include "api/devices.h"
#include "api/folders.h"
#include "api/library.h"
#include "api/pairing.h"
#include "api/router.h"
#include "api/settings.h"
#include "api/stream.h"
#include "api/thumbnail.h"
#include "api/trailer.h"
#include "app/shutdown_latch.h"
#include "config/store.h"
#include "core/log.h"
#include "core/task_group.h"
#include "http/client.h"
#include "http/guard.h"
#include "http/reply.h"
#include "http/serve_mux.h"
#include "http/server.h"
#include "library/folders.h"
#include "media/scan.h"
#include "media/scanner.h"
#include "metadata/endpoints.h"
#include "metadata/movie_metadata.h"
#include "metadata/trailer.h"
#include "pairing/pairings.h"
#include "platform/child_process.h"
#include "platform/desktop.h"
#include "platform/network.h"
#include "platform/signals.h"
#include "platform/unique_fd.h"
#include "streaming/captions.h"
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
constexpr const char* kThumbnailCache = "cache/thumbnails";
// The devices paired with this PC, in the working folder.
constexpr const char* kPairingState = "pairing.json";

using namespace std::chrono_literals;

constexpr auto kBrowserDelay = 300ms;

// Without a console (standard output unusable) every stream goes to the null
// device, so writes never fail or block.
void prepareOutputChannels() {
  struct stat st {};
  if (::fstat(STDOUT_FILENO, &st) == 0) return;
  const platform::UniqueFd null(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  if (!null.valid()) return;
  ::dup2(null.get(), STDOUT_FILENO);
  ::dup2(null.get(), STDERR_FILENO);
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
  platform::endChildren();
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
      return fd->release();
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

// The configured port, or the end of the process: a value outside 1..65535
// would otherwise be cut down to some other port when the socket is bound.
int validPort(std::int64_t port, const std::string& configFile) {
  if (port >= 1 && port <= 65535) return static_cast<int>(port);
  const std::string message =
      fmt::format("[Server] Invalid server_port {} in {}: a port is a number from 1 to 65535", port, configFile);
  log::line("{}", message);
  log::console("{}\n", message);
  exitProcess(1);
}

// Every service of the server, built once in start-up order and kept until
// the process ends. Were it destroyed, members would go in reverse order:
// each service's background threads stopped and joined before anything they
// use.
struct Services {
  Services(const config::Config& cfg, config::Store& store, const std::string& localIP, int port)
      : scanner(media::NewScanner(cfg.MediaFolders, cfg.TMDBApiKey, localIP, port)),
        streamer(*scanner),
        captions(*scanner),
        thumbs(thumbnails::New(kThumbnailCache)),
        discovery(upnp::NewDiscovery()),
        controller(upnp::NewController()),
        folders(store, *scanner),
        settings(store, [this](const config::Config& changed) { applySettings(changed); }),
        warmup(*scanner, *thumbs),
        renderers(*discovery) {}

  const metadata::MetadataFetcher movieMetadata;
  metadata::TrailerLookup trailer;
  std::unique_ptr<media::Scanner> scanner;
  streaming::Streamer streamer;
  streaming::Captions captions;
  std::unique_ptr<thumbnails::Generator> thumbs;
  std::unique_ptr<upnp::Discovery> discovery;
  std::unique_ptr<upnp::Controller> controller;
  library::Folders folders;
  api::Settings settings;
  // Started after the first scan.
  thumbnails::ArtworkWarmup warmup;
  upnp::RendererTask renderers;

  // A new TMDB key serves the next trailer lookup and the next scan; the
  // server name is only kept in the configuration.
  void applySettings(const config::Config& changed) {
    trailer.setKey(changed.TMDBApiKey);
    scanner->SetTMDBApiKey(changed.TMDBApiKey);
  }
};

// The route table: each endpoint group with the services it answers from.
// Routes that change the server pass the management gate of `access` as
// well as the cross-origin middleware.
void setupRoutes(http::ServeMux& mux, Services& s, api::DelayedShutdown& shutdown, api::ServerIdentity identity,
                 pairing::Pairings& pairings, const api::Access& access) {
  const api::Gates gates{http::cors,
                         [&access](http::Handler next) { return http::cors(access.require(std::move(next))); }};
  const api::PairingAddress pairingAddress{identity.localIP, identity.port};
  api::addServerRoutes(mux, shutdown, gates);
  api::addLibraryRoutes(mux, *s.scanner, s.movieMetadata, *s.discovery, s.warmup, std::move(identity), gates);
  api::addDeviceRoutes(mux, *s.discovery, *s.controller, *s.scanner, &s.captions);
  api::addTrailerRoute(mux, s.trailer);
  api::addFolderRoutes(mux, s.folders, gates);
  api::addSettingsRoutes(mux, s.settings, gates);
  api::addBrowseRoutes(mux, gates);
  api::addPairingRoutes(mux, pairings, access, pairingAddress, gates);
  api::addThumbnailRoutes(mux, *s.scanner, *s.thumbs);
  api::addStreamRoutes(mux, s.streamer, *s.scanner, &s.captions);
  api::addDashboardRoute(mux, "./web");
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
  // The process's own threads: the desktop shortcut, serving, the browser launch.
  TaskGroup shell;
  shell.start([](const std::stop_token&) { platform::ensureDesktopShortcut(); });

  auto store = config::Store::Load();
  const config::Config cfg = store->Snapshot();
  log::line("[Debug] Configuration loaded. Port: {}", cfg.ServerPort);
  const int port = validPort(cfg.ServerPort, store->path());

  const std::string dashboardURL = fmt::format("http://localhost:{}", port);
  const int listenFd = bindOrHandOver(port, dashboardURL);

  log::line("[Debug] Initializing modules...");
  // The names this machine answers to come from the resolver, which may be
  // slow: looked up beside the scan, needed only once serving starts.
  std::future<std::vector<std::string>> machineNames = std::async(std::launch::async, platform::machineNames);
  log::line("[Debug] Detecting local IP address...");
  const std::string localIP = platform::getLocalIP();
  log::line("[Debug] Local IP: {}", localIP);

  log::line("[Debug] Initializing scanner, streamer, thumbnails, UPnP...");
  Services services(cfg, *store, localIP, port);
  const std::unique_ptr<pairing::Pairings> pairings = pairing::Pairings::Load(kPairingState);
  const api::Access access(*pairings);

  log::line("[Debug] Running scanner.Scan()...");
  (void)media::Scan(*services.scanner, services.movieMetadata);
  log::line("[Debug] Media scan completed!");
  services.warmup.Start();
  services.renderers.Start();

  log::line("[Debug] Setting up HTTP routes...");
  services.trailer.setKey(cfg.TMDBApiKey);
  ShutdownLatch latch;
  api::DelayedShutdown shutdownRequests([&latch] { latch.release({}); });
  http::ServeMux mux;
  setupRoutes(mux, services, shutdownRequests, {localIP, port, kVersion, store->loadError()}, *pairings, access);
  log::line("[Debug] HTTP routes configured successfully!");

  http::Server server(http::guardHostAndOrigin([&mux](http::ResponseWriter& w, http::Request& r) { mux.serve(w, r); },
                                               machineNames.get()));
  shell.start([&server, listenFd](const std::stop_token&) {
    Status served = server.serve(platform::UniqueFd(listenFd));
    if (!served) {
      log::line("[Server] Fatal execution error: {}", served.error().message);
      exitProcess(1);
    }
  });

  log::console("{}\n", std::string(50, '-'));
  log::console("✅ Server Running & Ready!\n");
  log::console("📡 Web Dashboard: {}\n", dashboardURL);
  log::console("📱 Mobile Connect: http://{}:{}\n", localIP, port);
  log::console("{}\n", std::string(50, '-'));

  shell.start([dashboardURL](const std::stop_token& stop) {
    if (sleepFor(stop, kBrowserDelay)) platform::openBrowser(dashboardURL);
  });

  platform::watchShutdownSignals(
      [&latch](const std::string& name) { latch.release({.bySignal = true, .signalName = name}); });
  const ShutdownLatch::Reason reason = latch.wait();

  const std::string message = reason.bySignal
                                  ? fmt::format("[Server] Signal received ({}). Shutting down...", reason.signalName)
                                  : std::string("[Server] Shutdown request received via Web Dashboard...");
  log::line("\n{}", message);
  log::console("\n{}\n", message);

  Status stopped = server.shutdown(kShutdownDeadline);
  if (!stopped) log::console("[Server] Error during graceful shutdown: {}\n", stopped.error().message);
  log::console("✅ Tovira Server shut down successfully.\n");
  // Streams, scans and the other background work still running end with
  // the process; nothing waits for them.
  exitProcess(0);
}

}  // namespace tovira::app
