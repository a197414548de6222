#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "http/client.h"
#include "renderer/packet_capture.h"
#include "support/netns.h"
#include "support/server_process.h"
#include "support/temp_dir.h"

namespace tovira::testing {

// The renderer harness's folder: $TOVIRA_RENDERER_PEER or ../shared/peers/renderer.
std::string rendererPeerDir();

// Rygel up on the harness LAN through its rygel.sh, its packages installed
// first when they are missing. The script watches the new process from the
// moment it is forked, before `ip netns exec` has become Rygel, so on a busy
// machine it can report "rygel exited" with an empty log while Rygel is
// starting: such a start is tried again, up to three times in all.
CommandResult startRygel();

// A test video made by FFmpeg from its test pattern and a tone; "" or what
// FFmpeg said.
struct TestVideo {
  std::string size = "320x240";
  int rate = 25;
  int seconds = 20;
  int keyframeEvery = 25;  // frames
  int toneHz = 440;
};
std::string makeTestVideo(const std::string& file, const TestVideo& video = {});

struct ApiReply {
  int status = 0;
  std::string body;
  boost::json::value json;  // the body, when it is JSON
  http::Headers headers;
};

// The real server started inside the harness's "srv" namespace on a
// library of `folders`, with every HTTP request that reaches its port seen
// on the namespace's veth0, and requests made to it from inside.
struct ServerInNamespace {
  static constexpr const char* kNamespace = "srv";
  static constexpr const char* kAddress = "10.231.0.1";

  std::unique_ptr<ServerProcess> server;
  std::unique_ptr<RequestCapture> capture;
  int port = 0;

  // "" once the server answers and the capture runs; otherwise why not.
  std::string startServer(TempDir& work, const std::vector<std::string>& folders);
  void stopServer();

  std::string url(const std::string& path) const;
  ApiReply fetch(http::ClientRequest request) const;
  ApiReply call(const std::string& method, const std::string& path, const std::string& body = "",
                std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
};

}  // namespace tovira::testing
