#include "platform/runtime.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <mutex>
#include <pthread.h>
#include <system_error>
#include <thread>
#include <vector>

namespace velmo::runtime {

namespace {

struct Job {
  std::string tag;
  std::function<void()> fn;
};

void run_guarded(const std::string& tag, const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "[%s] task failed: %s\n", tag.c_str(), e.what());
  } catch (...) {
    std::fprintf(stderr, "[%s] task failed with an unknown exception\n", tag.c_str());
  }
}

void name_thread(const std::string& name) { pthread_setname_np(pthread_self(), name.substr(0, 15).c_str()); }

}  // namespace

// ---- Task pool ---------------------------------------------------------------------------------
//
// Every worker is in exactly one of four counts: idle (looking for a task, or just started),
// running (holding a place), lent (inside a WaitOutside with its place lent) or returning (taking
// a place back). A worker takes a queued task only while running + returning < slots, so workers
// that come back from a wait go before tasks that have not started.

struct TaskPool::State {
  PoolLimits limits;
  mutable std::mutex m;
  std::condition_variable work_cv;  // idle workers
  std::condition_variable back_cv;  // workers taking a place back
  std::condition_variable done_cv;  // the destructor, waiting for the last worker
  std::deque<Job> queue;
  std::size_t threads = 0, idle = 0, running = 0, lent = 0, returning = 0, peak = 0;
  bool closing = false;

  bool can_take() const { return !queue.empty() && running + returning < limits.slots; }

  // A place may be free and work waits: wake a worker, and start one when none is looking.
  // Called with the lock held.
  void offer_place(const std::shared_ptr<State>& self);
};

namespace {

thread_local std::shared_ptr<TaskPool::State>* t_worker_pool = nullptr;  // set on pool workers
thread_local bool t_lent = false;

void worker(std::shared_ptr<TaskPool::State> s) {
  name_thread("velmo-worker");
  t_worker_pool = &s;
  std::unique_lock lock(s->m);
  for (;;) {
    s->work_cv.wait_for(lock, s->limits.idle_life, [&] { return s->can_take() || (s->closing && s->queue.empty()); });
    if (!s->can_take()) {
      // Idle for its whole life, or the pool is closing with nothing left. Queued work that waits
      // for a place is taken by the workers that hold the places once they are done.
      --s->idle;
      --s->threads;
      if (s->threads == 0) s->done_cv.notify_all();
      t_worker_pool = nullptr;
      return;
    }
    Job job = std::move(s->queue.front());
    s->queue.pop_front();
    --s->idle;
    ++s->running;
    lock.unlock();
    run_guarded(job.tag, job.fn);
    job = Job{};  // the task's captures go here, outside the lock
    lock.lock();
    --s->running;
    ++s->idle;
    if (s->returning > 0) s->back_cv.notify_one();
  }
}

}  // namespace

void TaskPool::State::offer_place(const std::shared_ptr<State>& self) {
  if (returning > 0) {
    back_cv.notify_one();
    return;
  }
  if (queue.empty()) return;
  if (queue.size() > idle && running + returning + idle < limits.slots) {
    ++threads;
    ++idle;
    try {
      std::thread(worker, self).detach();
      peak = std::max(peak, threads);
    } catch (const std::system_error& e) {
      --threads;
      --idle;
      // The workers that exist take the task once they are free.
      std::fprintf(stderr, "[runtime] could not start a worker: %s\n", e.what());
    }
  }
  work_cv.notify_one();
}

TaskPool::TaskPool(PoolLimits limits) : limits_(limits), state_(std::make_shared<State>()) {
  limits_.slots = std::max<std::size_t>(limits_.slots, 1);
  state_->limits = limits_;
}

TaskPool::~TaskPool() {
  std::unique_lock lock(state_->m);
  state_->closing = true;
  state_->work_cv.notify_all();
  state_->done_cv.wait(lock, [&] { return state_->threads == 0; });
}

void TaskPool::spawn(std::string tag, std::function<void()> fn) {
  std::lock_guard lock(state_->m);
  state_->queue.push_back(Job{std::move(tag), std::move(fn)});
  state_->offer_place(state_);
}

PoolStats TaskPool::stats() const {
  std::lock_guard lock(state_->m);
  return PoolStats{state_->threads, state_->running, state_->lent, state_->queue.size(), state_->peak,
                   state_->returning};
}

