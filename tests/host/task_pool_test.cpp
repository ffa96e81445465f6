#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "host/task_pool.hpp"

namespace tolvara::host {
namespace {

// Long enough for a loaded CI machine; a pool that is merely slow never reaches it.
constexpr auto patience = std::chrono::seconds(60);

// A count that other threads raise and a test waits on.
class Counter {
public:
  void add() {
    {
      const std::lock_guard lock(mutex_);
      ++value_;
    }
    changed_.notify_all();
  }

  // True once the count reaches `target`; false if it did not within `patience`.
  [[nodiscard]] bool waitFor(std::size_t target) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, patience, [&] { return value_ >= target; });
  }

  [[nodiscard]] std::size_t value() {
    const std::lock_guard lock(mutex_);
    return value_;
  }

private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t value_ = 0;
};

// Holds tasks back until the test opens it.
class Gate {
public:
  void open() {
    {
      const std::lock_guard lock(mutex_);
      open_ = true;
    }
    opened_.notify_all();
  }

  // True when opened; false if `patience` ran out first (so a broken test ends instead of hanging).
  [[nodiscard]] bool wait() {
    std::unique_lock lock(mutex_);
    return opened_.wait_for(lock, patience, [&] { return open_; });
  }

private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

// Holds every worker of a pool in a task that waits at `gate`, so that what is submitted next stays
// queued until the gate opens.
struct HeldWorkers {
  Gate gate;
  Counter waiting;
  std::atomic<int> gateTimeouts{0};

