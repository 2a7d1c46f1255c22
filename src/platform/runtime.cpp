#include "platform/runtime.h"

#include <fmt/format.h>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <mutex>
#include <pthread.h>
#include <thread>
#include <vector>

namespace velmo::runtime {

namespace {

constexpr auto kIdleLife = std::chrono::seconds(30);

struct Job {
  std::string tag;
  std::function<void()> fn;
};

struct Pool {
  std::mutex m;
  std::condition_variable cv;
  std::deque<Job> queue;
  int idle = 0;
};

Pool& pool() {
  // Never destroyed: workers may still run when the process exits.
  static Pool* p = new Pool;
  return *p;
}

struct Shutdown {
  std::mutex m;
  std::condition_variable cv;
  bool down = false;
};

Shutdown& shutdown_state() {
  static Shutdown* s = new Shutdown;
  return *s;
}

void run_guarded(const std::string& tag, const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "[%s] task failed: %s\n", tag.c_str(), e.what());
  } catch (...) {
    std::fprintf(stderr, "[%s] task failed with an unknown exception\n", tag.c_str());
  }
}

void worker() {
  pthread_setname_np(pthread_self(), "velmo-worker");
  Pool& p = pool();
  std::unique_lock lock(p.m);
  for (;;) {
    ++p.idle;
    bool got = p.cv.wait_for(lock, kIdleLife, [&] { return !p.queue.empty(); });
    --p.idle;
    if (!got) return;
    Job job = std::move(p.queue.front());
    p.queue.pop_front();
    lock.unlock();
    run_guarded(job.tag, job.fn);
    lock.lock();
  }
}

}  // namespace

void spawn(std::string tag, std::function<void()> fn) {
  Pool& p = pool();
  bool need_thread = false;
  {
    std::lock_guard lock(p.m);
    p.queue.push_back(Job{std::move(tag), std::move(fn)});
    need_thread = p.idle < static_cast<int>(p.queue.size());
  }
  if (need_thread) {
    try {
      std::thread(worker).detach();
    } catch (const std::system_error& e) {
      // An existing worker will still pick the job up once it is free.
      std::fprintf(stderr, "[runtime] could not start a worker: %s\n", e.what());
    }
  }
  p.cv.notify_one();
}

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

namespace {
struct ExitHooks {
  std::mutex m;
  std::vector<std::function<void()>> hooks;
};
ExitHooks& exit_hooks() {
  static ExitHooks* h = new ExitHooks;
  return *h;
}
}  // namespace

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
    pthread_setname_np(pthread_self(), tag.substr(0, 15).c_str());
    run_guarded(tag, fn);
  }).detach();
}

}  // namespace velmo::runtime
