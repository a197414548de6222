/*
 * Checks the wording of errno values in both letter cases; the expected strings are those of
 * glibc.
 */
#include "platform/error_text.h"

#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tovira::platform {
namespace {

TEST(ErrorText, InSentenceLowersTheFirstLetterOfAWordOnly) {
  struct Case {
    int err;
    std::string inSentence;
    std::string asWritten;
  };
  // The number 99999 matches no errno, so it covers the fallback text that carries the number
  // itself.
  const std::vector<Case> cases = {
      {ENOENT, "no such file or directory", "No such file or directory"},
      {EADDRINUSE, "address already in use", "Address already in use"},
      {ECONNREFUSED, "connection refused", "Connection refused"},
      // A leading word in capitals is a name and keeps its letters.
      {EDOTDOT, "RFS specific error", "RFS specific error"},
      {EIO, "input/output error", "Input/output error"},
      {99999, "unknown error 99999", "Unknown error 99999"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("errno " + std::to_string(c.err));
    // The call without a case must agree with kInSentence, which fixes that as the default.
    EXPECT_EQ(errorText(c.err), c.inSentence);
    EXPECT_EQ(errorText(c.err, ErrorCase::kInSentence), c.inSentence);
    EXPECT_EQ(errorText(c.err, ErrorCase::kAsWritten), c.asWritten);
  }
}

}  // namespace
}  // namespace tovira::platform
