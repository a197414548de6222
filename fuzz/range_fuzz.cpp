// serveContent's Range and conditional rules. The input is a small text: a
// first line "<method> <file size> <modification time, Unix seconds> [etag]"
// and then request header lines "Name: value". The reply is checked as a
// client would read it: every byte sent lies within the file, Content-Length
// counts exactly what is sent, and a 206 names ranges inside the file.

#include <sys/mman.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "http/content.h"
#include "http/request.h"
#include "http/response_writer.h"

namespace {

using tovira::fuzz::check;
using namespace tovira::http;

// Counts what goes out instead of sending it.
class CountingWriter : public ResponseWriter {
 public:
  explicit CountingWriter(std::int64_t fileSize) : fileSize_(fileSize) {}

  Headers& header() override { return live_; }
  // The first call wins, as on a real connection: it fixes the status and copies the headers, so
  // changes made to header() afterwards do not show in sent().
  void writeHeader(int status) override {
    if (written_) return;
    written_ = true;
    status_ = status;
    sent_ = live_;
  }
  bool write(std::string_view bytes) override {
    // A body without an explicit status implies 200. After an earlier writeHeader this call does
    // nothing.
    writeHeader(200);
    bodyBytes_ += static_cast<std::int64_t>(bytes.size());
    return true;
  }
  bool flush() override {
    writeHeader(200);
    return true;
  }
  bool sendFile(int /*fd*/, std::int64_t offset, std::int64_t length) override {
    writeHeader(200);
    check(offset >= 0 && length > 0, "sendFile with a positive length from a non-negative offset");
    // Comparing length with fileSize_ - offset avoids the overflow that offset + length could
    // cause. With a size of 1000 and offset 990, a length of 10 passes and 11 fails.
    check(offset <= fileSize_ && length <= fileSize_ - offset, "sendFile within the file");
    bodyBytes_ += length;
    return true;
  }
  bool headerWritten() const override { return written_; }
  int status() const override { return status_; }

  const Headers& sent() const { return sent_; }
  std::int64_t bodyBytes() const { return bodyBytes_; }

