#pragma once

#include <string>

namespace tovira::platform {

// How the text of an error number begins.
enum class ErrorCase {
  // Inside a sentence: "open x: no such file or directory". A leading word
  // in capitals keeps them ("RFS specific error").
  kInSentence,
  // As the system writes it: "No such file or directory". Where a reply or
  // console line has always shown it so, or a peer's text is matched.
  kAsWritten,
};

// The system's text for an error number (errno). Safe from any thread.
std::string errorText(int err, ErrorCase form = ErrorCase::kInSentence);

}  // namespace tovira::platform
