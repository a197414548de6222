/*
 * Formats time points as local or GMT text and reads HTTP dates back into time points. Formatting
 * splits an instant into whole seconds and a fraction, then has the C library fill a caller-owned
 * tm, so threads share no static buffer. Parsing tries three fixed layouts in turn, checks the
 * ranges of the fields found and converts them by day arithmetic alone. The constant name tables
 * serve both directions, so their order must match the numbering of tm.
 */
#include "core/time_format.h"

#include <fmt/core.h>

#include <array>
#include <cstdint>
#include <ctime>

namespace tovira::timefmt {

namespace {

constexpr std::array<std::string_view, 7> kShortDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 7> kLongDays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                       "Thursday", "Friday", "Saturday"};
// Indexed from 0 like tm_mon; the parsers store this index, and parseHttpDate adds 1 before using
// it as a month number.
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Whole seconds since the epoch and the nanoseconds past them; rounds
// toward the past so times before 1970 keep a non-negative fraction.
struct Split {
  std::time_t seconds;
  std::int64_t nanos;
};

Split split(TimePoint t) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  std::int64_t secs = ns / 1'000'000'000;
  std::int64_t rest = ns % 1'000'000'000;
  // Division truncates toward zero, so a quarter second before the epoch gives 0 and -250,000,000;
  // this turns it into -1 and 750,000,000.
  if (rest < 0) {
    rest += 1'000'000'000;
    --secs;
  }
  return {static_cast<std::time_t>(secs), rest};
}

std::tm localTm(std::time_t seconds) {
  std::tm tm{};
  localtime_r(&seconds, &tm);
  return tm;
}

// Days since 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's
// days_from_civil), so parsing never depends on the local time zone.
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, which puts the leap day last; January and February belong to the
  // year before.
  y -= m <= 2;
  // An era is 400 years. The adjustment makes the division round down for negative years, keeping
  // yoe within 0 to 399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // For 1970-01-01, y is 1969, era 4, yoe 369, doy 306 and doe 135080; 584388 + 135080 - 719468
  // gives day 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool isLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int daysInMonth(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month must be 1 to 12, as it indexes the table directly.
  return m == 2 && isLeap(y) ? 29 : kDays[m - 1];
}

// A small cursor over the text being parsed; every step fails on a mismatch.
class Cursor {
 public:
  explicit Cursor(std::string_view s) : s_(s) {}

  bool literal(std::string_view lit) {
    // Near the end substr returns a shorter piece, which compares unequal. It cannot throw,
    // because pos_ moves only over text that was present.
    if (s_.substr(pos_, lit.size()) != lit) return false;
    pos_ += lit.size();
    return true;
  }

  bool digits(std::size_t count, int& out) {
    if (pos_ + count > s_.size()) return false;
    int v = 0;
    for (std::size_t i = 0; i < count; ++i) {
      char c = s_[pos_ + i];
      if (c < '0' || c > '9') return false;
      v = v * 10 + (c - '0');
    }
    // Position and result change only after all the digits have passed, so a failed call leaves
    // both as they were.
    pos_ += count;
    out = v;
    return true;
  }

  // asctime's day of the month: two digits, or a blank and one digit.
  bool paddedDay(int& out) {
    if (pos_ < s_.size() && s_[pos_] == ' ') {
      ++pos_;
      return digits(1, out);
    }
    return digits(2, out);
  }

  template <std::size_t N>
  bool oneOf(const std::array<std::string_view, N>& names, int& index) {
    for (std::size_t i = 0; i < N; ++i) {
      // A failed literal does not move the cursor, so each name is tried at the same place. The
      // first match wins, which works because no name in a table is the beginning of another.
      if (literal(names[i])) {
        index = static_cast<int>(i);
        return true;
      }
    }
    return false;
  }

  bool atEnd() const { return pos_ == s_.size(); }

 private:
  std::string_view s_;
  std::size_t pos_ = 0;
};

struct Fields {
  // The month is a zero-based table index; the other fields hold the numbers as written, apart
  // from the RFC 850 year, which gets its century added.
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

bool parseImfFixdate(std::string_view text, Fields& f) {
  Cursor c(text);
  int wday;
  // The chain stops at the first mismatch, so the calls must stand in the order of the text. The
  // weekday has to be a known name but is not compared with the date.
  return c.oneOf(kShortDays, wday) && c.literal(", ") && c.digits(2, f.day) && c.literal(" ") &&
         c.oneOf(kMonths, f.month) && c.literal(" ") && c.digits(4, f.year) && c.literal(" ") && c.digits(2, f.hour) &&
         c.literal(":") && c.digits(2, f.minute) && c.literal(":") && c.digits(2, f.second) && c.literal(" GMT") &&
         c.atEnd();
}

bool parseRfc850(std::string_view text, Fields& f) {
  Cursor c(text);
  int wday;
  if (!(c.oneOf(kLongDays, wday) && c.literal(", ") && c.digits(2, f.day) && c.literal("-") &&
        c.oneOf(kMonths, f.month) && c.literal("-") && c.digits(2, f.year) && c.literal(" ") && c.digits(2, f.hour) &&
        c.literal(":") && c.digits(2, f.minute) && c.literal(":") && c.digits(2, f.second) && c.literal(" GMT") &&
        c.atEnd())) {
    return false;
  }
  // Two-digit years: 69-99 are the 1900s, 00-68 the 2000s.
  f.year += f.year >= 69 ? 1900 : 2000;
  return true;
}

bool parseAsctime(std::string_view text, Fields& f) {
  Cursor c(text);
  int wday;
  // The year comes last and no zone is written; parseHttpDate reads the fields as GMT like those
  // of the other forms.
  return c.oneOf(kShortDays, wday) && c.literal(" ") && c.oneOf(kMonths, f.month) && c.literal(" ") &&
         c.paddedDay(f.day) && c.literal(" ") && c.digits(2, f.hour) && c.literal(":") && c.digits(2, f.minute) &&
         c.literal(":") && c.digits(2, f.second) && c.literal(" ") && c.digits(4, f.year) && c.atEnd();
}

}  // namespace

