#include "http/request_reader.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/unique_fd.h"

namespace tovira::http {
namespace {

using namespace std::chrono_literals;
using Outcome = RequestReader::Outcome;

constexpr std::size_t kHeaderLimit = 64 * 1024;
constexpr std::size_t kBodyLimit = 256 * 1024;

std::string outcomeName(Outcome o) {
  switch (o) {
    case Outcome::kRequest:
      return "request";
    case Outcome::kClosed:
      return "closed";
    case Outcome::kTimedOut:
      return "timed out";
    case Outcome::kBadRequest:
      return "bad request";
    case Outcome::kHeaderTooLarge:
      return "header too large";
    case Outcome::kBodyTooLarge:
      return "body too large";
  }
  return "?";
}

// A reader on one end of a socket pair; the test writes the other end.
class ReaderPair {
 public:
  ReaderPair() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) ADD_FAILURE() << "socketpair";
    server_.reset(fds[0]);
    client_.reset(fds[1]);
  }

  int client() const { return client_.get(); }
  // Ends a writer blocked on a full socket: its send fails once nobody reads.
  void closeServer() { server_.reset(); }

  Outcome read(Request& request, std::chrono::milliseconds timeout = 5s) {
    RequestReader reader(server_.get(), kHeaderLimit, kBodyLimit);
    bool keepAlive = false;
    return reader.read(request, keepAlive, RequestReader::Clock::now() + timeout);
  }

 private:
  platform::UniqueFd server_;
  platform::UniqueFd client_;
};

