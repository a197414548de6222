// Attacks on the HTTP engine by one device of the LAN, against the real
// executable: the server runs in a network namespace of its own (10.232.0.1),
// the attacker is 10.232.0.2 (or several addresses of the LAN namespace where
// one is not enough), and a normal client at 10.232.0.3 must keep being
// served while each bound holds.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include "platform/unique_fd.h"
#include "support/netns.h"
#include "support/server_process.h"
#include "support/temp_dir.h"

namespace tovira {
namespace {

using namespace std::chrono_literals;
using platform::UniqueFd;
using testing::EnterNetns;
using ::testing::HasSubstr;
using testing::NetnsPair;
using testing::ServerProcess;
using ::testing::StartsWith;
using testing::TempDir;
using Clock = std::chrono::steady_clock;

constexpr const char* kAttacker = NetnsPair::kLanIP;
constexpr const char* kNormal = NetnsPair::kOtherLanIP;

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return condition();
}

// A figure of /proc/<pid>/status ("Threads", "VmRSS" in kB); -1 when absent.
long procStatus(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
  }
  return -1;
}

long openDescriptors(pid_t pid) {
  std::error_code ec;
  long count = 0;
  for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    ++count;
  }
  return count;
}

// This process's descriptor limit (the soft value; the hard one may not be
// raised back here), changed for the life of the object; a server started
// meanwhile inherits it.
class DescriptorLimit {
 public:
  explicit DescriptorLimit(rlim_t soft) {
    ::getrlimit(RLIMIT_NOFILE, &previous_);
    rlimit wanted{soft, previous_.rlim_max};
    ok_ = soft <= previous_.rlim_max && ::setrlimit(RLIMIT_NOFILE, &wanted) == 0;
  }
  ~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &previous_); }
  DescriptorLimit(const DescriptorLimit&) = delete;
  DescriptorLimit& operator=(const DescriptorLimit&) = delete;
  bool ok() const { return ok_; }

 private:
  rlimit previous_{};
  bool ok_ = false;
};

bool sendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Appends what `fd` has within the deadline; false at its end, on time-out
// or on an error.
bool receiveSome(int fd, std::string& into, Clock::time_point deadline) {
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char chunk[65536];
    ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
    if (got <= 0) return false;
    into.append(chunk, static_cast<std::size_t>(got));
    return true;
  }
}

struct Reply {
  int status = 0;  // 0: no complete reply came
  std::string head;
  std::string body;
};

// Reads one reply (a Content-Length or chunked body) off `fd`.
Reply readReply(int fd, std::chrono::milliseconds timeout = 10s) {
  Reply r;
  const auto deadline = Clock::now() + timeout;
  std::string buffer;
  std::size_t end;
  while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
    if (!receiveSome(fd, buffer, deadline)) return r;
  }
  r.head = buffer.substr(0, end + 4);
  buffer.erase(0, end + 4);
  std::string lower = r.head;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (auto at = lower.find("\r\ncontent-length: "); at != std::string::npos) {
    const std::size_t length = std::stoul(lower.substr(at + 18));
    while (buffer.size() < length) {
      if (!receiveSome(fd, buffer, deadline)) return r;
    }
    r.body = buffer.substr(0, length);
  } else if (lower.find("\r\ntransfer-encoding: chunked") != std::string::npos) {
    while (true) {
      std::size_t eol;
      while ((eol = buffer.find("\r\n")) == std::string::npos) {
        if (!receiveSome(fd, buffer, deadline)) return r;
      }
      const std::size_t size = std::stoul(buffer.substr(0, eol), nullptr, 16);
      while (buffer.size() < eol + 2 + size + 2) {
        if (!receiveSome(fd, buffer, deadline)) return r;
      }
      r.body += buffer.substr(eol + 2, size);
      buffer.erase(0, eol + 2 + size + 2);
      if (size == 0) break;
    }
  }
  r.status = std::atoi(r.head.c_str() + 9);
  return r;
}

// True when the server has answered or closed `fd` (it is readable).
bool answered(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0;
}

std::size_t countAnswered(const std::vector<UniqueFd>& fds) {
  std::size_t n = 0;
  for (const auto& fd : fds) n += answered(fd.get()) ? 1 : 0;
  return n;
}

