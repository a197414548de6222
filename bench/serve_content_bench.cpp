// Throughput of a direct stream: a 1 GiB file served by Server + serveContent
// on 127.0.0.1 and downloaded over a plain socket into a discard buffer.
//
// The server side also reports how the body left: bytes through write() (a
// copy in user space) against bytes through sendFile, and the serving
// thread's read system calls (/proc/thread-self/io "syscr"; a sendfile call
// counts as one, while copying 1 GiB with 64 KiB reads would take 16384).
//
// The file lives in $TOVIRA_BENCH_DIR (default /tmp) and is kept for later runs.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "http/content.h"
#include "http/server.h"

namespace {

using tovira::http::ContentFile;
using tovira::http::Request;
using tovira::http::ResponseWriter;

constexpr std::int64_t kFileSize = std::int64_t{1} << 30;
constexpr double kGiB = 1024.0 * 1024.0 * 1024.0;

// An empty TOVIRA_BENCH_DIR counts as unset. The folder itself is not created here, so it must
// already exist.
std::string benchFile() {
  const char* dir = std::getenv("TOVIRA_BENCH_DIR");
  return std::string(dir && *dir ? dir : "/tmp") + "/tovira_serve_content_bench.bin";
}

// Writes real bytes (no holes), once; a file of the right size is reused.
bool ensureFile(const std::string& path) {
  struct stat st {};
  // Only the size is compared, not the content.
  if (::stat(path.c_str(), &st) == 0 && st.st_size == kFileSize) return true;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  ::posix_fallocate(fd, 0, kFileSize);
  std::vector<char> block(8 << 20);
  // The fixed seed gives the same bytes each time the file is generated. The block length is a
  // multiple of 8, so the last memcpy ends exactly at its end.
  std::mt19937_64 random(7);
  for (std::size_t i = 0; i < block.size(); i += 8) {
    std::uint64_t v = random();
    std::memcpy(block.data() + i, &v, 8);
  }
  for (std::int64_t written = 0; written < kFileSize;) {
    // Blocks are 8 MiB, or 2^23 bytes, so after full writes the shift yields the block's index: 0
    // for the first, 127 for the last of the 128. That range fits in a char.
    block[0] = static_cast<char>(written >> 23);  // blocks differ from one another
    ssize_t n = ::write(fd, block.data(), block.size());
    if (n <= 0) {
      ::close(fd);
      return false;
    }
    written += n;
  }
  ::close(fd);
  return true;
}

// The calling thread's read system call count from its open /proc io file.
// One pread, which is itself counted once it returns.
long long readSyscalls(int ioFd) {
  char text[512];
  // Reading at offset 0 leaves the file position alone, so one descriptor can give a fresh count
  // each time. One byte is held back for the terminator that strstr and atoll need.
  ssize_t n = ::pread(ioFd, text, sizeof text - 1, 0);
  if (n <= 0) return -1;
  text[n] = '\0';
  const char* at = std::strstr(text, "syscr: ");
  // Skips the 7 characters of "syscr: " to reach the number.
  return at == nullptr ? -1 : std::atoll(at + 7);
}

// Covers the calling thread alone, so both readings of a pair must be taken on the thread that
// does the serving.
double threadUserSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_THREAD, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec) + static_cast<double>(usage.ru_utime.tv_usec) / 1e6;
}

// Passes everything through, counting how the body bytes leave.
class CountingWriter : public ResponseWriter {
 public:
  explicit CountingWriter(ResponseWriter& inner) : inner_(inner) {}
  tovira::http::Headers& header() override { return inner_.header(); }
  void writeHeader(int status) override { inner_.writeHeader(status); }
  bool write(std::string_view bytes) override {
    written += static_cast<std::int64_t>(bytes.size());
    return inner_.write(bytes);
  }
  bool flush() override { return inner_.flush(); }
  bool sendFile(int fd, std::int64_t offset, std::int64_t length) override {
    sent += length;
    return inner_.sendFile(fd, offset, length);
  }
  bool headerWritten() const override { return inner_.headerWritten(); }
  int status() const override { return inner_.status(); }

  std::int64_t written = 0;
  std::int64_t sent = 0;

 private:
  ResponseWriter& inner_;
};

// Running totals for the whole process, never reset. Serving threads add to them while the
// benchmark thread reads them, hence the atomics. A benchmark gets its own share by subtracting
// the values it saw at its start.
struct ServerStats {
  std::atomic<long long> requests{0};
  std::atomic<long long> readSyscalls{0};
  std::atomic<long long> bytesWritten{0};
  std::atomic<long long> bytesSentFile{0};
  std::atomic<long long> userMicros{0};
};

