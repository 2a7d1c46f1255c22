#include "monitor/sampler_thread.h"

#include "platform/clock.h"
#include "platform/runtime.h"

#include <cstdio>
#include <exception>
#include <mutex>
#include <system_error>

namespace velmo::sampler_thread {

namespace {

std::mutex g_queue_mutex;  // guards every loop's queue: jobs arrive from other threads

template <class Fn>
auto guarded(const std::string& tag, Fn&& fn, decltype(fn()) fallback) -> decltype(fn()) {
  try {
    return fn();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "[%s] sampling step failed: %s\n", tag.c_str(), e.what());
  } catch (...) {
    std::fprintf(stderr, "[%s] sampling step failed\n", tag.c_str());
  }
  return fallback;
}

}  // namespace

void SamplerLoop::add(Job job) {
  std::lock_guard lock(g_queue_mutex);
  queued_.push_back(std::move(job));
}

void SamplerLoop::pick_up() {
  std::vector<Job> fresh;
  {
    std::lock_guard lock(g_queue_mutex);
    fresh.swap(queued_);
  }
  for (auto& job : fresh) {
    const bool keep = job.prime ? guarded(job.tag, job.prime, false) : true;
    if (!keep) continue;
    if (job.tick_at_once && job.tick) guarded(job.tag, [&] { job.tick(); return 0; }, 0);
    active_.push_back(std::move(job));
  }
}

void SamplerLoop::run(std::optional<unsigned> rounds) {
  auto deadline = clock::monotonic_now();
  unsigned done = 0;
  for (;;) {
    pick_up();
    deadline += kTick;
    auto now = clock::monotonic_now();
    while (deadline <= now) deadline += kTick;
    if (!clock::sleep_for(std::chrono::ceil<std::chrono::milliseconds>(deadline - now))) return;
    for (auto& job : active_)
      if (job.tick) guarded(job.tag, [&] { job.tick(); return 0; }, 0);
    if (rounds && ++done >= *rounds) return;
  }
}

void add_job(Job job) {
  static SamplerLoop* loop = new SamplerLoop;  // never destroyed: the thread outlives static destruction
  static std::once_flag started;
  loop->add(std::move(job));
  std::call_once(started, [] {
    try {
      runtime::start_background_thread("velmo-samplers", [] { loop->run(); });
    } catch (const std::system_error& e) {
      std::fprintf(stderr, "[samplers] could not start the sampler thread: %s\n", e.what());
    }
  });
}

}  // namespace velmo::sampler_thread
