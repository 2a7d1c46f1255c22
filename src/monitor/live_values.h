#pragma once
// What the samplers share: the conversion of a reading into the integer sub-units it is published
// in (milliwatts, hundredths of a percent), and the short window of recent samples each sampler
// averages over.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

namespace velmo::live {

// A reading already scaled to its sub-unit (watts * 1000 taken in single precision), rounded to the
// nearest integer with halves away from zero. Negative and not-a-number give 0; beyond the range
// of the result, the largest value. Pure.
std::uint64_t to_sub_units(float scaled);

// The last few samples of one sampler, oldest first, behind its own mutex. Any thread.
template <class T, std::size_t N = 5>
class RecentWindow {
 public:
  // Drops the oldest sample when N are held, appends `v`, and answers the samples now held.
  std::vector<T> push(T v) {
    std::lock_guard lock(m_);
    if (q_.size() >= N) q_.pop_front();
    q_.push_back(v);
    return std::vector<T>(q_.begin(), q_.end());
  }
  void clear() {
    std::lock_guard lock(m_);
    q_.clear();
  }

 private:
  std::mutex m_;
  std::deque<T> q_;
};

}  // namespace velmo::live
