#pragma once
// Work off the main thread.
//
// Command tasks run on one bounded pool: a few threads per core run tasks, the others wait in order
// in its queue, so a flood of calls queues instead of starting thousands of threads. A task that
// waits on a program it runs lends its place meanwhile (WaitOutside; run_process does), so queued
// work goes on; a wait on the user holds no thread at all (a command answers later through its
// LaterReply, platform/command.h). Idle workers end after a while: an idle program keeps no pool
// thread. An exception never escapes a task: it becomes one stderr line with the task's tag.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace velmo::runtime {

// How many tasks a pool runs at once (`slots`), and how many of its tasks may wait outside at once
// with their place lent to queued work (`lendable`). A pool never has more than slots + lendable
// threads.
struct PoolLimits {
  std::size_t slots = 0;
  std::size_t lendable = 0;
  std::chrono::milliseconds idle_life{30'000};  // an idle worker ends after this long
};

// What a pool is doing at one moment (tests, the test socket).
struct PoolStats {
  std::size_t threads = 0;  // worker threads alive
  std::size_t running = 0;  // tasks holding a place
  std::size_t lent = 0;     // tasks waiting outside with their place lent
  std::size_t queued = 0;   // tasks not started yet
  std::size_t peak_threads = 0;  // most worker threads alive at once since the pool began
  std::size_t returning = 0;     // tasks back from a wait, taking their place back
};

class TaskPool {
 public:
  explicit TaskPool(PoolLimits limits);
  // Waits until every queued task has run and every worker has ended. Never from one of its tasks.
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // Queues `fn`; it runs on a worker as soon as a place is free, in the order queued. Any thread.
  void spawn(std::string tag, std::function<void()> fn);

  PoolStats stats() const;
  const PoolLimits& limits() const { return limits_; }

  struct State;

 private:
  PoolLimits limits_;
  std::shared_ptr<State> state_;
};

// Four places per core (at least 8, at most 64), and as many again lendable.
PoolLimits default_pool_limits();

// The process's pool, made at first use and never destroyed (tasks may still run at exit).
TaskPool& pool();

// Runs `fn` on the process's pool and returns at once. Any thread.
void spawn(std::string tag, std::function<void()> fn);

// While alive on a task of a pool, the task's place is lent to queued work: for a wait on a program
// or another process, never for work of its own. When all lendable places are out, the
// task keeps its place. At its end it takes a place back, before queued tasks that have not started.
// Elsewhere (the main thread, a background thread) it does nothing.
class WaitOutside {
 public:
  WaitOutside();
  ~WaitOutside();
  WaitOutside(const WaitOutside&) = delete;
  WaitOutside& operator=(const WaitOutside&) = delete;

 private:
  std::shared_ptr<TaskPool::State> lent_from_;
};

// One thread of its own that runs its jobs one after another, in the order posted (started at the
// first post, then kept; it sleeps while there is nothing to do). For work that must neither wait
// behind the pool's queue nor change order. Any thread.
class SerialLane {
 public:
  explicit SerialLane(std::string name);  // the thread's name, at most 15 characters
  ~SerialLane();  // never from its own thread: ends the thread once the jobs queued so far have run
  SerialLane(const SerialLane&) = delete;
  SerialLane& operator=(const SerialLane&) = delete;

  void post(std::function<void()> fn);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// Sleeps on the calling worker; returns false early when the process is shutting down.
bool sleep_for(std::chrono::milliseconds d);

// Wakes every sleeper and makes later sleeps return false at once (before exit).
void begin_shutdown();

// Registers work that must finish before the process ends (flushing figures held in memory, taking
// the state lock so no write is torn). Run in registration order by run_exit_hooks. Any thread.
void at_exit(std::function<void()> fn);
void run_exit_hooks();

// Starts a named OS thread that runs `fn` for the life of the process (samplers, schedulers).
void start_background_thread(const char* name, std::function<void()> fn);

}  // namespace velmo::runtime