class EngineAttack : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(lan_.error(), "") << "cannot build the namespace LAN: " << lan_.error();
    for (int i = 0; i < 4096; ++i) photo_ += static_cast<char>('A' + i % 26);
    work_.write("media/Fotos/foto.jpg", photo_);
    work_.write("bin/xdg-open", "#!/bin/sh\nexit 0\n");
    ::chmod(work_.file("bin/xdg-open").c_str(), 0755);
  }

  // Starts the real server inside the server namespace and learns the
  // photo's ID from the normal client.
  void startServer(std::vector<std::string> env = {}) {
    {
      EnterNetns inside(lan_.server());
      ASSERT_TRUE(inside.ok()) << inside.error();
      ASSERT_FALSE(testing::inStartingNetworkNamespace());
      port_ = testing::freePort();
      testing::writeConfig(work_.path(), port_, {work_.file("media")});
      const char* path = std::getenv("PATH");
      env.push_back("PATH=" + work_.file("bin") + ":" + (path ? path : "/usr/bin:/bin"));
      server_ = std::make_unique<ServerProcess>(work_.path(), env);
    }
    ASSERT_TRUE(server_->waitReady(60s)) << server_->stdoutText() << server_->stderrText();
    UniqueFd c = connectFrom(kNormal);
    Reply listing = exchange(c.get(), "GET /api/media HTTP/1.1\r\nHost: " + host() + "\r\n\r\n");
    ASSERT_EQ(listing.status, 200) << listing.head;
    boost::json::value media = boost::json::parse(listing.body);
    ASSERT_EQ(media.at("media").as_array().size(), 1u) << listing.body;
    photoID_ = std::string(media.at("media").as_array()[0].at("id").as_string());
  }

  std::string host() const { return std::string(NetnsPair::kServerIP) + ":" + std::to_string(port_); }
  std::string get(const std::string& target, const std::string& extra = "") const {
    return "GET " + target + " HTTP/1.1\r\nHost: " + host() + "\r\n" + extra + "\r\n";
  }
  // Request headers that never end.
  std::string halfRequest() const { return "GET /api/status HTTP/1.1\r\nHost: " + host() + "\r\n"; }

  // Connections from `source` (an address of the LAN namespace) to the
  // server; an invalid descriptor for each that could not connect.
  std::vector<UniqueFd> connectMany(const char* source, std::size_t count) {
    std::vector<UniqueFd> fds;
    EnterNetns inside(lan_.lan());
    EXPECT_TRUE(inside.ok()) << inside.error();
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, source, &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port_));
    ::inet_pton(AF_INET, NetnsPair::kServerIP, &to.sin_addr);
    for (std::size_t i = 0; i < count; ++i) {
      UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
      if (!fd.valid() || ::bind(fd.get(), reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
          ::connect(fd.get(), reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ADD_FAILURE() << "connection " << i << " from " << source << ": " << std::strerror(errno);
        fd.reset();
      }
      fds.push_back(std::move(fd));
    }
    return fds;
  }
  UniqueFd connectFrom(const char* source) { return std::move(connectMany(source, 1)[0]); }

  static Reply exchange(int fd, const std::string& request, std::chrono::milliseconds timeout = 10s) {
    if (!sendAll(fd, request)) return {};
    return readReply(fd, timeout);
  }

  // The normal client is served on a new connection: status and photo.
  void expectNormalClientServed(const std::string& when) {
    UniqueFd c = connectFrom(kNormal);
    EXPECT_EQ(exchange(c.get(), get("/api/status")).status, 200) << when;
    Reply photo = exchange(c.get(), get("/stream/" + photoID_));
    EXPECT_EQ(photo.status, 200) << when;
    EXPECT_EQ(photo.body, photo_) << when;
  }

  NetnsPair lan_;
  TempDir work_;
  std::unique_ptr<ServerProcess> server_;
  int port_ = 0;
  std::string photo_;
  std::string photoID_;
};

