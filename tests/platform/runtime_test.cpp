// The bounded task pool and the serial lane: floods queue within the bound, waits outside lend their
// place, returning waiters go first, idle workers end, nothing escapes a task.
#include "platform/process.h"
#include "platform/runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace velmo::runtime {
namespace {

using namespace std::chrono_literals;

// A gate tasks wait at until the test opens it.
class Gate {
 public:
  void wait() {
    std::unique_lock lock(m_);
    cv_.wait(lock, [&] { return open_; });
  }
  void open() {
    std::lock_guard lock(m_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool open_ = false;
};

// Polls `pred` for up to 20 s (the machine may be loaded); true once it holds.
template <class F>
bool eventually(F pred) {
  const auto end = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(2ms);
  }
  return pred();
}

std::size_t os_threads() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

PoolLimits limits(std::size_t slots, std::size_t lendable, std::chrono::milliseconds idle_life = 30s) {
  PoolLimits l;
  l.slots = slots;
  l.lendable = lendable;
  l.idle_life = idle_life;
  return l;
}

TEST(TaskPool, AFloodQueuesWithinTheBoundAndEveryTaskRuns) {
  const std::size_t before = os_threads();
  Gate gate;
  std::atomic<int> done{0};
  {
    TaskPool pool(limits(4, 4));
    for (int i = 0; i < 2000; ++i)
      pool.spawn("flood", [&] {
        gate.wait();
        ++done;
      });
    ASSERT_TRUE(eventually([&] { return pool.stats().running == 4; }));
    const PoolStats s = pool.stats();
    EXPECT_EQ(s.queued, 1996u);
    EXPECT_LE(s.threads, 4u);
    EXPECT_LE(os_threads(), before + 4);
    gate.open();
    ASSERT_TRUE(eventually([&] { return done.load() == 2000; }));
    EXPECT_LE(pool.stats().peak_threads, 4u);
  }
  EXPECT_EQ(done.load(), 2000);
}

TEST(TaskPool, AWaitOutsideLendsItsPlaceUntilTheLendableAreOut) {
  Gate outside;
  std::atomic<int> waiting{0};
  TaskPool pool(limits(2, 2));
  auto waiter = [&] {
    WaitOutside lend;
    ++waiting;
    outside.wait();
  };
  pool.spawn("wait", waiter);
  pool.spawn("wait", waiter);
  ASSERT_TRUE(eventually([&] { return waiting.load() == 2; }));

  // Both places are lent: quick work still runs while the two wait.
  std::atomic<bool> quick{false};
  pool.spawn("quick", [&] { quick = true; });
  EXPECT_TRUE(eventually([&] { return quick.load(); })) << "a quick task waited behind tasks that wait outside";
  EXPECT_EQ(pool.stats().lent, 2u);

  // Nothing more can be lent: two more waiters keep their places, so later work queues.
  pool.spawn("wait", waiter);
  pool.spawn("wait", waiter);
  ASSERT_TRUE(eventually([&] { return waiting.load() == 4; }));
  std::atomic<bool> later{false};
  pool.spawn("later", [&] { later = true; });
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(later.load()) << "more threads than slots + lendable were started";
  const PoolStats s = pool.stats();
  EXPECT_EQ(s.lent, 2u);
  EXPECT_EQ(s.running, 2u);
  EXPECT_LE(s.threads, 4u);

  outside.open();
  EXPECT_TRUE(eventually([&] { return later.load(); }));
  EXPECT_LE(pool.stats().peak_threads, 4u);
}

TEST(TaskPool, AReturningWaiterGoesBeforeTasksNotStarted) {
  TaskPool pool(limits(1, 1));
  Gate outside, busy;
  std::mutex m;
  std::vector<std::string> order;
  auto note = [&](std::string what) {
    std::lock_guard lock(m);
    order.push_back(std::move(what));
  };
  std::atomic<bool> lent{false}, b_started{false};
  pool.spawn("a", [&] {
    {
      WaitOutside lend;
      lent = true;
      outside.wait();
    }
    note("a resumed");
  });
  ASSERT_TRUE(eventually([&] { return lent.load(); }));
  pool.spawn("b", [&] {
    b_started = true;
    busy.wait();
    note("b done");
  });
  ASSERT_TRUE(eventually([&] { return b_started.load(); }));
  pool.spawn("c", [&] { note("c ran"); });
  outside.open();  // a wants its place back while b holds it and c waits for one
  // Only once a is known to be waiting for its place does b give it up; a fixed pause lost that race
  // on a loaded machine.
  ASSERT_TRUE(eventually([&] { return pool.stats().returning == 1; }));
  busy.open();
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(m);
    return order.size() == 3;
  }));
  EXPECT_EQ(order, (std::vector<std::string>{"b done", "a resumed", "c ran"}));
}