class BenchServer {
 public:
  explicit BenchServer(std::string path)
      : path_(std::move(path)), server_([this](ResponseWriter& w, Request& r) { serve(w, r); }) {
    // Port 0 lets the kernel choose a free port, which boundPort then reads back for the clients.
    auto fd = tovira::http::listenTCP("127.0.0.1", 0);
    if (!fd) {
      std::fprintf(stderr, "%s\n", fd.error().message.c_str());
      std::exit(1);
    }
    port_ = tovira::http::boundPort(fd->get());
    // The port must be read before this line, because the descriptor moves into the thread. The
    // lambda is mutable so that it can move the listener on into serve.
    thread_ =
        std::thread([this, listener = std::move(*fd)]() mutable { (void)server_.serve(std::move(listener)).ok(); });
  }
  // Shutdown has to come first: it makes serve return, and without that the join would wait
  // forever.
  ~BenchServer() {
    (void)server_.shutdown(std::chrono::seconds(5)).ok();
    thread_.join();
  }
  int port() const { return port_; }
  ServerStats& stats() { return stats_; }

 private:
  // Runs once per request, on the serving thread. It takes readings on both sides of serveContent
  // and adds the differences to the shared totals.
  void serve(ResponseWriter& w, Request& r) {
    int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    ::fstat(fd, &st);
    // The thread-self path resolves to whichever thread opens it, so it is opened here and not
    // once at start-up.
    int ioFd = ::open("/proc/thread-self/io", O_RDONLY | O_CLOEXEC);
    // If the first reading is 10, its own pread raises the count to 11. With no other reads the
    // second reading shows 11, and 11 - 10 - 1 gives 0.
    long long syscrBefore = readSyscalls(ioFd);
    double userBefore = threadUserSeconds();
    CountingWriter counting(w);
    counting.header().set("Content-Type", "video/mp4");
    // The counting wrapper is passed instead of w, otherwise no body bytes would be counted. The
    // modification time is cut to whole seconds, the resolution of HTTP dates.
    tovira::http::serveContent(counting, r, "bench.bin",
                               tovira::timefmt::TimePoint(std::chrono::seconds(st.st_mtim.tv_sec)),
                               ContentFile{fd, static_cast<std::int64_t>(st.st_size)});
    // Minus one for the pread that took the first reading.
    stats_.readSyscalls += readSyscalls(ioFd) - syscrBefore - 1;
    ::close(ioFd);
    stats_.userMicros += static_cast<long long>((threadUserSeconds() - userBefore) * 1e6);
    stats_.bytesWritten += counting.written;
    stats_.bytesSentFile += counting.sent;
    ++stats_.requests;
    ::close(fd);
  }

  std::string path_;
  ServerStats stats_;
  tovira::http::Server server_;
  int port_ = 0;
  std::thread thread_;
};

// A keep-alive client that reads bodies into a discard buffer.
class DiscardClient {
 public:
  explicit DiscardClient(int port) : buffer_(1 << 20) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) fd_ = -1;
  }
  ~DiscardClient() {
    if (fd_ >= 0) ::close(fd_);
  }

  // Body bytes received for one GET, -1 on failure.
  std::int64_t get(const std::string& extraHeaders) {
    // HTTP/1.1 keeps the connection open by default, so the next call can reuse the socket. Each
    // line in extraHeaders must end in CRLF, as the CRLF added here is the blank line that closes
    // the head.
    std::string request = "GET /bench.bin HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extraHeaders + "\r\n";
    // MSG_NOSIGNAL turns a closed connection into an error return instead of a SIGPIPE. After a
    // failed connect fd_ is -1, so send fails here and the result is -1.
    if (::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) return -1;
    std::string head;
    std::size_t end;
    // A single recv may bring the end of the head together with the first body bytes, so head can
    // hold both.
    while ((end = head.find("\r\n\r\n")) == std::string::npos) {
      ssize_t n = ::recv(fd_, buffer_.data(), buffer_.size(), 0);
      if (n <= 0) return -1;
      head.append(buffer_.data(), static_cast<std::size_t>(n));
    }
    std::size_t at = head.find("Content-Length: ");
    // A match beyond the end of the head would be body data, not a header.
    if (at == std::string::npos || at > end) return -1;
    std::int64_t length = std::strtoll(head.c_str() + at + 16, nullptr, 10);
    // Counts body bytes that arrived with the head. With 5000 bytes received and the blank line
    // found at 296, that is 5000 - 296 - 4 = 4700.
    std::int64_t have = static_cast<std::int64_t>(head.size() - end - 4);
    while (have < length) {
      // Never asks for more than the rest of this body, so nothing belonging to a later response
      // is consumed.
      std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(length - have, buffer_.size()));
      ssize_t n = ::recv(fd_, buffer_.data(), want, 0);
      if (n <= 0) return -1;
      have += n;
    }
    return have;
  }

 private:
  int fd_ = -1;
  std::vector<char> buffer_;
};