// 300 connections of one address that never finish their headers: 256 are
// held, the rest refused at once with 503, the server's threads stay bounded,
// another address is served throughout, and the held ones are closed when
// their 10 s for the headers are over, not 30 s later.
TEST_F(EngineAttack, OneAddressGets256ConnectionsAnd10SecondsForItsHeaders) {
  ASSERT_NO_FATAL_FAILURE(startServer());
  UniqueFd kept = connectFrom(kNormal);
  ASSERT_EQ(exchange(kept.get(), get("/api/status")).status, 200);
  const long threadsBefore = procStatus(server_->pid(), "Threads");

  std::vector<UniqueFd> attack = connectMany(kAttacker, 300);
  const auto sentAt = Clock::now();
  for (const auto& fd : attack) sendAll(fd.get(), halfRequest());
  EXPECT_TRUE(eventually([&] { return countAnswered(attack) >= 44; }, 5s));
  std::this_thread::sleep_for(300ms);
  std::size_t refused = 0;
  for (std::size_t i = 0; i < attack.size(); ++i) {
    if (!answered(attack[i].get())) continue;
    ++refused;
    Reply r = readReply(attack[i].get(), 1s);
    EXPECT_EQ(r.status, 503) << "connection " << i << ": " << r.head;
  }
  EXPECT_EQ(refused, 44u);
  EXPECT_LE(procStatus(server_->pid(), "Threads"), threadsBefore + 256 + 8);

  EXPECT_EQ(exchange(kept.get(), get("/api/status")).status, 200) << "a kept-alive connection of another address";
  expectNormalClientServed("while 256 connections of one address wait");

  // The held connections are closed when their time for the headers is out.
  std::vector<UniqueFd> held;
  for (auto& fd : attack) {
    if (!answered(fd.get())) held.push_back(std::move(fd));
  }
  EXPECT_EQ(held.size(), 256u);
  EXPECT_TRUE(eventually([&] { return countAnswered(held) == held.size(); }, 15s))
      << countAnswered(held) << " of 256 closed";
  EXPECT_GE(Clock::now() - sentAt, 9s) << "closed before their 10 s were over";
  for (const auto& fd : held) EXPECT_EQ(readReply(fd.get(), 1s).status, 0) << "closed without a reply";
  // The normal client's connection waits for its next request for 30 s.
  EXPECT_FALSE(answered(kept.get()));
  EXPECT_EQ(exchange(kept.get(), get("/api/status")).status, 200);
}

// 1,100 connections from five addresses (220 each, under the per-address
// cap): the server holds 1,024 in all, one of them the normal client's, and
// refuses the rest; the normal client's connection still streams a file.
TEST_F(EngineAttack, TheServerHolds1024ConnectionsInAll) {
  DescriptorLimit limit(4096);
  ASSERT_TRUE(limit.ok()) << "RLIMIT_NOFILE of 4096 (the hard limit may be lower)";
  const std::vector<std::string> sources = {"10.232.0.10", "10.232.0.11", "10.232.0.12", "10.232.0.13", "10.232.0.14"};
  for (const std::string& source : sources) {
    auto added = testing::runCommand({"ip", "-n", lan_.lan(), "addr", "add", source + "/24", "dev", "veth0"});
    ASSERT_EQ(added.status, 0) << added.output;
  }
  ASSERT_NO_FATAL_FAILURE(startServer());
  UniqueFd kept = connectFrom(kNormal);
  ASSERT_EQ(exchange(kept.get(), get("/api/status")).status, 200);
  const long threadsBefore = procStatus(server_->pid(), "Threads");

  std::vector<UniqueFd> attack;
  for (const std::string& source : sources) {
    for (auto& fd : connectMany(source.c_str(), 220)) attack.push_back(std::move(fd));
  }
  for (const auto& fd : attack) sendAll(fd.get(), halfRequest());
  EXPECT_TRUE(eventually([&] { return countAnswered(attack) >= 77; }, 8s));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(countAnswered(attack), 1100u - 1023u);
  EXPECT_LE(procStatus(server_->pid(), "Threads"), threadsBefore + 1023 + 8);

  Reply photo = exchange(kept.get(), get("/stream/" + photoID_));
  EXPECT_EQ(photo.status, 200);
  EXPECT_EQ(photo.body, photo_);
  UniqueFd late = connectFrom(kNormal);
  EXPECT_EQ(exchange(late.get(), get("/api/status"), 2s).status, 503) << "a new connection beyond the cap";

  attack.clear();
  EXPECT_TRUE(eventually(
      [&] {
        UniqueFd c = connectFrom(kNormal);
        return exchange(c.get(), get("/api/status"), 2s).status == 200;
      },
      10s))
      << "connections are counted down as they close";
  expectNormalClientServed("after the attack");
}

