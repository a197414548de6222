#include "core/log.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <string>

#include "core/time_format.h"

namespace tovira::log {

namespace {

std::mutex logMu;
int logFd = STDERR_FILENO;  // guarded by logMu

std::mutex consoleMu;

// Writes all of `data`, going on after short writes and interrupted calls.
// A failing channel drops the rest: logging never stops the server.
void writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

void setOutputFd(int fd) {
  std::lock_guard lock(logMu);
  logFd = fd;
}

void write(std::string_view message) {
  // The stamp is taken under the lock so entries appear in time order.
  std::lock_guard lock(logMu);
  std::string entry = timefmt::logStamp(std::chrono::system_clock::now());
  entry += ' ';
  entry += message;
  if (message.empty() || message.back() != '\n') entry += '\n';
  writeAll(logFd, entry);
}

void consoleWrite(std::string_view text) {
  std::lock_guard lock(consoleMu);
  writeAll(STDOUT_FILENO, text);
}

}  // namespace tovira::log
