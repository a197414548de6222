#pragma once

#include <string_view>
#include <utility>

#include <fmt/core.h>

namespace tovira::log {

// The process-wide debug logger. Every entry starts with the local date and
// time ("2006/01/02 15:04:05 ") and ends with exactly one line break. It
// writes to standard error until `setOutputFd` points it elsewhere.
void setOutputFd(int fd);
void write(std::string_view message);

template <class... Args>
void line(fmt::format_string<Args...> format, Args&&... args) {
  write(fmt::format(format, std::forward<Args>(args)...));
}

// Console lines: plain text on standard output, no prefix, written whole
// (concurrent lines never interleave) and flushed at once.
void consoleWrite(std::string_view text);

template <class... Args>
void console(fmt::format_string<Args...> format, Args&&... args) {
  consoleWrite(fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace tovira::log