TEST(TaskPool, AProgramRunLendsItsPlace) {
  TaskPool pool(limits(1, 1));
  std::atomic<bool> tool_started{false}, tool_done{false}, quick{false};
  std::atomic<bool> quick_before_tool{false};
  pool.spawn("tool", [&] {
    tool_started = true;
    auto r = run_process({"sleep", "2"});
    tool_done = true;
    EXPECT_TRUE(r.ok());
  });
  // The quick task comes once the tool's task holds the only place.
  EXPECT_TRUE(eventually([&] { return tool_started.load(); }));
  pool.spawn("quick", [&] {
    quick_before_tool = !tool_done.load();
    quick = true;
  });
  ASSERT_TRUE(eventually([&] { return quick.load() && tool_done.load(); }));
  EXPECT_TRUE(quick_before_tool.load()) << "the only place was held while a program ran";
}

TEST(TaskPool, AnExceptionBecomesOneLineAndTheWorkerGoesOn) {
  TaskPool pool(limits(1, 0));
  std::atomic<bool> after{false};
  testing::internal::CaptureStderr();
  pool.spawn("thrower", [] { throw std::runtime_error("boom"); });
  pool.spawn("after", [&] { after = true; });
  ASSERT_TRUE(eventually([&] { return after.load(); }));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[thrower] task failed: boom\n");
}

TEST(TaskPool, IdleWorkersEndAndComeBackWhenNeeded) {
  TaskPool pool(limits(4, 0, 50ms));
  std::atomic<int> done{0};
  for (int i = 0; i < 8; ++i) pool.spawn("t", [&] { ++done; });
  ASSERT_TRUE(eventually([&] { return done.load() == 8; }));
  EXPECT_TRUE(eventually([&] { return pool.stats().threads == 0; })) << "idle workers must end";
  pool.spawn("t", [&] { ++done; });
  EXPECT_TRUE(eventually([&] { return done.load() == 9; }));
}

TEST(TaskPool, TheDestructorRunsWhatWasQueued) {
  std::atomic<int> done{0};
  {
    TaskPool pool(limits(2, 0));
    for (int i = 0; i < 200; ++i)
      pool.spawn("t", [&] {
        std::this_thread::sleep_for(100us);
        ++done;
      });
  }
  EXPECT_EQ(done.load(), 200);
}

TEST(TaskPool, WaitOutsideOffThePoolDoesNothing) {
  WaitOutside here;  // the test's own thread: no pool, no place to lend
  TaskPool pool(limits(1, 1));
  std::atomic<bool> ran{false};
  pool.spawn("t", [&] { ran = true; });
  EXPECT_TRUE(eventually([&] { return ran.load(); }));
  EXPECT_EQ(pool.stats().lent, 0u);
}

TEST(SerialLane, RunsInOrderOnOneOtherThreadAndSurvivesAThrow) {
  std::vector<int> seen;
  std::set<std::thread::id> threads;
  std::mutex m;
  {
    SerialLane lane("test-lane");
    testing::internal::CaptureStderr();
    lane.post([] { throw std::runtime_error("first"); });
    for (int i = 0; i < 1000; ++i)
      lane.post([&, i] {
        std::lock_guard lock(m);
        seen.push_back(i);
        threads.insert(std::this_thread::get_id());
      });
  }  // the destructor waits for what was posted
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[test-lane] task failed: first\n");
  ASSERT_EQ(seen.size(), 1000u);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(seen[i], i);
  EXPECT_EQ(threads.size(), 1u);
  EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
}

}  // namespace
}  // namespace velmo::runtime
