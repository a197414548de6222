#include "core/task_group.h"

#include <condition_variable>
#include <system_error>
#include <utility>

namespace tovira {

TaskGroup::~TaskGroup() {
  std::list<Task> tasks;
  {
    std::lock_guard lock(mu_);
    stopped_ = true;
    tasks.swap(tasks_);
  }
  // Stopped and joined outside the lock: a task that ends by starting
  // another must not wait for it.
  for (Task& task : tasks) task.thread.request_stop();
  tasks.clear();
}

bool TaskGroup::start(std::function<void(std::stop_token)> task) {
  std::list<Task> finished;
  std::lock_guard lock(mu_);
  if (stopped_) return false;
  // Tasks that ended are joined here, so the list stays as long as the
  // number of tasks running at once.
  for (auto it = tasks_.begin(); it != tasks_.end();) {
    auto next = std::next(it);
    if (it->done->load()) finished.splice(finished.end(), tasks_, it);
    it = next;
  }
  auto done = std::make_shared<std::atomic<bool>>(false);
  try {
    tasks_.push_back(Task{std::jthread([task = std::move(task), done](std::stop_token stop) {
                            task(std::move(stop));
                            done->store(true);
                          }),
                          done});
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void TaskGroup::requestStop() {
  std::lock_guard lock(mu_);
  stopped_ = true;
  for (Task& task : tasks_) task.thread.request_stop();
}

bool sleepUntil(const std::stop_token& stop, std::chrono::steady_clock::time_point deadline) {
  std::mutex mu;
  std::condition_variable_any wake;
  std::unique_lock lock(mu);
  wake.wait_until(lock, stop, deadline, [] { return false; });
  return !stop.stop_requested();
}

}  // namespace tovira
