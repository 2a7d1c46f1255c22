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

// Runs one step of a job. A step that throws becomes one stderr line, written again only when the
// job's failure changes, so a sensor that stays broken does not fill the log every 5 s.
template <class Fn>
auto guarded(Job& job, Fn&& fn, decltype(fn()) fallback) -> decltype(fn()) {
  std::string what;
  try {
    auto r = fn();
    job.last_failure.clear();
    return r;
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
    what = "unknown failure";
  }
  if (what != job.last_failure)
    std::fprintf(stderr, "[%s] sampling step failed: %s\n", job.tag.c_str(), what.c_str());
  job.last_failure = what;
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
    const bool keep = job.prime ? guarded(job, job.prime, false) : true;
    if (!keep) continue;
    if (job.tick_at_once && job.tick) guarded(job, [&] { job.tick(); return 0; }, 0);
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
      if (job.tick) guarded(job, [&] { job.tick(); return 0; }, 0);
    if (rounds && ++done >= *rounds) return;
  }
}

void add_job(Job job) {
  static SamplerLoop* loop = new SamplerLoop;  // never destroyed: the thread outlives static destruction
  static std::once_flag started;
  loop->add(std::move(job));
  std::call_once(started, [] {
    try {
      runtime::start_background_thread("velmo-samplers", [] {
        // The samplers are started one after another by the setup hook: a moment's wait lets them
        // all take their baselines in the first round instead of one deadline later.
        if (clock::sleep_for(std::chrono::milliseconds(100))) loop->run();
      });
    } catch (const std::system_error& e) {
      std::fprintf(stderr, "[samplers] could not start the sampler thread: %s\n", e.what());
    }
  });
}

}  // namespace velmo::sampler_thread
