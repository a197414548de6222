#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

namespace tovira {

// The background threads of one service. Each task runs on a thread of its
// own with a stop token; finished threads are joined when the next task
// starts, and destruction asks every task to stop and joins them all, so a
// service never outlives its threads. A task must watch its token wherever
// it waits for long.
class TaskGroup {
 public:
  TaskGroup() = default;
  ~TaskGroup();
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  // Starts `task` and returns at once; false when no thread can be had or
  // the group has been stopped (the task then never runs).
  bool start(std::function<void(std::stop_token)> task);

  // Asks every running task to stop, refuses new ones, and returns at once.
  void requestStop();

 private:
  struct Task {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex mu_;
  std::list<Task> tasks_;
  bool stopped_ = false;
};

// Waits until `deadline` unless a stop is requested first; true when the
// whole wait passed without one.
bool sleepUntil(const std::stop_token& stop, std::chrono::steady_clock::time_point deadline);
inline bool sleepFor(const std::stop_token& stop, std::chrono::steady_clock::duration duration) {
  return sleepUntil(stop, std::chrono::steady_clock::now() + duration);
}

}  // namespace tovira
