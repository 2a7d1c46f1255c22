#pragma once
// One thread for the 5-second samplers (CPU power, GPU power, network traffic): each sampler joins
// it as a job, and all jobs tick at one shared deadline, so the three cost one wake-up every 5 s
// instead of three. Sleeps go through the platform clock, so tests run hours of ticks at once.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velmo::sampler_thread {

inline constexpr std::chrono::seconds kTick{5};

struct Job {
  std::string tag;              // stderr tag of the sampler ("cpu-energy")
  std::function<bool()> prime;  // once, when the job is picked up; false drops the job for good
  std::function<void()> tick;   // at every shared deadline after the priming
  bool tick_at_once = false;    // also one tick right after priming (no wait for the first deadline)
  std::string last_failure;     // the loop's own: what the job's last failed step said
};

// The loop of the thread, usable on any thread in tests.
class SamplerLoop {
 public:
  // Queues a job; it is picked up (primed) at the loop's next round. Any thread.
  void add(Job job);
  // Runs on the calling thread: picks up queued jobs, then waits for the next deadline (every kTick
  // from the first round; a round that overran skips the deadlines it missed) and ticks every job
  // in the order added. Returns when a sleep is cut short (shutdown), or after `rounds` deadlines.
  // An exception from a job is one stderr line with its tag (repeated only when the failure
  // changes); the job stays.
  void run(std::optional<unsigned> rounds = std::nullopt);

 private:
  void pick_up();
  std::vector<Job> queued_;
  std::vector<Job> active_;
};

// Adds `job` to the process's sampler thread ("velmo-samplers"), starting the thread with the first
// job; jobs added while the thread sleeps are picked up at its next deadline. Any thread.
void add_job(Job job);

}  // namespace velmo::sampler_thread