// With a descriptor limit of 200 the server holds 200 - 64 connections, so
// that files, pipes and FFmpeg still find descriptors.
TEST_F(EngineAttack, ADescriptorLimitLowersTheConnectionCap) {
  {
    DescriptorLimit limit(200);
    ASSERT_TRUE(limit.ok());
    ASSERT_NO_FATAL_FAILURE(startServer());
  }
  UniqueFd kept = connectFrom(kNormal);
  ASSERT_EQ(exchange(kept.get(), get("/api/status")).status, 200);

  std::vector<UniqueFd> attack = connectMany(kAttacker, 250);
  for (const auto& fd : attack) sendAll(fd.get(), halfRequest());
  EXPECT_TRUE(eventually([&] { return countAnswered(attack) >= 250 - 135; }, 8s));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(countAnswered(attack), 250u - 135u);
  EXPECT_LE(openDescriptors(server_->pid()), 200 - 64 + 40);

  Reply photo = exchange(kept.get(), get("/stream/" + photoID_));
  EXPECT_EQ(photo.status, 200) << photo.head << photo.body;
  EXPECT_EQ(photo.body, photo_);
  EXPECT_EQ(exchange(kept.get(), get("/api/media")).status, 200);
}

// Sends `head`, then `filler` again and again until the server answers or
// `limit` bytes are out; returns the bytes sent.
std::size_t sendUntilAnswered(int fd, const std::string& head, const std::string& filler, std::size_t limit) {
  if (!sendAll(fd, head)) return 0;
  std::size_t sent = head.size();
  while (sent < limit && !answered(fd)) {
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    ssize_t n = ::send(fd, filler.data(), filler.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  return sent;
}

// A chunk extension or trailer without end is cut once the request has
// outgrown the header limit, the body limit and 64 KiB: 400 and 431, the
// server's memory stays put, and the normal client is served.
TEST_F(EngineAttack, EndlessChunkFramingIsCutAtTheRequestBound) {
  ASSERT_NO_FATAL_FAILURE(startServer());
  constexpr std::size_t kSendLimit = 48 << 20;
  const std::string head = "POST /api/folders HTTP/1.1\r\nHost: " + host() + "\r\nTransfer-Encoding: chunked\r\n\r\n";
  struct Attack {
    std::string name;
    std::string head;
    std::string filler;
    int status;
  };
  const long rssBefore = procStatus(server_->pid(), "VmRSS");
  for (const Attack& a :
       {Attack{"extension", head + "1;x=", std::string(64 * 1024, 'a'), 400},
        Attack{"trailers", head + "1\r\nx\r\n0\r\n", "X-T: " + std::string(1000, 'b') + "\r\n", 431}}) {
    UniqueFd c = connectFrom(kAttacker);
    const std::size_t sent = sendUntilAnswered(c.get(), a.head, a.filler, kSendLimit);
    Reply r = readReply(c.get(), 5s);
    EXPECT_EQ(r.status, a.status) << a.name << " after " << sent << " bytes: " << r.head;
    EXPECT_LT(sent, kSendLimit) << a.name << ": the server read everything";
    expectNormalClientServed(a.name);
  }
  EXPECT_LT(procStatus(server_->pid(), "VmRSS") - rssBefore, 16 * 1024) << "kB grown";
}

// "Transfer-Encoding: chunked, gzip" once let a request hide a second one in
// its body; any coding but chunked is refused. A Range of many or overlapping
// parts is answered with the whole file.
TEST_F(EngineAttack, ForeignCodingsAre400AndCostlyRangesGetTheWholeFile) {
  ASSERT_NO_FATAL_FAILURE(startServer());
  const std::string smuggled = get("/api/status");
  for (const std::string coding : {"chunked, gzip", "gzip", "gzip, chunked"}) {
    UniqueFd c = connectFrom(kAttacker);
    std::string body = std::to_string(smuggled.size()) + "\r\n" + smuggled + "\r\n0\r\n\r\n";
    if (coding == "gzip") body = smuggled;
    sendAll(c.get(),
            "POST /api/status HTTP/1.1\r\nHost: " + host() + "\r\nTransfer-Encoding: " + coding + "\r\n\r\n" + body);
    std::string all;
    while (receiveSome(c.get(), all, Clock::now() + 5s)) {
    }
    EXPECT_THAT(all, StartsWith("HTTP/1.1 400 ")) << coding;
    EXPECT_EQ(all.find("HTTP/1.1", 1), std::string::npos) << coding << ": a second reply came:\n" << all;
  }

  UniqueFd c = connectFrom(kAttacker);
  std::string many = "bytes=";
  for (int i = 0; i < 40; ++i) many += (i ? "," : "") + std::to_string(i * 10) + "-" + std::to_string(i * 10 + 1);
  for (const std::string& range : {many, std::string("bytes=0-99,50-149"), std::string("bytes=0-0,0-0,0-0")}) {
    Reply r = exchange(c.get(), get("/stream/" + photoID_, "Range: " + range + "\r\n"));
    EXPECT_EQ(r.status, 200) << range;
    EXPECT_EQ(r.body, photo_) << range;
  }
  Reply two = exchange(c.get(), get("/stream/" + photoID_, "Range: bytes=0-1,10-11\r\n"));
  EXPECT_EQ(two.status, 206);
  EXPECT_THAT(two.head, HasSubstr("multipart/byteranges"));
  expectNormalClientServed("after the foreign codings and ranges");
}

// Out of memory while a request is read ends that connection, not the
// process. The server's address space is capped for a moment just above
// what it uses (one malloc arena, so that no thread has reserved room of its
// own) while the attacker sends a request with a 900 KB header.
// AddressSanitizer reserves its shadow memory up front and its allocator
// does not survive an address-space limit: running out of memory cannot be
// staged that way under it.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TOVIRA_ADDRESS_SANITIZER 1
#endif
#endif

TEST_F(EngineAttack, OutOfMemoryWhileReadingClosesOnlyThatConnection) {
#ifdef TOVIRA_ADDRESS_SANITIZER
  GTEST_SKIP() << "an address-space limit cannot stage running out of memory under AddressSanitizer";
#endif
  ASSERT_NO_FATAL_FAILURE(startServer({"MALLOC_ARENA_MAX=1"}));
  UniqueFd kept = connectFrom(kNormal);
  ASSERT_EQ(exchange(kept.get(), get("/api/status")).status, 200);
  UniqueFd attack = connectFrom(kAttacker);
  ASSERT_EQ(exchange(attack.get(), get("/api/status")).status, 200);

  const pid_t pid = server_->pid();
  const rlim_t used = static_cast<rlim_t>(procStatus(pid, "VmSize")) * 1024;
  rlimit capped{used + (1 << 20), RLIM_INFINITY};
  ASSERT_EQ(::prlimit(pid, RLIMIT_AS, &capped, nullptr), 0) << std::strerror(errno);
  sendAll(attack.get(), get("/api/status", "X-Fill: " + std::string(900 * 1000, 'z') + "\r\n"));
  std::string reply;
  while (receiveSome(attack.get(), reply, Clock::now() + 5s)) {
  }
  rlimit open{RLIM_INFINITY, RLIM_INFINITY};
  const bool alive = ::prlimit(pid, RLIMIT_AS, &open, nullptr) == 0;
  ASSERT_TRUE(alive && !server_->waitExit(500ms)) << "the server ended:\n" << server_->stderrText();
  EXPECT_EQ(reply, "") << "the connection is closed without a reply";

  EXPECT_EQ(exchange(kept.get(), get("/api/status")).status, 200);
  expectNormalClientServed("after running out of memory");
  UniqueFd again = connectFrom(kAttacker);
  EXPECT_EQ(exchange(again.get(), get("/api/status")).status, 200);
}

}  // namespace
}  // namespace tovira
