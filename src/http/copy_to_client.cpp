#include "http/copy_to_client.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "http/connection_access.h"
#include "http/socket_platform.h"
#include "platform/unique_fd.h"

namespace tovira::http {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kClosedCheckInterval{200};
// The stall watch looks at the connection this often, and at least this
// many times within one time-out.
constexpr std::chrono::milliseconds kStallCheckInterval{1000};
constexpr int kStallChecksPerTimeout = 4;

constexpr short kHangUp = POLLRDHUP | POLLHUP | POLLERR | POLLNVAL;

// Watches the writes of one copy from a thread of its own. A write that has
// waited past the time-out without the client taking a byte (a player that
// paused, a peer that reads nothing) gets the connection shut down under it,
// which ends the write at once.
class StallWatch {
 public:
  StallWatch(int socket, std::chrono::milliseconds timeout)
      : socket_(socket),
        timeout_(timeout),
        interval_(std::clamp(timeout / kStallChecksPerTimeout, std::chrono::milliseconds(1), kStallCheckInterval)),
        thread_([this](const std::stop_token& stop) { run(stop); }) {}
  StallWatch(const StallWatch&) = delete;
  StallWatch& operator=(const StallWatch&) = delete;

  void writing() {
    std::lock_guard lock(mu_);
    writing_ = true;
    progress_ = Clock::now();
  }
  void written() {
    std::lock_guard lock(mu_);
    writing_ = false;
  }
  bool stalled() const { return stalled_.load(); }

 private:
  void run(const std::stop_token& stop) {
    std::unique_lock lock(mu_);
    while (!stop.stop_requested()) {
      // Woken early only by the stop.
      (void)wake_.wait_for(lock, stop, interval_, [] { return false; });
      if (stop.stop_requested()) return;
      const std::optional<std::uint64_t> taken = bytesTaken(socket_);
      const Clock::time_point now = Clock::now();
      if (taken && *taken != taken_) {
        taken_ = *taken;
        progress_ = now;
        continue;
      }
      if (writing_ && now - progress_ >= timeout_) {
        stalled_.store(true);
        ::shutdown(socket_, SHUT_RDWR);
        return;
      }
    }
  }

  const int socket_;
  const std::chrono::milliseconds timeout_;
  const std::chrono::milliseconds interval_;
  std::mutex mu_;
  std::condition_variable_any wake_;
  bool writing_ = false;
  Clock::time_point progress_ = Clock::now();
  std::uint64_t taken_ = 0;
  std::atomic<bool> stalled_{false};
  std::jthread thread_;  // last: started once everything above is set
};

// A pipe whose read end turns readable when the copy's stop is requested.
struct StopSignal {
  platform::UniqueFd read;
  platform::UniqueFd write;

  bool open() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    read.reset(fds[0]);
    write.reset(fds[1]);
    return true;
  }
};

}  // namespace

CopyEnd copyToClient(int source, ResponseWriter& w, const Request& r, const CopyOptions& options) {
  if (source < 0) return CopyEnd::kSourceEnded;
  std::string buffer(options.bufferBytes == 0 ? 1 : options.bufferBytes, '\0');
  const int socket = ConnectionAccess::socket(r);

  StopSignal stopSignal;
  if (options.stop.stop_possible() && !stopSignal.open()) return CopyEnd::kSourceFailed;
  // Runs in whichever thread asks for the stop, also while this one waits in
  // a write: shutting the connection down ends that write.
  auto onStop = [&stopSignal, socket] {
    [[maybe_unused]] const ssize_t n = ::write(stopSignal.write.get(), "x", 1);
    if (socket >= 0) ::shutdown(socket, SHUT_RDWR);
  };
  std::optional<std::stop_callback<decltype(onStop)>> stopCallback;
  if (options.stop.stop_possible()) stopCallback.emplace(options.stop, onStop);

  std::optional<StallWatch> watch;
  if (options.stallTimeout.count() > 0 && socket >= 0) {
    try {
      watch.emplace(socket, options.stallTimeout);
    } catch (const std::system_error&) {
      // Without its watch a client that stops reading would hold the source for good.
      return CopyEnd::kWriteFailed;
    }
  }
  // Why the copy ended once the connection turned unusable under it.
  auto endedBy = [&](CopyEnd otherwise) {
    if (options.stop.stop_requested()) return CopyEnd::kStopped;
    if (watch && watch->stalled()) return CopyEnd::kStalled;
    return otherwise;
  };

  for (;;) {
    // Only a hang-up is asked of the client's socket: what it sends is not
    // ours to read, and must not wake this loop.
    pollfd fds[3] = {{source, POLLIN, 0}, {socket, POLLRDHUP, 0}, {stopSignal.read.get(), POLLIN, 0}};
    const int timeout = socket >= 0 ? -1 : static_cast<int>(kClosedCheckInterval.count());
    const int ready = ::poll(fds, 3, timeout);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return CopyEnd::kSourceFailed;
    }
    if (options.stop.stop_requested()) return CopyEnd::kStopped;
    if (socket >= 0 ? (fds[1].revents & kHangUp) != 0 : r.closed()) return endedBy(CopyEnd::kClientLeft);
    if (fds[0].revents == 0) continue;
    const ssize_t n = ::read(source, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return CopyEnd::kSourceFailed;
    }
    if (n == 0) return CopyEnd::kSourceEnded;
    if (watch) watch->writing();
    const bool sent =
        w.write(std::string_view(buffer.data(), static_cast<std::size_t>(n))) && (!options.flushEachWrite || w.flush());
    if (watch) watch->written();
    if (!sent) return endedBy(CopyEnd::kWriteFailed);
  }
}

}  // namespace tovira::http