  // True once all `workers` wait at the gate; otherwise opens it (nothing stays held) and says false.
  [[nodiscard]] bool hold(TaskPool& pool, std::size_t workers) {
    for (std::size_t i = 0; i < workers; ++i) {
      pool.submit([this] {
        waiting.add();
        if (!gate.wait()) ++gateTimeouts;
      });
    }
    if (waiting.waitFor(workers)) return true;
    gate.open();
    return false;
  }
};

// Destroys the pool while its workers are held, letting them go only once the test has begun
// tearing the pool down.
void destroyHeld(std::unique_ptr<TaskPool>& pool, HeldWorkers& held) {
  Gate destroyStarted;
  std::thread releaser([&] {
    if (destroyStarted.wait()) held.gate.open();
  });
  destroyStarted.open();
  pool.reset();
  releaser.join();
}

TEST(TaskPool, OneWorkerRunsTasksInSubmissionOrder) {
  constexpr int count = 200;
  std::vector<int> order;
  std::mutex orderMutex;
  Counter done;
  HeldWorkers held;
  TaskPool pool(1);
  // With the worker held, every task below is queued before any of them runs.
  ASSERT_TRUE(held.hold(pool, 1)) << "the worker never started";
  for (int i = 0; i < count; ++i) {
    pool.submit([&, i] {
      {
        const std::lock_guard lock(orderMutex);
        order.push_back(i);
      }
      done.add();
    });
  }
  held.gate.open();
  ASSERT_TRUE(done.waitFor(count)) << "only " << done.value() << " of " << count << " tasks ran";
  const std::lock_guard lock(orderMutex);
  ASSERT_EQ(order.size(), static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) EXPECT_EQ(order[static_cast<std::size_t>(i)], i) << "at position " << i;
  EXPECT_EQ(held.gateTimeouts.load(), 0);
}

TEST(TaskPool, TasksFromManyThreadsAtOnceEachRunExactlyOnce) {
  constexpr std::size_t submitters = 8;
  constexpr std::size_t perSubmitter = 1000;
  constexpr std::size_t total = submitters * perSubmitter;
  std::vector<std::atomic<int>> runs(total);
  Counter done;
  {
    TaskPool pool(4);
    Gate start;
    std::vector<std::thread> threads;
    for (std::size_t s = 0; s < submitters; ++s) {
      threads.emplace_back([&, s] {
        // All submitters begin together, so submit() really is called from several threads at once.
        if (!start.wait()) return;
        for (std::size_t i = 0; i < perSubmitter; ++i) {
          pool.submit([&, task = s * perSubmitter + i] {
            ++runs[task];
            done.add();
          });
        }
      });
    }
    start.open();
    for (auto& thread : threads) thread.join();
    ASSERT_TRUE(done.waitFor(total)) << "only " << done.value() << " of " << total << " tasks ran";
  }
  // The pool is gone: nothing can run twice any more.
  EXPECT_EQ(done.value(), total);
  for (std::size_t task = 0; task < total; ++task) EXPECT_EQ(runs[task].load(), 1) << "task " << task;
}

TEST(TaskPool, DestructorRunsEveryQueuedTaskBeforeItReturns) {
  constexpr std::size_t workers = 2;
  constexpr std::size_t queued = 100;
  std::vector<std::atomic<int>> runs(queued);
  HeldWorkers held;
  auto pool = std::make_unique<TaskPool>(workers);
  ASSERT_TRUE(held.hold(*pool, workers)) << "the workers never all started";
  for (std::size_t task = 0; task < queued; ++task) pool->submit([&, task] { ++runs[task]; });

  // The workers are held, so the tasks above are still queued when the destructor starts.
  destroyHeld(pool, held);

  EXPECT_EQ(held.gateTimeouts.load(), 0);
  for (std::size_t task = 0; task < queued; ++task) EXPECT_EQ(runs[task].load(), 1) << "task " << task;
}

TEST(TaskPool, ATaskMaySubmitAFollowUpThatRuns) {
  // A reply handed on from one task to the next, as a command's work may do.
  constexpr int depth = 50;
  Counter done;
  std::vector<int> steps;
  std::function<void(int)> step;
  // Declared after what its tasks use, so it is gone (joined) before them.
  TaskPool pool(2);
  step = [&](int n) {
    steps.push_back(n);  // one task at a time: each submits the next only when it is done here
    if (n + 1 < depth) {
      pool.submit([&, n] { step(n + 1); });
    }
    done.add();
  };
  pool.submit([&] { step(0); });
  ASSERT_TRUE(done.waitFor(depth)) << "the chain stopped after " << done.value() << " steps";
  for (int n = 0; n < depth; ++n) EXPECT_EQ(steps[static_cast<std::size_t>(n)], n);
}

TEST(TaskPool, FollowUpsSubmittedWhileThePoolIsDestroyedStillRun) {
  // Each queued task submits a chain of follow-ups once the destructor has begun; none may be lost,
  // even when the other worker has already found the queue empty and left.
  struct Case {
    std::size_t workers;
    std::size_t queued;
    int chain;
  };
  const Case cases[] = {{1, 1, 5}, {2, 1, 5}, {2, 10, 3}, {4, 20, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.workers << " workers, " << c.queued << " queued, chains of " << c.chain);
    std::vector<std::atomic<int>> lastStep(c.queued);
    for (auto& last : lastStep) last = -1;
    HeldWorkers held;
    std::function<void(std::size_t, int)> step;
    auto pool = std::make_unique<TaskPool>(c.workers);
    // unique_ptr::reset clears its pointer before the destructor runs; the tasks keep their own.
    TaskPool* raw = pool.get();
    ASSERT_TRUE(held.hold(*pool, c.workers)) << "the workers never all started";
    step = [&](std::size_t task, int n) {
      lastStep[task] = n;
      if (n + 1 < c.chain) raw->submit([&, task, n] { step(task, n + 1); });
    };
    for (std::size_t task = 0; task < c.queued; ++task) pool->submit([&, task] { step(task, 0); });

    destroyHeld(pool, held);

    EXPECT_EQ(held.gateTimeouts.load(), 0);
    for (std::size_t task = 0; task < c.queued; ++task) {
      EXPECT_EQ(lastStep[task].load(), c.chain - 1) << "task " << task;
    }
  }
}

}  // namespace
}  // namespace tolvara::host