 private:
  std::int64_t fileSize_;
  Headers live_;
  Headers sent_;
  // If nothing is ever written, status() still reads 200 but sent() stays empty, so the
  // Content-Length check catches the missing reply.
  int status_ = 200;
  bool written_ = false;
  std::int64_t bodyBytes_ = 0;
};

// Cuts the first line off text, without its "\n" or "\r\n". A last line with no newline is
// returned whole and leaves text empty, which ends the header loop.
std::string_view nextLine(std::string_view& text) {
  std::size_t end = text.find('\n');
  std::string_view line = text.substr(0, end);
  text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// Cuts the next space-separated word off line. Once the line is used up it returns an empty view,
// which callers treat as a field left out.
std::string_view nextWord(std::string_view& line) {
  while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
  std::size_t end = line.find(' ');
  std::string_view word = line.substr(0, end);
  line = end == std::string_view::npos ? std::string_view() : line.substr(end);
  return word;
}

// from_chars leaves value untouched when there are no digits or the number does not fit, so the
// fallback stands. Trailing text is ignored: "12abc" gives 12.
std::int64_t number(std::string_view text, std::int64_t fallback) {
  std::int64_t value = fallback;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

// "bytes a-b/size" -> a, b, size; false when it does not read so.
bool parseContentRange(std::string_view value, std::int64_t& first, std::int64_t& last, std::int64_t& size) {
  if (value.substr(0, 6) != "bytes ") return false;
  value.remove_prefix(6);
  // For "0-99/1000" the dash is at 1 and the slash at 4, giving 0, 99 and 1000. A part that is no
  // number becomes -1, which the caller's range check rejects.
  std::size_t dash = value.find('-');
  std::size_t slash = value.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || dash > slash) return false;
  first = number(value.substr(0, dash), -1);
  last = number(value.substr(dash + 1, slash - dash - 1), -1);
  size = number(value.substr(slash + 1), -1);
  return true;
}

// A file to pread the first bytes of for content sniffing.
int sniffFile() {
  // Made once and kept open for the whole process, so each input reuses the same descriptor.
  static const int fd = [] {
    int f = ::memfd_create("content", MFD_CLOEXEC);
    const std::string head = "\x89PNG\r\n\x1a\n and some more bytes of a file";
    if (f >= 0) static_cast<void>(::write(f, head.data(), head.size()));
    return f;
  }();
  return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string_view first = nextLine(text);
  Request r;
  r.method = std::string(nextWord(first));
  if (r.method.empty()) r.method = "GET";
  // Sizes up to 2^62: beyond any real file, far enough from overflow.
  // Modification times up to 2^33 s (the year 2242): a system_clock time
  // point counts nanoseconds in 64 bits.
  std::int64_t fileSize = number(nextWord(first), 1000);
  // Adding 1 before negating keeps the smallest 64-bit value from overflowing: -1 becomes 0 and
  // -1000 becomes 999. The mask then limits the size to 2^62 - 1.
  if (fileSize < 0) fileSize = -(fileSize + 1);
  fileSize &= (std::int64_t{1} << 62) - 1;
  // The mask also makes a negative time non-negative: -1 becomes 2^33 - 1.
  const std::int64_t mtime = number(nextWord(first), 1700000000) & ((std::int64_t{1} << 33) - 1);
  const std::string_view etag = nextWord(first);
  // An optional fifth word, after the etag, sets the name passed to serveContent. Because words
  // are taken in order, a name can only be given together with an etag.
  const std::string_view name = nextWord(first);
  while (!text.empty()) {
    std::string_view line = nextLine(text);
    std::size_t colon = line.find(':');
    // A line without a colon is skipped, and so is a blank one: it does not end the headers.
    if (colon == std::string_view::npos) continue;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    r.headers.add(line.substr(0, colon), value);
  }

  CountingWriter w(fileSize);
  // Set before serveContent, since the headers are copied as soon as the reply starts.
  if (!etag.empty()) w.header().set("Etag", etag);
  const tovira::timefmt::TimePoint modtime{std::chrono::seconds(mtime)};
  // The descriptor holds only a few bytes while fileSize may be huge. That works because
  // CountingWriter::sendFile never reads the descriptor and only checks and counts the range.
  serveContent(w, r, name.empty() ? std::string_view("movie.mp4") : name, modtime, ContentFile{sniffFile(), fileSize});

  const int status = w.status();
  check(status == 200 || status == 206 || status == 304 || status == 412 || status == 416 || status == 500,
        "a status of the content rules", std::to_string(status));
  const bool head = r.method == "HEAD";
  // Taken from the headers as they were when the reply started, which is what a client would see.
  const std::string length = w.sent().get("Content-Length");
  if (status == 200 || status == 206) {
    check(!length.empty(), "a 200 or 206 has a Content-Length");
    // An unreadable length becomes -1, which can never equal the byte count. A HEAD reply
    // announces a length but sends no body, so the comparison leaves it out.
    const std::int64_t announced = number(length, -1);
    if (!head) check(announced == w.bodyBytes(), "Content-Length counts what is sent", length);
    if (status == 200 && !head) check(w.bodyBytes() == fileSize, "a 200 sends the whole file");
  } else if (status != 416 && status != 500) {
    // 416 and 500 are exempt, as they may carry an error text.
    check(w.bodyBytes() == 0, "a 304 or 412 has no body");
  }
  if (status == 206) {
    const std::string contentRange = w.sent().get("Content-Range");
    const std::string type = w.sent().get("Content-Type");
    // Content-Range on the reply itself marks a single range; without it, the 206 has to be
    // multipart.
    if (!contentRange.empty()) {
      std::int64_t a = 0, b = 0, total = 0;
      check(parseContentRange(contentRange, a, b, total), "Content-Range reads as bytes a-b/size", contentRange);
      // Both ends are inclusive, so the last valid byte of a 1000-byte file is 999 and 0-99 counts
      // 100 bytes. An empty file has no range that passes.
      check(total == fileSize && a >= 0 && a <= b && b < fileSize, "the range lies within the file", contentRange);
      if (!head) check(w.bodyBytes() == b - a + 1, "a single range sends its bytes", contentRange);
    } else {
      check(type.rfind("multipart/byteranges; boundary=", 0) == 0, "a 206 without Content-Range is multipart", type);
      // The exact multipart size is already covered by the Content-Length comparison above, and
      // sendFile checks the bounds of each piece sent through it.
      if (!head) check(w.bodyBytes() > 0, "a multipart reply has a body");
    }
  }
  if (status == 416) {
    const std::string contentRange = w.sent().get("Content-Range");
    if (!contentRange.empty()) check(contentRange == "bytes */" + std::to_string(fileSize), "416 names the size");
  }
  return 0;
}