PoolLimits default_pool_limits() {
  const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  PoolLimits l;
  l.slots = std::clamp<std::size_t>(4 * cores, 8, 64);
  l.lendable = l.slots;
  return l;
}

TaskPool& pool() {
  // Never destroyed: workers may still run when the process exits.
  static TaskPool* p = new TaskPool(default_pool_limits());
  return *p;
}

void spawn(std::string tag, std::function<void()> fn) { pool().spawn(std::move(tag), std::move(fn)); }

WaitOutside::WaitOutside() {
  if (!t_worker_pool || t_lent) return;
  const std::shared_ptr<TaskPool::State>& s = *t_worker_pool;
  std::lock_guard lock(s->m);
  if (s->lent >= s->limits.lendable) return;  // keeps its place: the thread count stays bounded
  --s->running;
  ++s->lent;
  t_lent = true;
  lent_from_ = s;
  s->offer_place(s);
}

WaitOutside::~WaitOutside() {
  if (!lent_from_) return;
  auto& s = lent_from_;
  std::unique_lock lock(s->m);
  --s->lent;
  ++s->returning;
  s->back_cv.wait(lock, [&] { return s->running < s->limits.slots; });
  --s->returning;
  ++s->running;
  t_lent = false;
}

// ---- Serial lane -------------------------------------------------------------------------------

struct SerialLane::State {
  std::string name;
  std::mutex m;
  std::condition_variable cv;
  std::deque<std::function<void()>> jobs;
  bool started = false, closing = false, ended = false;
};

SerialLane::SerialLane(std::string name) : state_(std::make_shared<State>()) { state_->name = std::move(name); }

SerialLane::~SerialLane() {
  std::unique_lock lock(state_->m);
  if (!state_->started) return;
  state_->closing = true;
  state_->cv.notify_all();
  state_->cv.wait(lock, [&] { return state_->ended; });
}

void SerialLane::post(std::function<void()> fn) {
  std::lock_guard lock(state_->m);
  state_->jobs.push_back(std::move(fn));
  if (!state_->started) {
    state_->started = true;
    std::thread([s = state_] {
      name_thread(s->name);
      std::unique_lock lock(s->m);
      for (;;) {
        s->cv.wait(lock, [&] { return !s->jobs.empty() || s->closing; });
        if (s->jobs.empty()) break;
        std::function<void()> job = std::move(s->jobs.front());
        s->jobs.pop_front();
        lock.unlock();
        run_guarded(s->name, job);
        job = nullptr;
        lock.lock();
      }
      s->ended = true;
      s->cv.notify_all();
    }).detach();
  }
  state_->cv.notify_all();
}

// ---- Sleeping, shutdown, exit hooks, background threads ----------------------------------------

namespace {

struct Shutdown {
  std::mutex m;
  std::condition_variable cv;
  bool down = false;
};

Shutdown& shutdown_state() {
  static Shutdown* s = new Shutdown;
  return *s;
}

struct ExitHooks {
  std::mutex m;
  std::vector<std::function<void()>> hooks;
};

ExitHooks& exit_hooks() {
  static ExitHooks* h = new ExitHooks;
  return *h;
}

}  // namespace

bool sleep_for(std::chrono::milliseconds d) {
  Shutdown& s = shutdown_state();
  std::unique_lock lock(s.m);
  return !s.cv.wait_for(lock, d, [&] { return s.down; });
}

void begin_shutdown() {
  Shutdown& s = shutdown_state();
  {
    std::lock_guard lock(s.m);
    s.down = true;
  }
  s.cv.notify_all();
}

void at_exit(std::function<void()> fn) {
  std::lock_guard lock(exit_hooks().m);
  exit_hooks().hooks.push_back(std::move(fn));
}

void run_exit_hooks() {
  std::vector<std::function<void()>> hooks;
  {
    std::lock_guard lock(exit_hooks().m);
    hooks.swap(exit_hooks().hooks);
  }
  for (auto& h : hooks) run_guarded("exit", h);
}

void start_background_thread(const char* name, std::function<void()> fn) {
  std::string tag = name;
  std::thread([tag, fn = std::move(fn)] {
    name_thread(tag);
    run_guarded(tag, fn);
  }).detach();
}

}  // namespace velmo::runtime
