/*
 * Turns errno values into text worded as on Linux. errorText asks knownText first, falls back to
 * the C runtime for numbers not listed there, and then lowers the first letter when the text is to
 * stand inside a sentence. Nothing is shared between calls: the runtime writes into a local
 * buffer.
 */
#include "platform/error_text.h"

#include <cerrno>
#include <cstring>

namespace tovira::platform {
namespace {

// Compares ASCII codes, so the locale has no influence and bytes above 127 in a runtime text never
// count as capitals.
bool isUpper(char c) { return c >= 'A' && c <= 'Z'; }

// The texts the server shows on every platform (replies and console lines
// quote them), as the GNU C library writes them.
const char* knownText(int err) {
  // The returned literals have static storage, so the pointer stays valid after the call.
  switch (err) {
    case EPERM:
      return "Operation not permitted";
    case ENOENT:
      return "No such file or directory";
    case EIO:
      return "Input/output error";
    case EBADF:
      return "Bad file descriptor";
    case EAGAIN:
      return "Resource temporarily unavailable";
    case ENOMEM:
      return "Cannot allocate memory";
    case EACCES:
      return "Permission denied";
    case EEXIST:
      return "File exists";
    case EXDEV:
      return "Invalid cross-device link";
    case ENOTDIR:
      return "Not a directory";
    case EISDIR:
      return "Is a directory";
    case EINVAL:
      return "Invalid argument";
    case EMFILE:
      return "Too many open files";
    case ENOSPC:
      return "No space left on device";
    case ESPIPE:
      return "Illegal seek";
    case EPIPE:
      return "Broken pipe";
    case ENAMETOOLONG:
      return "File name too long";
    case ENOTEMPTY:
      return "Directory not empty";
    case ELOOP:
      return "Too many levels of symbolic links";
    case EADDRINUSE:
      return "Address already in use";
    case EADDRNOTAVAIL:
      return "Cannot assign requested address";
    case ECONNRESET:
      return "Connection reset by peer";
    case ECONNREFUSED:
      return "Connection refused";
    case ECONNABORTED:
      return "Software caused connection abort";
    case ETIMEDOUT:
      return "Connection timed out";
    case ENOTCONN:
      return "Transport endpoint is not connected";
    case ENOTSOCK:
      return "Socket operation on non-socket";
    case ENETUNREACH:
      return "Network is unreachable";
    case EHOSTUNREACH:
      return "No route to host";
    case EINTR:
      return "Interrupted system call";
    default:
      // Null, not an empty text, tells errorText to ask the runtime.
      return nullptr;
  }
}

}  // namespace

std::string errorText(int err, ErrorCase form) {
  std::string text;
  if (const char* known = knownText(err); known != nullptr) {
    text = known;
  } else {
    char buffer[256];
    // The text is copied into the string before the buffer goes out of scope; a nonzero result
    // gives the fixed words instead.
    text = ::strerror_s(buffer, sizeof buffer, err) == 0 ? buffer : "Unknown error";
  }
  // The second letter decides: "Input/output error" becomes "input/output error", while a word
  // starting with two capitals stays as it is. The size test comes first so that text[1] is not
  // read from a one-letter text.
  if (form == ErrorCase::kInSentence && !text.empty() && isUpper(text[0]) && (text.size() < 2 || !isUpper(text[1]))) {
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  return text;
}

}  // namespace tovira::platform
