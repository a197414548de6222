#pragma once

// A second machine on the LAN for the attack tests: the real server runs in
// the server namespace of a NetnsPair, and every connection here comes from
// an address of the LAN namespace (10.232.0.2, .3, or one a test adds), so
// the server sees as many client machines as a test needs.

#include <sys/types.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/unique_fd.h"
#include "support/netns.h"
#include "support/server_process.h"
#include "support/temp_dir.h"

namespace tovira::testing {

// A reply as it came over the wire; status 0 when none came in time.
struct WireReply {
  int status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;                            // chunked coding removed

  std::string header(const std::string& lowerName) const;
};

// Parses one whole HTTP/1.1 reply (status line, headers, body).
WireReply parseWireReply(std::string_view bytes);

// One TCP connection from `sourceIP` in namespace `ns` to the server.
class LanConnection {
 public:
  // `receiveBuffer` > 0 shrinks the socket's receive buffer first, so that a
  // peer that stops reading stops taking bytes soon.
  LanConnection(const std::string& ns, const std::string& sourceIP, int port, int receiveBuffer = 0);

  const std::string& error() const { return error_; }
  bool send(std::string_view bytes);
  // Everything until the server closes, or what came before `timeout`.
  std::string readAll(std::chrono::milliseconds timeout);
  // Reads (and drops) what comes until the server closes the connection;
  // false when it is still open after `timeout`.
  bool closedByServer(std::chrono::milliseconds timeout);
  // Whether bytes are waiting to be read, without reading them.
  bool hasData(std::chrono::milliseconds timeout);

 private:
  platform::UniqueFd fd_;
  std::string error_;
};

// "GET <target> HTTP/1.1" with the Host the server's LAN address gives, the
// `headers` ("Name: value" lines) and Connection: close.
std::string getRequest(const std::string& target, int port, const std::vector<std::string>& headers = {});

// Adds another address of the LAN (10.232.0.N) to the LAN namespace.
bool addLanAddress(const NetnsPair& lan, const std::string& ip);

// The real server inside the pair's server namespace, in its own working
// folder, with an optional folder in front of PATH (wrapped tools).
class LanServer {
 public:
  LanServer(const NetnsPair& lan, const TempDir& work, const std::vector<std::string>& folders,
            const std::string& pathPrefix = "");
  ~LanServer();

  const std::string& error() const { return error_; }
  int port() const { return port_; }
  pid_t pid() const { return process_ ? process_->pid() : -1; }
  ServerProcess& process() { return *process_; }

  // One request from `sourceIP` over a fresh connection; waits for the whole reply.
  WireReply get(const std::string& sourceIP, const std::string& target,
                std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;

  // Pairs the LAN device at `sourceIP` with a code the PC makes, as a user
  // would; its device cookie ("Cookie: tovira_device=..."), or "" when the
  // pairing failed.
  std::string pairDevice(const std::string& sourceIP) const;

  // Library items by file name ("filename" -> "id"), as the LAN sees them.
  std::map<std::string, std::string> itemIDs(const std::string& sourceIP) const;

 private:
  const NetnsPair& lan_;
  int port_ = 0;
  std::unique_ptr<ServerProcess> process_;
  std::string error_;
};

// True when `bytes` begin with an MP4 file-type box ("....ftyp").
bool isMp4(std::string_view bytes);

// Live children of `parent` whose command line holds `marker`.
std::vector<pid_t> childrenWith(pid_t parent, std::string_view marker);

// Makes a media file with the real FFmpeg from the given options (its
// folder too); "" on success, else why not.
std::string makeMedia(const std::string& path, std::vector<std::string> options);

}  // namespace tovira::testing
