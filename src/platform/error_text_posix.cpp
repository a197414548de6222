#include "platform/error_text.h"

#include <cstring>

namespace tovira::platform {

namespace {

bool isUpper(char c) { return c >= 'A' && c <= 'Z'; }

}  // namespace

std::string errorText(int err, ErrorCase form) {
  char buffer[256];
  // The GNU strerror_r: returns the text, in `buffer` or in static storage.
  std::string text = ::strerror_r(err, buffer, sizeof buffer);
  if (form == ErrorCase::kInSentence && !text.empty() && isUpper(text[0]) && (text.size() < 2 || !isUpper(text[1]))) {
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  return text;
}

}  // namespace tovira::platform
