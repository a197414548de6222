/*
 * Starts a server process inside a network namespace and talks to it as devices on the LAN would.
 * LanServer prepares a work directory, launches the process and offers request helpers;
 * LanConnection is the socket beneath get(), bound to a given source address, and parseWireReply()
 * turns its bytes into a reply. A failed connection or server start is kept as error text, so
 * callers check that before going on. Further helpers make media files with ffmpeg and find child
 * processes.
 */
#include "support/lan_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <thread>

#include <boost/json/value.hpp>

#include "core/json_read.h"
#include "platform/child_process.h"
#include "support/lan_client.h"

namespace tovira::testing {

namespace {

using Clock = std::chrono::steady_clock;

// Stops at 0 because poll() takes a negative time-out as "wait forever".
int remainingMs(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(left);
}

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return std::string(text);
}

std::string dechunk(std::string_view body) {
  std::string out;
  for (;;) {
    const std::size_t line = body.find("\r\n");
    if (line == std::string_view::npos) break;
    const std::size_t size = std::strtoul(std::string(body.substr(0, line)).c_str(), nullptr, 16);
    body.remove_prefix(line + 2);
    // The end chunk adds nothing. A chunk cut short keeps what arrived, so a size line of "a"
    // followed by only "hello" (10 bytes announced, 5 received) still gives "hello".
    if (size == 0 || body.size() < size) {
      out.append(body.substr(0, std::min(size, body.size())));
      break;
    }
    out.append(body.substr(0, size));
    body.remove_prefix(std::min(body.size(), size + 2));
  }
  return out;
}

}  // namespace

// parseWireReply() stores the names in lower case, so a name with capitals is never found.
std::string WireReply::header(const std::string& lowerName) const {
  auto it = headers.find(lowerName);
  return it == headers.end() ? std::string() : it->second;
}

WireReply parseWireReply(std::string_view bytes) {
  WireReply reply;
  const std::size_t end = bytes.find("\r\n\r\n");
  if (bytes.substr(0, 9).find("HTTP/1.") != 0 || end == std::string_view::npos) return reply;
  std::istringstream head(std::string(bytes.substr(0, end)));
  std::string line;
  std::getline(head, line);
  reply.status = std::atoi(line.substr(9, 3).c_str());
  while (std::getline(head, line)) {
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    // getline() leaves the carriage return at the end, which trimmed() removes. A repeated header
    // overwrites the earlier one, so only its last value survives.
    reply.headers[lower(line.substr(0, colon))] = trimmed(std::string_view(line).substr(colon + 1));
  }
  const std::string_view body = bytes.substr(end + 4);
  reply.body = lower(reply.header("transfer-encoding")) == "chunked" ? dechunk(body) : std::string(body);
  return reply;
}

