/*
 * Prepares what the renderer tests run against, Rygel, a test video and the server, and talks to
 * that server from inside its network namespace. startServer picks the port and stores it in port,
 * which url and, through it, call build their addresses from, so it must come before them. call
 * fills in a request and hands it to fetch, which enters the namespace anew for each request.
 * startServer and makeTestVideo report failure as text, with "" for success, while fetch puts the
 * message in the reply's body and leaves its status 0.
 */
#include "renderer/server_in_namespace.h"

#include <sys/stat.h>

#include <cstdlib>

#include "core/json_read.h"
#include "support/netns.h"

namespace tovira::testing {

std::string rendererPeerDir() {
  const char* dir = std::getenv("TOVIRA_RENDERER_PEER");
  return dir != nullptr ? dir : sourceDir() + "/../shared/peers/renderer";
}

CommandResult startRygel() {
  const std::string script = rendererPeerDir() + "/rygel.sh";
  CommandResult started;
  for (int attempt = 0; attempt < 3; ++attempt) {
    started = runCommand({script, "up"});
    // The install run's result replaces the first one, so the check below judges that run: 2 then
    // 0 ends the loop, 2 then 1 leads to the next attempt.
    if (started.status == 2) started = runCommand({script, "up", "--install"});
    if (started.status != 1) break;
  }
  return started;
}

std::string makeTestVideo(const std::string& file, const TestVideo& video) {
  // Both lavfi sources are endless, so -t is what ends the encoding. With the defaults that makes
  // 25 * 20 = 500 frames, with a keyframe at least every 25 frames, or once a second. -y
  // overwrites an existing file, since -nostdin rules out asking.
  CommandResult made = runCommand({"ffmpeg",
                                   "-nostdin",
                                   "-loglevel",
                                   "error",
                                   "-y",
                                   "-f",
                                   "lavfi",
                                   "-i",
                                   "testsrc=size=" + video.size + ":rate=" + std::to_string(video.rate),
                                   "-f",
                                   "lavfi",
                                   "-i",
                                   "sine=frequency=" + std::to_string(video.toneHz),
                                   "-t",
                                   std::to_string(video.seconds),
                                   "-c:v",
                                   "libx264",
                                   "-preset",
                                   "ultrafast",
                                   "-g",
                                   std::to_string(video.keyframeEvery),
                                   "-c:a",
                                   "aac",
                                   "-movflags",
                                   "+faststart",
                                   file});
  return made.status == 0 ? "" : made.output;
}

std::string ServerInNamespace::startServer(TempDir& work, const std::vector<std::string>& folders) {
  // A no-op browser opener, so the start-up opens no browser.
  const std::string bin = work.mkdir("bin");
  // The file needs its execute permission, set next, because a PATH search passes over files
  // without it.
  work.write("bin/xdg-open", "#!/bin/sh\nexit 0\n");
  ::chmod(work.file("bin/xdg-open").c_str(), 0755);
  work.write("web/index.html", "<!doctype html><title>Tovira</title>");
  // bin goes in front of this PATH, so its xdg-open is found before an installed one.
  const char* path = std::getenv("PATH");
  {
    // Ports belong to a network namespace, so a port that is free outside may be taken in here:
    // freePort has to run after the switch.
    EnterNetns inside(kNamespace);
    if (!inside.ok()) return inside.error();
    port = freePort();
    writeConfig(work.path(), port, folders);
    // Started from inside the namespace, the server lives there.
    server = std::make_unique<ServerProcess>(
        work.path(),
        std::vector<std::string>{"PATH=" + bin + ":" + (path ? path : "/usr/bin:/bin"), "HOME=" + work.path()});
  }
  // On this failure server stays set and capture stays null. stopServer handles both, since
  // resetting an empty unique_ptr does nothing.
  if (!server->waitReady(std::chrono::seconds(60))) {
    return "the server did not start:\n" + server->stdoutText() + server->stderrText();
  }
  capture = std::make_unique<RequestCapture>(kNamespace, "veth0", port);
  return capture->error();
}

void ServerInNamespace::stopServer() {
  capture.reset();
  server.reset();  // ends the server (by its PID) before the namespaces go
}

std::string ServerInNamespace::url(const std::string& path) const {
  return "http://" + std::string(kAddress) + ":" + std::to_string(port) + path;
}

ApiReply ServerInNamespace::fetch(http::ClientRequest request) const {
  // A socket belongs to the namespace its thread is in when it is created, so the switch must come
  // before the request.
  EnterNetns inside(kNamespace);
  ApiReply reply;
  if (!inside.ok()) {
    reply.body = inside.error();
    return reply;
  }
  auto response = http::fetch(request);
  if (!response) {
    reply.body = response.error().message;
    return reply;
  }
  reply.status = response->status;
  reply.body = response->body;
  reply.headers = response->headers;
  // A body that does not parse is no error: json stays null and body still holds the text.
  if (auto parsed = json::parseWhole(reply.body)) reply.json = *parsed;
  return reply;
}

ApiReply ServerInNamespace::call(const std::string& method, const std::string& path, const std::string& body,
                                 std::chrono::milliseconds timeout) const {
  http::ClientRequest request;
  request.method = method;
  request.url = url(path);
  request.body = body;
  if (!body.empty()) request.headers = {{"Content-Type", "application/json"}};
  request.timeout = timeout;
  return fetch(request);
}

}  // namespace tovira::testing