bool sendAllTo(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

const std::string kChunkedHead = "POST /api/folders HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";

struct FramingRow {
  std::string name;
  std::string bytes;
  Outcome outcome;
  std::string body = {};
};

void PrintTo(const FramingRow& row, std::ostream* os) { *os << row.name; }

class TransferEncodingTable : public ::testing::TestWithParam<FramingRow> {};

// Only the chunked coding frames a request body here; any other coding (or a
// list that does not end in it) leaves the body's length unknown, and reading
// on would take the body's bytes for the next request.
TEST_P(TransferEncodingTable, OnlyExactlyChunkedFramesABody) {
  const FramingRow& row = GetParam();
  ReaderPair pair;
  ASSERT_TRUE(sendAllTo(pair.client(), row.bytes));
  Request request;
  Outcome got = pair.read(request, 2s);
  EXPECT_EQ(outcomeName(got), outcomeName(row.outcome));
  if (row.outcome == Outcome::kRequest) {
    EXPECT_EQ(request.body, row.body);
  }
}

const std::string kSmuggled = "GET /api/server/shutdown HTTP/1.1\r\nHost: x\r\n\r\n";

std::string withEncoding(std::string_view fields, std::string_view body) {
  return "POST / HTTP/1.1\r\nHost: x\r\n" + std::string(fields) + "\r\n" + std::string(body);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, TransferEncodingTable,
    ::testing::Values(
        FramingRow{"Chunked", withEncoding("Transfer-Encoding: chunked\r\n", "3\r\nabc\r\n0\r\n\r\n"),
                   Outcome::kRequest, "abc"},
        FramingRow{"ChunkedInCapitals", withEncoding("Transfer-Encoding: Chunked\r\n", "3\r\nabc\r\n0\r\n\r\n"),
                   Outcome::kRequest, "abc"},
        FramingRow{"ChunkedThenGzip",
                   withEncoding("Transfer-Encoding: chunked, gzip\r\n",
                                std::to_string(kSmuggled.size()) + "\r\n" + kSmuggled + "\r\n0\r\n\r\n"),
                   Outcome::kBadRequest},
        FramingRow{"GzipAlone", withEncoding("Transfer-Encoding: gzip\r\n", kSmuggled), Outcome::kBadRequest},
        FramingRow{"GzipThenChunked", withEncoding("Transfer-Encoding: gzip, chunked\r\n", "3\r\nabc\r\n0\r\n\r\n"),
                   Outcome::kBadRequest},
        FramingRow{"Identity", withEncoding("Transfer-Encoding: identity\r\nContent-Length: 3\r\n", "abc"),
                   Outcome::kBadRequest},
        FramingRow{"EmptyValue", withEncoding("Transfer-Encoding: \r\n", kSmuggled), Outcome::kBadRequest},
        FramingRow{"TwoFields",
                   withEncoding("Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n", "3\r\nabc\r\n0\r\n\r\n"),
                   Outcome::kBadRequest},
        FramingRow{"WithContentLength",
                   withEncoding("Content-Length: 3\r\nTransfer-Encoding: chunked\r\n", "3\r\nabc\r\n0\r\n\r\n"),
                   Outcome::kBadRequest}));

// What a writer sends while the reader reads: stops at `limit` bytes, or as
// soon as the reader has answered (closed its end).
class EndlessWriter {
 public:
  EndlessWriter(int fd, std::string head, std::string repeated, std::size_t limit)
      : thread_([this, fd, head = std::move(head), repeated = std::move(repeated), limit] {
          if (!sendAllTo(fd, head)) return;
          sent_ += head.size();
          while (sent_ < limit && sendAllTo(fd, repeated)) sent_ += repeated.size();
          ::shutdown(fd, SHUT_WR);
        }) {}
  ~EndlessWriter() { thread_.join(); }
  std::size_t sent() const { return sent_.load(); }

 private:
  std::atomic<std::size_t> sent_{0};
  std::thread thread_;
};

struct EndlessRow {
  std::string name;
  std::string head;
  std::string repeated;  // sent again and again after `head`
  Outcome outcome;
};

void PrintTo(const EndlessRow& row, std::ostream* os) { *os << row.name; }

class RequestBound : public ::testing::TestWithParam<EndlessRow> {};

// However a request is framed, the reader holds and consumes no more than
// the header limit, the body limit and 64 KiB for the framing before it gives
// up on the request.
TEST_P(RequestBound, EndlessFramingIsRefusedAtTheRequestBound) {
  const EndlessRow& row = GetParam();
  constexpr std::size_t kSendLimit = 64 << 20;
  ReaderPair pair;
  Request request;
  Outcome got;
  {
    EndlessWriter writer(pair.client(), row.head, row.repeated, kSendLimit);
    got = pair.read(request, 20s);
    pair.closeServer();
  }
  EXPECT_EQ(outcomeName(got), outcomeName(row.outcome));
}

INSTANTIATE_TEST_SUITE_P(Rows, RequestBound,
                         ::testing::Values(
                             // One chunk-size line that never ends.
                             EndlessRow{"ChunkExtension", kChunkedHead + "1;name=", std::string(4096, 'a'),
                                        Outcome::kBadRequest},
                             // Whole chunks of one byte, each with a long extension: every line ends,
                             // the body stays tiny, and only the framing grows.
                             EndlessRow{"ManyExtendedChunks", kChunkedHead,
                                        "1;e=" + std::string(8000, 'b') + "\r\nx\r\n", Outcome::kBadRequest},
                             // The last chunk, then trailer fields without end.
                             EndlessRow{"Trailers", kChunkedHead + "3\r\nabc\r\n0\r\n",
                                        "X-Trailer: " + std::string(100, 'c') + "\r\n", Outcome::kHeaderTooLarge},
                             EndlessRow{"TrailerAfterExtendedLastChunk", kChunkedHead + "00;a=b\r\nX-T: ",
                                        std::string(4096, 'd'), Outcome::kHeaderTooLarge},
                             // Header and body limits hold as before.
                             EndlessRow{"HeaderLine", "GET / HTTP/1.1\r\nHost: x\r\nX-Long: ", std::string(4096, 'e'),
                                        Outcome::kHeaderTooLarge},
                             EndlessRow{"ChunkedBody", kChunkedHead, "1000\r\n" + std::string(0x1000, 'f') + "\r\n",
                                        Outcome::kBodyTooLarge}));

TEST(RequestBound, ABodyAtTheLimitInOrdinaryChunksIsRead) {
  ReaderPair pair;
  std::string bytes = kChunkedHead;
  for (std::size_t sent = 0; sent < kBodyLimit; sent += 0x4000)
    bytes += "4000;n=v\r\n" + std::string(0x4000, 'g') + "\r\n";
  bytes += "0\r\nX-Checksum: 1\r\n\r\n";
  EndlessWriter writer(pair.client(), bytes, "", bytes.size());
  Request request;
  EXPECT_EQ(outcomeName(pair.read(request)), "request");
  EXPECT_EQ(request.body.size(), kBodyLimit);
}

}  // namespace
}  // namespace tovira::http