// Leaves either a connected socket and an empty error_, or a reason in error_ and no socket.
LanConnection::LanConnection(const std::string& ns, const std::string& sourceIP, int port, int receiveBuffer) {
  EnterNetns inside(ns);
  if (!inside.ok()) {
    error_ = inside.error();
    return;
  }
  fd_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd_.valid()) {
    error_ = std::string("socket: ") + std::strerror(errno);
    return;
  }
  // Set before connect(), because TCP settles its window scaling during the handshake.
  if (receiveBuffer > 0) ::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  ::inet_pton(AF_INET, sourceIP.c_str(), &local.sin_addr);
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_port = htons(static_cast<std::uint16_t>(port));
  ::inet_pton(AF_INET, NetnsPair::kServerIP, &server.sin_addr);
  if (::bind(fd_.get(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    error_ = "bind " + sourceIP + ": " + std::strerror(errno);
  } else if (::connect(fd_.get(), reinterpret_cast<sockaddr*>(&server), sizeof server) != 0) {
    error_ = "connect from " + sourceIP + ": " + std::strerror(errno);
  }
  if (!error_.empty()) fd_.reset();
}

bool LanConnection::send(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Returns whatever has arrived when the server closes or time runs out, so the caller cannot tell
// the two apart from the result. The deadline is shared by all reads rather than restarted for
// each.
std::string LanConnection::readAll(std::chrono::milliseconds timeout) {
  std::string out;
  const Clock::time_point deadline = Clock::now() + timeout;
  char buffer[16384];
  while (fd_.valid()) {
    pollfd p{fd_.get(), POLLIN, 0};
    const int ready = ::poll(&p, 1, remainingMs(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    const ssize_t n = ::recv(fd_.get(), buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

// Discards incoming bytes while it waits, so a reply that matters has to be read first. A reset
// counts as closed, and so does a connection that was never made.
bool LanConnection::closedByServer(std::chrono::milliseconds timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  char buffer[16384];
  while (fd_.valid()) {
    pollfd p{fd_.get(), POLLIN, 0};
    const int ready = ::poll(&p, 1, remainingMs(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    const ssize_t n = ::recv(fd_.get(), buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return true;
  }
  return true;
}

// Leaves the bytes in the socket for a later readAll(). A close by the server also makes poll()
// return, so true can mean end of stream.
bool LanConnection::hasData(std::chrono::milliseconds timeout) {
  pollfd p{fd_.get(), POLLIN, 0};
  return ::poll(&p, 1, static_cast<int>(timeout.count())) > 0;
}

// Extra headers are given without line breaks. Asking the server to close the connection is what
// lets readAll() finish before its time-out.
std::string getRequest(const std::string& target, int port, const std::vector<std::string>& headers) {
  std::string text =
      "GET " + target + " HTTP/1.1\r\nHost: " + std::string(NetnsPair::kServerIP) + ":" + std::to_string(port) + "\r\n";
  for (const std::string& header : headers) text += header + "\r\n";
  return text + "Connection: close\r\n\r\n";
}

// Adds a further device address on the LAN side; LanConnection needs it there before it can bind
// to it. An address that is already present gives false.
bool addLanAddress(const NetnsPair& lan, const std::string& ip) {
  return runCommand({"ip", "-n", lan.lan(), "addr", "add", ip + "/24", "dev", "veth0"}).status == 0;
}

LanServer::LanServer(const NetnsPair& lan, const TempDir& work, const std::vector<std::string>& folders,
                     const std::string& pathPrefix)
    : lan_(lan) {
  port_ = freePort();
  writeConfig(work.path(), port_, folders);
  if (!fileExists(work.file("web/index.html"))) work.write("web/index.html", "<!doctype html><title>Tovira</title>");
  // Opening the dashboard at start-up must not open anything here.
  work.write("bin/xdg-open", "#!/bin/sh\nexit 0\n");
  ::chmod(work.file("bin/xdg-open").c_str(), 0755);
  const char* path = std::getenv("PATH");
  std::string searchPath = work.file("bin") + ":" + (path != nullptr ? path : "/usr/bin:/bin");
  // The first match on the path wins: pathPrefix, then the work directory's bin, then the
  // inherited path. With the prefix "/t", a work directory "/w" and PATH unset, the result is
  // "/t:/w/bin:/usr/bin:/bin".
  if (!pathPrefix.empty()) searchPath = pathPrefix + ":" + searchPath;
  {
    // The server, and everything it starts, lives in the server namespace.
    EnterNetns inside(lan.server());
    if (!inside.ok()) {
      error_ = inside.error();
      return;
    }
    process_ = std::make_unique<ServerProcess>(work.path(), std::vector<std::string>{"PATH=" + searchPath});
  }
  // process_ stays set after a failed start, so the destructor still cleans up what was launched.
  if (!process_->waitReady(std::chrono::seconds(60))) error_ = "the server did not start: " + process_->stderrText();
}

// The empty marker matches every command line, so no live child is passed over, and the negative
// pid addresses the process group which that child leads. This has to precede the reset: children
// are found by their parent's pid and would be reparented once the server is gone.
LanServer::~LanServer() {
  if (!process_) return;
  // Children first (held tools, their process groups), then the server.
  for (pid_t child : childrenWith(process_->pid(), "")) ::kill(-child, SIGKILL);
  process_.reset();
}

// Opens a new connection per call and sends no cookie. A failure to connect or send gives a
// default reply.
WireReply LanServer::get(const std::string& sourceIP, const std::string& target,
                         std::chrono::milliseconds timeout) const {
  LanConnection c(lan_.lan(), sourceIP, port_);
  if (!c.error().empty() || !c.send(getRequest(target, port_))) return {};
  return parseWireReply(c.readAll(timeout));
}

// Pairs a device in two requests: the server's own address obtains a code, then sourceIP redeems
// it for a cookie. The result is a complete header line that fits getRequest()'s headers; "" means
// that one of the steps failed.
std::string LanServer::pairDevice(const std::string& sourceIP) const {
  const std::string host = std::string(NetnsPair::kServerIP) + ":" + std::to_string(port_);
  auto post = [&](const std::string& target, const std::string& body) {
    return "POST " + target + " HTTP/1.1\r\nHost: " + host +
           "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
  };
  // The code is made on the PC itself: from the server's own address.
  const RawReply offer =
      exchangeFrom(lan_.server(), NetnsPair::kServerIP, NetnsPair::kServerIP, port_, post("/api/pairing", ""));
  auto document = json::parseWhole(offer.body);
  if (offer.status != 200 || !document.ok() || !document->is_object()) return "";
  const boost::json::value* code = document->as_object().if_contains("code");
  if (code == nullptr || !code->is_string()) return "";
  const RawReply paired = exchangeFrom(lan_.lan(), sourceIP, NetnsPair::kServerIP, port_,
                                       post("/api/pair", "{\"code\":\"" + std::string(code->as_string()) + "\"}"));
  const std::string device = cookieValue(paired, "tovira_device");
  return device.empty() ? "" : "Cookie: tovira_device=" + device;
}

// Maps file names to ids; items sharing a name leave only the last id. A reply without a "media"
// array gives an empty map.
std::map<std::string, std::string> LanServer::itemIDs(const std::string& sourceIP) const {
  std::map<std::string, std::string> ids;
  const WireReply list = get(sourceIP, "/api/media");
  auto document = json::parseWhole(list.body);
  if (!document.ok() || !document->is_object()) return ids;
  const boost::json::value* media = document->as_object().if_contains("media");
  if (media == nullptr || !media->is_array()) return ids;
  for (const boost::json::value& item : media->as_array()) {
    ids[std::string(item.at("filename").as_string())] = std::string(item.at("id").as_string());
  }
  return ids;
}

// An MP4 file opens with a 4-byte box size followed by the type "ftyp". The length test comes
// first because substr(4) throws on fewer than 4 bytes.
bool isMp4(std::string_view bytes) { return bytes.size() >= 8 && bytes.substr(4, 4) == "ftyp"; }

std::vector<pid_t> childrenWith(pid_t parent, std::string_view marker) {
  std::vector<pid_t> found;
  for (const ChildProcess& child : childProcesses(parent)) {
    // Zombies have exited and only wait to be reaped, so they do not count as running.
    if (child.state != 'Z' && child.commandLine.find(marker) != std::string::npos) found.push_back(child.pid);
  }
  return found;
}

// Returns "" on success, otherwise a message. The options land between the common flags and the
// output path, so they name the inputs and the encoding.
std::string makeMedia(const std::string& path, std::vector<std::string> options) {
  const std::string ffmpeg = platform::findOnPath("ffmpeg");
  if (ffmpeg.empty()) return "ffmpeg not found";
  std::error_code ignored;
  // An error here is not reported by itself; ffmpeg then fails to write the file, and its message
  // is returned.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
  std::vector<std::string> argv = {ffmpeg, "-hide_banner", "-loglevel", "error", "-nostdin", "-y"};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.push_back(path);
  auto run = platform::runProcess({argv, platform::Output::kDiscard, platform::Output::kCapture},
                                  std::chrono::steady_clock::now() + std::chrono::seconds(60));
  if (!run.ok()) return run.error().message;
  if (run->exitCode != 0) return "ffmpeg failed making " + path + ": " + run->err;
  return "";
}

}  // namespace tovira::testing
