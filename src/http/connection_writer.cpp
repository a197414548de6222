/*
 * Turns one handler's status, headers and body into bytes on the socket. writeHeader freezes the
 * status and a copy of the headers, write gathers the body in buffer_, and commit sends the head
 * when the buffer fills, on a flush, before a file or at finish. That moment decides the framing:
 * a reply still held whole at finish gets an exact length, an earlier one is chunked or ends with
 * the connection unless the handler announced a length. Once failed_ is set, later writes return
 * false at once. finish comes last and tells whether the socket can be used again.
 */
#include "http/connection_writer.h"

#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>

#include <fmt/core.h>

#include "core/time_format.h"
#include "http/content.h"
#include "http/socket_platform.h"
#include "http/status_text.h"

namespace tovira::http {
namespace {

// Replies that stay below this size are held until finish(), which can then give their exact
// Content-Length.
constexpr std::size_t kBufferLimit = std::size_t{64} * 1024;

// commit() leaves out a header whose name fails this test and still sends the rest of the reply.
bool validFieldName(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    if (c <= ' ' || c >= 0x7f || c == ':' || c == '(' || c == ')' || c == ',' || c == '/' || c == ';' || c == '<' ||
        c == '=' || c == '>' || c == '?' || c == '@' || c == '[' || c == '\\' || c == ']' || c == '{' || c == '}' ||
        c == '"')
      return false;
  }
  return true;
}

// A line break inside a value would start a new header (response splitting).
std::string fieldValue(std::string_view value) {
  std::string out(value);
  std::replace_if(
      out.begin(), out.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
  return out;
}

// Looks for one item of a comma-separated header value, ignoring ASCII case and blanks:
// "keep-alive, Close" contains "close", while "closed" does not match because the sizes differ.
bool hasToken(std::string_view list, std::string_view token) {
  while (!list.empty()) {
    std::size_t comma = list.find(',');
    std::string_view item = list.substr(0, comma);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    if (item.size() == token.size() &&
        std::equal(item.begin(), item.end(), token.begin(), [](char a, char b) { return (a | 0x20) == (b | 0x20); }))
      return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

// Waits without a time limit. False means an error or a hang-up, on which the callers give up
// instead of trying again.
bool waitWritable(int fd) {
  pollfd p{fd, POLLOUT, 0};
  while (true) {
    int n = ::poll(&p, 1, -1);
    if (n < 0 && errno == EINTR) continue;
    return n > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL)) == 0;
  }
}

}  // namespace

ConnectionWriter::ConnectionWriter(int socketFd, const Request& request, bool keepAlive,
                                   const std::atomic<bool>& shuttingDown)
    : fd_(socketFd),
      isHead_(request.method == "HEAD"),
      versionMinor_(request.versionMinor),
      keepAlive_(keepAlive),
      shuttingDown_(shuttingDown) {}

// The first call wins, so write, flush and finish can all call it with 200 as a default. Headers
// set through header() after this point change live_ but not the copy that is sent.
void ConnectionWriter::writeHeader(int status) {
  if (wroteHeader_) return;
  wroteHeader_ = true;
  status_ = (status < 100 || status > 999) ? 500 : status;
  sent_ = live_;
}

bool ConnectionWriter::bodyAllowed() const { return !(status_ < 200 || status_ == 204 || status_ == 304); }

bool ConnectionWriter::write(std::string_view bytes) {
  writeHeader(200);
  if (failed_) return false;
  // The bytes are counted though not sent, so that a HEAD reply can announce the length the same
  // handler would have produced for GET.
  if (isHead_ || !bodyAllowed()) {
    discarded_ += static_cast<std::int64_t>(bytes.size());
    return true;
  }
  buffer_.append(bytes);
  if (buffer_.size() < kBufferLimit) return true;
  return committed_ ? sendBuffered(false) : commit(false);
}

bool ConnectionWriter::flush() {
  writeHeader(200);
  if (failed_) return false;
  return committed_ ? sendBuffered(false) : commit(false);
}

bool ConnectionWriter::sendFile(int fd, std::int64_t offset, std::int64_t length) {
  writeHeader(200);
  if (failed_) return false;
  if (isHead_ || !bodyAllowed()) return true;
  // The head and any buffered bytes must leave before the file, or the body would arrive out of
  // order. This also settles chunked_ and declaredLength_, which the lines below read.
  if (!(committed_ ? sendBuffered(false) : commit(false))) return false;
  if (length <= 0) return true;
  if (declaredLength_ >= 0 && bodySent_ + length > declaredLength_) {
    // More than the announced length would corrupt the connection.
    closeAfter_ = true;
    return false;
  }
  // The whole file part travels as one chunk: a length of 1000 gives the size line "3e8". Once
  // that line is out, exactly that many bytes must follow.
  if (chunked_ && !sendRaw(fmt::format("{:x}\r\n", length))) return false;

  // sendfile has no counterpart to MSG_NOSIGNAL, so a peer that has closed could otherwise raise
  // SIGPIPE.
  SigpipeGuard guard;
  off_t position = static_cast<off_t>(offset);
  std::int64_t left = length;
  while (left > 0) {
    std::size_t chunk = static_cast<std::size_t>(std::min<std::int64_t>(left, std::int64_t{1} << 30));
    // sendfile moves position forward by what it sent, so a retry or a short send continues at the
    // right byte.
    ssize_t n = ::sendfile(fd_, fd, &position, chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      if ((errno == EAGAIN || errno == EWOULDBLOCK) && waitWritable(fd_)) continue;
      failed_ = true;
      return false;
    }
    if (n == 0) {
      // The file is shorter than promised: the framing cannot be completed.
      failed_ = true;
      return false;
    }
    left -= n;
    bodySent_ += n;
  }
  if (chunked_ && !sendRaw("\r\n")) return false;
  return true;
}

bool ConnectionWriter::commit(bool final) {
  writeHeader(200);
  committed_ = true;
  Headers h = sent_;
  // The framing is chosen below, so a value set by the handler must not contradict it.
  h.remove("Transfer-Encoding");
  const bool allowed = bodyAllowed();

  declaredLength_ = -1;
  if (h.has("Content-Length")) {
    std::string text = h.get("Content-Length");
    std::int64_t value = -1;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text has to be a number: "12a" stops before the end and the header is dropped. A
    // 304 may keep its length although no body follows.
    if (ec == std::errc() && ptr == text.data() + text.size() && value >= 0 && (allowed || status_ == 304)) {
      declaredLength_ = value;
    } else {
      h.remove("Content-Length");
    }
  }
  if (allowed && declaredLength_ < 0) {
    if (final) {
      std::int64_t length = isHead_ ? discarded_ : static_cast<std::int64_t>(buffer_.size());
      // A HEAD handler that wrote nothing leaves the length unknown, so no Content-Length: 0 is
      // claimed for it.
      if (!isHead_ || length > 0) {
        declaredLength_ = length;
        h.set("Content-Length", std::to_string(length));
      }
    } else if (!isHead_) {
      if (versionMinor_ >= 1) {
        chunked_ = true;
        h.set("Transfer-Encoding", "chunked");
      } else {
        closeAfter_ = true;  // an HTTP/1.0 body of unknown length ends with the connection
      }
    }
  }
  if (allowed && !h.has("Content-Type") && !buffer_.empty()) h.set("Content-Type", sniffContentType(buffer_));
  if (!h.has("Date")) h.set("Date", timefmt::httpDate(std::chrono::system_clock::now()));

  // The shutdown flag is read here, as the head is built, so a shutdown that begins while the
  // handler is running still reaches the client.
  if (!keepAlive_ || shuttingDown_.load() || hasToken(h.get("Connection"), "close")) closeAfter_ = true;
  if (closeAfter_) {
    h.set("Connection", "close");
  } else if (versionMinor_ == 0) {
    h.set("Connection", "keep-alive");
  }

  std::string head = fmt::format("HTTP/1.1 {} {}\r\n", status_, statusText(status_));
  for (const auto& [name, value] : h.fields()) {
    if (!validFieldName(name)) continue;
    head += canonicalHeaderName(name);
    head += ": ";
    head += fieldValue(value);
    head += "\r\n";
  }
  head += "\r\n";

  if (!allowed || isHead_) {
    buffer_.clear();
    return sendRaw(head);
  }
  if (buffer_.empty()) return sendRaw(head);
  std::string body = std::move(buffer_);
  buffer_.clear();
  // With 10 bytes announced and 15 buffered, 10 are sent and the connection closes afterwards.
  if (declaredLength_ >= 0 && bodySent_ + static_cast<std::int64_t>(body.size()) > declaredLength_) {
    body.resize(static_cast<std::size_t>(std::max<std::int64_t>(0, declaredLength_ - bodySent_)));
    closeAfter_ = true;
  }
  bodySent_ += static_cast<std::int64_t>(body.size());
  if (chunked_) return sendRaw(head, fmt::format("{:x}\r\n", body.size()), body + "\r\n");
  return sendRaw(head, body);
}

bool ConnectionWriter::sendBuffered(bool last) {
  std::string body = std::move(buffer_);
  buffer_.clear();
  if (declaredLength_ >= 0 && bodySent_ + static_cast<std::int64_t>(body.size()) > declaredLength_) {
    // The handler wrote more than the Content-Length it announced.
    body.resize(static_cast<std::size_t>(std::max<std::int64_t>(0, declaredLength_ - bodySent_)));
    bodySent_ += static_cast<std::int64_t>(body.size());
    if (!body.empty() && !sendRaw(body)) return false;
    closeAfter_ = true;
    return false;
  }
  bodySent_ += static_cast<std::int64_t>(body.size());
  if (chunked_) {
    std::string_view end = last ? "0\r\n\r\n" : "";
    // An empty flush must send nothing, because a chunk of size zero would end the body. On the
    // last call that terminator is exactly what is sent.
    if (body.empty()) return end.empty() || sendRaw(end);
    return sendRaw(fmt::format("{:x}\r\n", body.size()), body + "\r\n", end);
  }
  return body.empty() || sendRaw(body);
}

bool ConnectionWriter::finish() {
  writeHeader(200);
  if (failed_) return false;
  if (!committed_) {
    // Nothing has been sent yet, so the whole body is in buffer_ and commit can announce its size.
    // Otherwise sendBuffered(true) sends what is left and, when chunked, the end mark.
    if (!commit(true)) return false;
  } else if (!isHead_ && bodyAllowed() && !sendBuffered(true)) {
    return false;
  }
  // A body shorter than its Content-Length leaves the client waiting for the rest.
  if (!isHead_ && bodyAllowed() && declaredLength_ >= 0 && bodySent_ < declaredLength_) closeAfter_ = true;
  return !closeAfter_ && !failed_;
}

// Sends up to three pieces in order with one gathering call, repeated until all are out. Empty
// pieces are skipped.
bool ConnectionWriter::sendRaw(std::string_view a, std::string_view b, std::string_view c) {
  if (failed_) return false;
  iovec parts[3] = {{const_cast<char*>(a.data()), a.size()},
                    {const_cast<char*>(b.data()), b.size()},
                    {const_cast<char*>(c.data()), c.size()}};
  int index = 0;
  while (index < 3) {
    if (parts[index].iov_len == 0) {
      ++index;
      continue;
    }
    msghdr msg{};
    msg.msg_iov = parts + index;
    msg.msg_iovlen = static_cast<std::size_t>(3 - index);
    ssize_t n = ::sendmsg(fd_, &msg, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      if ((errno == EAGAIN || errno == EWOULDBLOCK) && waitWritable(fd_)) continue;
      failed_ = true;
      return false;
    }
    std::size_t sent = static_cast<std::size_t>(n);
    // A short send can end inside any piece. With sizes 20, 5 and 100 and 22 bytes sent, the first
    // is done and the second resumes at its byte 2 with 3 left.
    while (index < 3 && sent >= parts[index].iov_len) {
      sent -= parts[index].iov_len;
      parts[index].iov_len = 0;
      ++index;
    }
    if (index < 3) {
      parts[index].iov_base = static_cast<char*>(parts[index].iov_base) + sent;
      parts[index].iov_len -= sent;
    }
  }
  return true;
}

}  // namespace tovira::http
