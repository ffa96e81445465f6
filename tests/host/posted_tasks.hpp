#pragma once
// A main-thread queue for engines without an event loop: any thread posts, the test runs the tasks.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <utility>

namespace tolvara::testing {

class PostedTasks {
public:
  void post(std::function<void()> fn) {
    {
      const std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(fn));
    }
    wake_.notify_all();
  }

  // Runs the next task, waiting up to `patience` for one; false if none came.
  bool runNext(std::chrono::seconds patience) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      if (!wake_.wait_for(lock, patience, [this] { return !tasks_.empty(); })) return false;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
    return true;
  }

private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
};

}  // namespace tolvara::testing
