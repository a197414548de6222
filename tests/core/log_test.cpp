/*
 * Redirects the logger into a pipe and compares the bytes that come out, and does the same for the
 * console functions by putting a pipe in place of standard output. A logger test writes its
 * entries first and then calls drain(), which closes the write end so that reading meets an end of
 * file. Nothing reads in between, so the output of one test has to fit in the pipe's buffer.
 */
#include "core/log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace tovira::log {
namespace {

// Points the logger at a pipe for one test and reads back what it wrote.
class LogCapture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::pipe(fds_), 0);
    setOutputFd(fds_[1]);
  }
  void TearDown() override {
    // The logger leaves the pipe before the descriptors close, so no later entry goes to a number
    // that is closed or reused.
    setOutputFd(STDERR_FILENO);
    ::close(fds_[0]);
    if (fds_[1] >= 0) ::close(fds_[1]);
  }
  std::string drain() {
    setOutputFd(STDERR_FILENO);
    ::close(fds_[1]);
    // Keeps TearDown from closing the same number twice.
    fds_[1] = -1;
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fds_[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    return out;
  }

 private:
  int fds_[2] = {-1, -1};
};

TEST_F(LogCapture, PrefixesDateTimeAndEndsWithOneLineBreak) {
  write("[Debug] Starting Tovira Server...");
  write("[Server] already ended\n");
  line("[Debug] Configuration loaded. Port: {}", 8080);
  write("");
  std::string out = drain();
  // The pattern must cover the whole output, so a doubled line break after "already ended" fails,
  // and the empty entry still needs its stamp.
  const std::regex shape(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} \[Debug\] Starting Tovira Server\.\.\.\n)"
                         R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} \[Server\] already ended\n)"
                         R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} \[Debug\] Configuration loaded\. Port: 8080\n)"
                         R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} \n)");
  EXPECT_TRUE(std::regex_match(out, shape)) << out;
}

TEST_F(LogCapture, ConcurrentEntriesStayWhole) {
  std::vector<std::thread> threads;
  // An entry takes 226 bytes: 20 of stamp, 5 of tag, 200 of body and a line break. The 200 entries
  // make 45,200 bytes, within the 65,536 a Linux pipe holds by default.
  const std::string body(200, 'x');
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&body, t] {
      for (int i = 0; i < 50; ++i) line("[T{}] {}", t, body);
    });
  }
  for (auto& th : threads) th.join();
  std::string out = drain();
  const std::regex entry(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} \[T\d\] x{200})");
  std::size_t count = 0;
  std::size_t start = 0;
  for (std::size_t nl; (nl = out.find('\n', start)) != std::string::npos; start = nl + 1) {
    const std::string logged = out.substr(start, nl - start);
    EXPECT_TRUE(std::regex_match(logged, entry)) << logged;
    ++count;
  }
  EXPECT_EQ(start, out.size());
  EXPECT_EQ(count, 200u);
}

TEST(Console, WritesTheTextAsItIsToStandardOutput) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // Restoring from this duplicate also closes the pipe's last write end, which ends the read loop
  // below.
  int saved = ::dup(STDOUT_FILENO);
  ASSERT_GE(saved, 0);
  ::dup2(fds[1], STDOUT_FILENO);
  ::close(fds[1]);
  console("✅ Server Running & Ready!\n");
  consoleWrite("no line break");
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  std::string out;
  char buf[256];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  EXPECT_EQ(out, "✅ Server Running & Ready!\nno line break");
}

}  // namespace
}  // namespace tovira::log
