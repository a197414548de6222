/*
 * Runs copyToClient on the output pipes of real child processes and checks the CopyEnd it returns:
 * the source ended, a write failed or the client left. Some tests write into a recorder in memory,
 * others into a live connection of a TestServer. Copies that might hang run on another thread, and
 * the test waits for them with a time limit.
 */
#include "http/copy_to_client.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "http_test_util.h"
#include "platform/child_process.h"
#include "support/response_recorder.h"

namespace tovira::http {
namespace {

using namespace std::chrono_literals;
using testing::RawConnection;
using testing::requestText;
using testing::TestServer;

// A child whose standard output is a pipe for the copy to read.
platform::ChildProcess startWritingChild(std::vector<std::string> argv) {
  auto child = platform::ChildProcess::start({std::move(argv), platform::Output::kPipe, platform::Output::kDiscard});
  if (!child) throw std::runtime_error(child.error().message);
  return std::move(child).value();
}

// Remembers the size of every write, and refuses writes once `limit` bytes
// went through (a client that can take no more).
class MeasuringRecorder : public ResponseRecorder {
 public:
  explicit MeasuringRecorder(std::size_t limit = SIZE_MAX) : limit_(limit) {}
  bool write(std::string_view bytes) override {
    // The limit is compared with what went through before, so the write that crosses it is still
    // taken whole: with a limit of 100000 and 99000 bytes taken, a piece of 4096 brings the body
    // to 103096 and the next one is refused.
    if (body().size() >= limit_) return false;
    largest_ = std::max(largest_, bytes.size());
    return ResponseRecorder::write(bytes);
  }
  std::size_t largest() const { return largest_; }

 private:
  std::size_t limit_;
  std::size_t largest_ = 0;
};

TEST(CopyToClient, CopiesARealToolsWholeOutputInPiecesOfTheBuffer) {
  const std::string ffmpeg = platform::findOnPath("ffmpeg");
  ASSERT_NE(ffmpeg, "");
  // One second of 8 kHz mono 16-bit PCM: exactly 16000 bytes.
  platform::ChildProcess child = startWritingChild({ffmpeg, "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                                                    "anullsrc=r=8000:cl=mono:d=1", "-f", "s16le", "pipe:1"});
  MeasuringRecorder w;
  // 16000 bytes through a buffer of 4096 take at least four writes, three full ones and 3712
  // bytes. A pipe may hand over less at a time, so the test bounds the largest write and not their
  // number.
  const CopyEnd end = copyToClient(child.stdoutFd(), w, Request(), {.flushEachWrite = true, .bufferBytes = 4096});
  EXPECT_EQ(end, CopyEnd::kSourceEnded);
  EXPECT_EQ(w.body().size(), 16000u);
  EXPECT_LE(w.largest(), 4096u);
  EXPECT_TRUE(w.flushed());
  EXPECT_EQ(child.wait(), 0);
}

TEST(CopyToClient, AFailedWriteEndsTheCopyOfAnEndlessSource) {
  platform::ChildProcess child = startWritingChild({platform::findOnPath("yes")});
  MeasuringRecorder w(100000);
  // The future is declared last because its destructor waits for the task, which uses the child
  // and the recorder by reference.
  auto copy = std::async(std::launch::async, [&] { return copyToClient(child.stdoutFd(), w, Request()); });
  ASSERT_EQ(copy.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(copy.get(), CopyEnd::kWriteFailed);
  EXPECT_GE(w.body().size(), 100000u);
}

TEST(CopyToClient, ARequestWithoutAConnectionEndsWhenClosedTurnsTrueWhileTheSourceIsSilent) {
  platform::ChildProcess child = startWritingChild({"/bin/sleep", "60"});
  std::atomic<int> asked{0};
  Request r;
  // False twice, then true: a count of exactly 3 shows that the copy asks again while no data
  // comes, and stops at the first true.
  r.closed = [&] { return ++asked >= 3; };
  ResponseRecorder w;
  auto copy = std::async(std::launch::async, [&] { return copyToClient(child.stdoutFd(), w, r); });
  ASSERT_EQ(copy.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(copy.get(), CopyEnd::kClientLeft);
  EXPECT_EQ(asked.load(), 3);
  EXPECT_FALSE(w.headerWritten());
}

TEST(CopyToClient, AClientThatHangsUpEndsTheCopyWhileTheSourceIsSilent) {
  std::promise<void> copying;
  std::promise<CopyEnd> ended;
  TestServer server([&](ResponseWriter& w, Request& r) {
    platform::ChildProcess child = startWritingChild({"/bin/sleep", "60"});
    // Signalled just before the copy starts, so the client may hang up shortly before or during
    // it; both must give kClientLeft.
    copying.set_value();
    ended.set_value(copyToClient(child.stdoutFd(), w, r));
  });
  auto result = ended.get_future();
  {
    RawConnection c(server.port());
    c.send(requestText("GET", "/"));
    ASSERT_EQ(copying.get_future().wait_for(5s), std::future_status::ready);
  }
  ASSERT_EQ(result.wait_for(5s), std::future_status::ready) << "the copy still waits on a silent source";
  EXPECT_EQ(result.get(), CopyEnd::kClientLeft);
}

TEST(CopyToClient, WhatTheClientSendsMeanwhileIsLeftForTheNextRequest) {
  std::atomic<int> served{0};
  TestServer server([&](ResponseWriter& w, Request& r) {
    if (served++ > 0) {
      w.write("second");
      return;
    }
    // The pause keeps the source silent while the second request already waits in the socket, so
    // the copy must tell unread bytes from a hang-up and leave them there.
    platform::ChildProcess child = startWritingChild({"/bin/sh", "-c", "sleep 0.3; echo done"});
    EXPECT_EQ(copyToClient(child.stdoutFd(), w, r), CopyEnd::kSourceEnded);
  });
  RawConnection c(server.port());
  // Both requests at once: the second is there while the first is copied.
  c.send(requestText("GET", "/first") + requestText("GET", "/second"));
  EXPECT_EQ(c.read().body, "done\n");
  EXPECT_EQ(c.read().body, "second");
}

}  // namespace
}  // namespace tovira::http
