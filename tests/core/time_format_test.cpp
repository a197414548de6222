/*
 * Formats fixed instants as RFC 3339 text, log stamps, local dates and HTTP dates, and parses HTTP
 * dates back. The local forms depend on the process-wide TZ variable, so those tests go through a
 * fixture that sets it with zone() and puts it back in TearDown. The parsing tests need no zone,
 * as HTTP dates are in GMT.
 */
#include "core/time_format.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace tovira::timefmt {
namespace {

using std::chrono::nanoseconds;
using std::chrono::seconds;

// Sets TZ for one test and restores the previous value afterwards.
class ZoneTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // Empty means TZ was not set before the first zone() call, so the variable is removed rather
    // than set to an empty text.
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  void zone(const char* tz) {
    // Only the first call in a test saves the old value. A second one, as when a test goes from
    // UTC to Asia/Kolkata, would otherwise save the test's own zone.
    if (!captured_) {
      const char* old = std::getenv("TZ");
      // Copied into a string because the setenv below may invalidate the pointer from getenv.
      if (old != nullptr) saved_ = old;
      captured_ = true;
    }
    setenv("TZ", tz, 1);
    tzset();
  }

 private:
  bool captured_ = false;
  std::optional<std::string> saved_;
};

// 2024-03-15T23:41:07Z
constexpr std::int64_t kMarch15 = 1710546067;

TimePoint at(std::int64_t secs, std::int64_t nanos = 0) {
  return TimePoint(std::chrono::duration_cast<TimePoint::duration>(seconds(secs) + nanoseconds(nanos)));
}

TEST_F(ZoneTest, Rfc3339LocalWritesOffsetAndTrimmedFraction) {
  zone("America/Sao_Paulo");
  // The nine digits 551385200 lose their trailing zeros and become .5513852. Leading zeros stay,
  // as the case of one nanosecond shows.
  EXPECT_EQ(rfc3339Local(at(kMarch15, 551385200)), "2024-03-15T20:41:07.5513852-03:00");
  EXPECT_EQ(rfc3339Local(at(kMarch15)), "2024-03-15T20:41:07-03:00");
  EXPECT_EQ(rfc3339Local(at(kMarch15, 1)), "2024-03-15T20:41:07.000000001-03:00");
  EXPECT_EQ(rfc3339Local(at(kMarch15, 500000000)), "2024-03-15T20:41:07.5-03:00");
}

TEST_F(ZoneTest, Rfc3339LocalUsesZForUtcAndSignsOffsets) {
  zone("UTC");
  EXPECT_EQ(rfc3339Local(at(kMarch15, 120000000)), "2024-03-15T23:41:07.12Z");
  zone("Asia/Kolkata");
  // 23:41:07 plus 5:30 passes midnight, so the date moves to the 16th.
  EXPECT_EQ(rfc3339Local(at(kMarch15)), "2024-03-16T05:11:07+05:30");
  zone("UTC");
  // This instant is 0.75 s before the epoch. The seconds must round down to -1 with .25 left over;
  // rounding towards zero would give a wrong second and a negative fraction.
  EXPECT_EQ(rfc3339Local(at(-1, 250000000)), "1969-12-31T23:59:59.25Z");
}

TEST_F(ZoneTest, LocalStampsUseTheLocalDate) {
  zone("America/Sao_Paulo");
  EXPECT_EQ(logStamp(at(kMarch15)), "2024/03/15 20:41:07");
  EXPECT_EQ(dayMonthYearLocal(at(kMarch15)), "15/03/2024");
  zone("Asia/Tokyo");
  EXPECT_EQ(logStamp(at(kMarch15)), "2024/03/16 08:41:07");
  EXPECT_EQ(dayMonthYearLocal(at(kMarch15)), "16/03/2024");
}

TEST_F(ZoneTest, HttpDateIsGmtWhateverTheZone) {
  zone("America/Sao_Paulo");
  EXPECT_EQ(httpDate(at(784111777)), "Sun, 06 Nov 1994 08:49:37 GMT");
  // The fraction is cut off, not rounded up to :38.
  EXPECT_EQ(httpDate(at(784111777, 999999999)), "Sun, 06 Nov 1994 08:49:37 GMT");
}

TEST(HttpDate, ParsesTheThreeForms) {
  const char* forms[] = {
      "Sun, 06 Nov 1994 08:49:37 GMT",
      "Sunday, 06-Nov-94 08:49:37 GMT",
      "Sun Nov  6 08:49:37 1994",
  };
  for (const char* text : forms) {
    TimePoint t;
    ASSERT_TRUE(parseHttpDate(text, t)) << text;
    EXPECT_EQ(t, at(784111777)) << text;
  }
  TimePoint t;
  ASSERT_TRUE(parseHttpDate("Thu Feb 29 00:00:00 2024", t));
  EXPECT_EQ(httpDate(t), "Thu, 29 Feb 2024 00:00:00 GMT");
  // The two-digit year 24 is read as 2024, while 94 above is 1994.
  ASSERT_TRUE(parseHttpDate("Monday, 01-Jan-24 00:00:00 GMT", t));
  EXPECT_EQ(httpDate(t), "Mon, 01 Jan 2024 00:00:00 GMT");
}

TEST(HttpDate, RoundTripsThroughFormat) {
  TimePoint t;
  // The 123 nanoseconds have no place in the text, so the parsed time is the whole second.
  ASSERT_TRUE(parseHttpDate(httpDate(at(kMarch15, 123)), t));
  EXPECT_EQ(t, at(kMarch15));
}

TEST(HttpDate, RejectsMalformedDates) {
  const char* bad[] = {
      "",
      "Sun, 06 Nov 1994 08:49:37",
      "Sun, 06 Nov 1994 08:49:37 GMT ",
      "Sun, 6 Nov 1994 08:49:37 GMT",
      "Sun, 06 Foo 1994 08:49:37 GMT",
      "Sun, 31 Nov 1994 08:49:37 GMT",
      "Sun, 29 Feb 2023 08:49:37 GMT",
      "Sun, 06 Nov 1994 24:00:00 GMT",
      "Sun, 06 Nov 1994 08:60:00 GMT",
      "Xyz, 06 Nov 1994 08:49:37 GMT",
      "Sun, 06 Nov 1994 08:49:37 PST",
      "Sun Nov 6 08:49:37 1994",
      "1994-11-06T08:49:37Z",
      // Beyond what a time point holds (nanoseconds in 64 bits).
      "Tue, 14 Nov 2823 22:13:20 GMT",
      "Fri, 31 Dec 9999 23:59:59 GMT",
      "Thu Jan  1 00:00:00 1000",
  };
  for (const char* text : bad) {
    // A marker value: a failed parse must leave the caller's time untouched.
    TimePoint t = at(42);
    EXPECT_FALSE(parseHttpDate(text, t)) << text;
    EXPECT_EQ(t, at(42)) << text;
  }
}

}  // namespace
}  // namespace tovira::timefmt