// The file and the server are created on the first call. Benchmarks make that call ahead of their
// loops, so writing 1 GiB is not timed. The static pointer destroys the server at exit, which
// stops its thread.
BenchServer& server() {
  static std::unique_ptr<BenchServer> instance = [] {
    std::string path = benchFile();
    if (!ensureFile(path)) {
      std::fprintf(stderr, "cannot create %s\n", path.c_str());
      std::exit(1);
    }
    return std::make_unique<BenchServer>(path);
  }();
  return *instance;
}

void reportServerSide(benchmark::State& state, long long requestsBefore, long long syscrBefore, long long writtenBefore,
                      long long sentBefore, long long userBefore) {
  ServerStats& s = server().stats();
  double requests = static_cast<double>(s.requests - requestsBefore);
  // Avoids dividing by zero when no request was recorded.
  if (requests <= 0) return;
  state.counters["srv_read_syscalls/req"] = static_cast<double>(s.readSyscalls - syscrBefore) / requests;
  state.counters["srv_write_bytes/req"] = static_cast<double>(s.bytesWritten - writtenBefore) / requests;
  // Three requests that sent 3 GiB in total give 1024 MiB per request.
  state.counters["srv_sendfile_MiB/req"] = static_cast<double>(s.bytesSentFile - sentBefore) / requests / (1 << 20);
  state.counters["srv_user_ms/req"] = static_cast<double>(s.userMicros - userBefore) / requests / 1000.0;
}

void BM_FullGet(benchmark::State& state) {
  BenchServer& srv = server();
  DiscardClient client(srv.port());
  ServerStats& s = srv.stats();
  // Taken before the loop because the library may call this function several times while choosing
  // an iteration count, and the totals keep growing across those calls.
  long long requests = s.requests, syscr = s.readSyscalls, written = s.bytesWritten, sent = s.bytesSentFile,
            user = s.userMicros;
  for (auto _ : state) {
    if (client.get("") != kFileSize) {
      state.SkipWithError("short or failed download");
      return;
    }
  }
  state.SetBytesProcessed(state.iterations() * kFileSize);
  // kIsRate divides the GiB total by the elapsed time.
  state.counters["GiB/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kFileSize / kGiB, benchmark::Counter::kIsRate);
  reportServerSide(state, requests, syscr, written, sent, user);
}
// Wall time is used because much of the work happens on the serving thread, which this thread's
// processor time would leave out.
BENCHMARK(BM_FullGet)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

// Seeking: 1 MiB ranges at random places, one connection.
void BM_RangeGet1MiB(benchmark::State& state) {
  BenchServer& srv = server();
  DiscardClient client(srv.port());
  // Seeded afresh on each call, so every run asks for the same sequence of offsets.
  std::mt19937_64 random(11);
  constexpr std::int64_t kRange = 1 << 20;
  ServerStats& s = srv.stats();
  long long requests = s.requests, syscr = s.readSyscalls, written = s.bytesWritten, sent = s.bytesSentFile,
            user = s.userMicros;
  for (auto _ : state) {
    // The largest start is kFileSize - kRange - 1, so a full range always fits inside the file.
    std::int64_t start = static_cast<std::int64_t>(random() % static_cast<std::uint64_t>(kFileSize - kRange));
    // Range ends are inclusive, hence the - 1: a start of 0 asks for bytes=0-1048575, exactly 1
    // MiB.
    std::string range = "Range: bytes=" + std::to_string(start) + "-" + std::to_string(start + kRange - 1) + "\r\n";
    // A server that ignored the Range header would send the whole file, which also fails this
    // check.
    if (client.get(range) != kRange) {
      state.SkipWithError("short or failed range");
      return;
    }
  }
  state.SetBytesProcessed(state.iterations() * kRange);
  reportServerSide(state, requests, syscr, written, sent, user);
}
BENCHMARK(BM_RangeGet1MiB)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Stops on an unknown option before the file or the server is created.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  std::printf("file: %s (%.0f GiB, page cache warm after the first GET)\n", benchFile().c_str(), kFileSize / kGiB);
  benchmark::RunSpecifiedBenchmarks();
  // Totals since the server started, so they include the library's trial runs as well as the
  // reported ones.
  ServerStats& s = server().stats();
  std::printf(
      "server side, all requests: %lld requests, %lld bytes through write(), %.1f MiB through sendFile, "
      "%lld read syscalls on the serving threads\n",
      s.requests.load(), s.bytesWritten.load(), static_cast<double>(s.bytesSentFile.load()) / (1 << 20),
      s.readSyscalls.load());
  benchmark::Shutdown();
  return 0;
}
