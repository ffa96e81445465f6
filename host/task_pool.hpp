#pragma once
// A small pool of worker threads for commands that do slow work and reply later.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tolvara::host {

class TaskPool {
public:
  // Starts `threads` workers.
  explicit TaskPool(std::size_t threads);
  // Runs the tasks already queued, then joins the workers.
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // Any thread: queues a task for a worker.
  void submit(std::function<void()> task);

private:
  void work();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace tolvara::host
