/*
 * Performs one HTTP exchange over a new TCP connection from a chosen address and network
 * namespace, and splits the raw reply into its parts. exchangeFrom() connects, sends the request,
 * gathers bytes until the server closes or time runs out, and hands them to parseRawReply(). A
 * failure before any bytes arrive shows up as status 0 rather than as an error. A server that
 * keeps the connection open makes the call last the full time-out.
 */
#include "support/lan_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "support/netns.h"

namespace tovira::testing {
namespace {

std::string dechunk(std::string_view body) {
  std::string out;
  while (!body.empty()) {
    const std::size_t lineEnd = body.find("\r\n");
    if (lineEnd == std::string_view::npos) break;
    const std::size_t size = std::strtoul(std::string(body.substr(0, lineEnd)).c_str(), nullptr, 16);
    body.remove_prefix(lineEnd + 2);
    // A chunk that was cut short is left out entirely, while the complete chunks before it are
    // kept.
    if (size == 0 || body.size() < size) break;
    out.append(body.substr(0, size));
    // Skips the data and its line break, 7 bytes for a chunk of 5; min() covers a body that ends
    // before the line break.
    body.remove_prefix(std::min(body.size(), size + 2));
  }
  return out;
}

bool sendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// A socket of the calling thread's namespace, bound and connected.
int connectFrom(const std::string& sourceIP, const std::string& serverIP, int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  if (!sourceIP.empty()) {
    ::inet_pton(AF_INET, sourceIP.c_str(), &addr.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd);
      return -1;
    }
  }
  // The bind above used port 0, which left the source port to the kernel; the same structure now
  // describes the server.
  addr.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, serverIP.c_str(), &addr.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

RawReply parseRawReply(std::string_view text) {
  RawReply reply;
  const std::size_t headEnd = text.find("\r\n\r\n");
  if (headEnd == std::string_view::npos || text.substr(0, 5) != "HTTP/") return reply;
  std::string_view head = text.substr(0, headEnd);
  std::size_t lineEnd = head.find("\r\n");
  std::string_view statusLine = head.substr(0, lineEnd);
  // In "HTTP/1.1 200 OK" the code is the 3 characters from offset 9; a shorter line leaves status
  // at 0.
  if (statusLine.size() >= 12) reply.status = std::atoi(std::string(statusLine.substr(9, 3)).c_str());
  // The last header has no line break left in head, so lineEnd becomes npos while that line is
  // still handled, and the loop ends after it.
  while (lineEnd != std::string_view::npos) {
    head.remove_prefix(lineEnd + 2);
    lineEnd = head.find("\r\n");
    std::string_view line = head.substr(0, lineEnd);
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    reply.headers.add(line.substr(0, colon), value);
  }
  std::string_view body = text.substr(headEnd + 4);
  reply.body = reply.headers.get("Transfer-Encoding") == "chunked" ? dechunk(body) : std::string(body);
  return reply;
}

RawReply exchangeFrom(const std::string& netns, const std::string& sourceIP, const std::string& serverIP, int port,
                      std::string_view request, std::chrono::milliseconds timeout) {
  int fd = -1;
  if (netns.empty()) {
    fd = connectFrom(sourceIP, serverIP, port);
  } else {
    // The socket belongs to the namespace it was made in, whatever thread
    // uses it afterwards.
    EnterNetns inside(netns);
    if (!inside.ok()) return {};
    fd = connectFrom(sourceIP, serverIP, port);
  }
  if (fd < 0) return {};
  std::string received;
  if (sendAll(fd, request)) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    char buffer[65536];
    while (true) {
      // Recomputed each round so that the time-out covers the whole reply: with 15 seconds
      // allowed, data arriving after 4 leaves 11 for the rest.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      received.append(buffer, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  return parseRawReply(received);
}

std::string cookieValue(const RawReply& reply, std::string_view name) {
  for (const std::string& cookie : reply.headers.values("Set-Cookie")) {
    // For "a=b=c; Path=/" the pair is "a=b=c"; splitting at the first equals sign gives the name
    // "a" and the value "b=c".
    std::string_view pair = std::string_view(cookie).substr(0, cookie.find(';'));
    const std::size_t equals = pair.find('=');
    if (equals != std::string_view::npos && pair.substr(0, equals) == name) return std::string(pair.substr(equals + 1));
  }
  return "";
}

}  // namespace tovira::testing