std::string rfc3339Local(TimePoint t) {
  Split s = split(t);
  std::tm tm = localTm(s.seconds);
  std::string out = fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}", tm.tm_year + 1900, tm.tm_mon + 1,
                                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  if (s.nanos != 0) {
    // Padding to nine digits keeps leading zeros: 5,000,000 ns becomes "005000000" and, once
    // trimmed, "005".
    std::string fraction = fmt::format("{:09d}", s.nanos);
    fraction.erase(fraction.find_last_not_of('0') + 1);
    out += '.';
    out += fraction;
  }
  // The zone's offset: the local fields read as UTC, less the instant.
  const std::int64_t asUTC =
      (daysFromCivil(tm.tm_year + 1900, static_cast<unsigned>(tm.tm_mon + 1), static_cast<unsigned>(tm.tm_mday)) * 24 +
       tm.tm_hour) *
          3600 +
      std::int64_t{tm.tm_min} * 60 + tm.tm_sec;
  // Local 20:41:07 for the instant 23:41:07 UTC gives -10800, written as "-03:00".
  long offset = static_cast<long>(asUTC - static_cast<std::int64_t>(s.seconds));
  if (offset == 0) {
    out += 'Z';
  } else {
    char sign = offset < 0 ? '-' : '+';
    // The sign is already stored, so the divisions below work on a positive number: 12600 gives 3
    // hours and 30 minutes.
    if (offset < 0) offset = -offset;
    out += fmt::format("{}{:02d}:{:02d}", sign, offset / 3600, (offset / 60) % 60);
  }
  return out;
}

std::string logStamp(TimePoint t) {
  std::tm tm = localTm(split(t).seconds);
  return fmt::format("{:04d}/{:02d}/{:02d} {:02d}:{:02d}:{:02d}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec);
}

std::string dayMonthYearLocal(TimePoint t) {
  std::tm tm = localTm(split(t).seconds);
  return fmt::format("{:02d}/{:02d}/{:04d}", tm.tm_mday, tm.tm_mon + 1, tm.tm_year + 1900);
}

std::string httpDate(TimePoint t) {
  std::time_t seconds = split(t).seconds;
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  // Names come from the tables rather than strftime, so the process locale cannot change them.
  return fmt::format("{}, {:02d} {} {:04d} {:02d}:{:02d}:{:02d} GMT", kShortDays[tm.tm_wday], tm.tm_mday,
                     kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

bool parseHttpDate(std::string_view text, TimePoint& out) {
  Fields f;
  // The attempts share f. Leftovers from a failed one do no harm, since a layout that succeeds
  // sets all six fields.
  if (!parseImfFixdate(text, f) && !parseRfc850(text, f) && !parseAsctime(text, f)) return false;
  int month = f.month + 1;
  // The parsers check only digit counts, so ranges are checked here: 29 Feb 2023 and a second of
  // 60 are refused. On any failure out keeps its old value.
  if (f.day < 1 || f.day > daysInMonth(f.year, month) || f.hour > 23 || f.minute > 59 || f.second > 59) {
    return false;
  }
  // 06 Nov 1994 08:49:37 is day 9075, so 784,080,000 + 31,777 = 784,111,777 seconds.
  std::int64_t seconds = daysFromCivil(f.year, static_cast<unsigned>(month), static_cast<unsigned>(f.day)) * 86400 +
                         std::int64_t{f.hour} * 3600 + std::int64_t{f.minute} * 60 + f.second;
  // A time point counts nanoseconds in 64 bits, from about 1677 to 2262; a
  // date outside that range ("Tue, 14 Nov 2823 ...") is no date it can hold.
  constexpr std::int64_t kLimit = std::chrono::duration_cast<std::chrono::seconds>(TimePoint::duration::max()).count();
  // Compared in seconds, before the conversion to the finer unit could overflow.
  if (seconds > kLimit || seconds < -kLimit) return false;
  out = TimePoint(std::chrono::duration_cast<TimePoint::duration>(std::chrono::seconds(seconds)));
  return true;
}

}  // namespace tovira::timefmt
