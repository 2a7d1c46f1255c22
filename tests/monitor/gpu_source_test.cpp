// Where GPU power comes from: a fake nvidia-smi first (and alone) on PATH, RAPL counters in a fixture
// tree whose second reading is written while the sampler sleeps its 500 ms.
#include "agent/agent_state.h"
#include "monitor/cpu_tdp.h"
#include "monitor/gpu_energy.h"
#include "platform/clock.h"

#include "fixture_tree.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fstream>
#include <sstream>

namespace velmo::gpu_energy {
namespace {

namespace fs = std::filesystem;

class GpuSource : public monitor_testing::FixtureTree {
 protected:
  void SetUp() override {
    FixtureTree::SetUp();
    tools_ = root_ / "bin";
    fs::create_directories(tools_);
    const char* old = std::getenv("PATH");
    old_path_ = old ? old : "";
    ::setenv("PATH", tools_.c_str(), 1);
    detail::reset_source();
  }
  void TearDown() override {
    ::setenv("PATH", old_path_.c_str(), 1);
    detail::reset_source();
    FixtureTree::TearDown();
  }
  // A fake nvidia-smi that logs its arguments and environment, then runs `body`.
  void fake_nvidia(const std::string& body) {
    const fs::path p = tools_ / "nvidia-smi";
    std::ofstream(p) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> " << (root_ / "argv.log").string()
                     << "; done\nprintf 'LC_ALL=%s\\n' \"$LC_ALL\" >> " << (root_ / "argv.log").string() << "\n"
                     << body << "\n";
    fs::permissions(p, fs::perms::owner_all);
  }
  std::string argv_log() {
    std::ifstream in(root_ / "argv.log");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // A RAPL package with a GPU zone whose counter reads `first`, then `second` after the sleep.
  void rapl_zone(const std::string& name, std::uint64_t first) {
    put(pkg_ + "name", "package-0\n");
    put(pkg_ + "intel-rapl:0:0/name", "core\n");
    put(pkg_ + "intel-rapl:0:1/name", name + "\n");
    put(pkg_ + "intel-rapl:0:1/energy_uj", std::to_string(first) + "\n");
  }
  // A clock whose sleeps write the counter's next reading, as the hardware would advance it.
  clock::Source counter_clock(std::uint64_t second) {
    auto src = fake_.source();
    const fs::path file = path(pkg_ + "intel-rapl:0:1/energy_uj");
    auto sleep = src.sleep_for;
    src.sleep_for = [file, second, sleep, this](std::chrono::milliseconds d) {
      slept_ += d;
      std::ofstream(file) << second << "\n";
      return sleep(d);
    };
    return src;
  }
  const std::string pkg_ = "sys/class/powercap/intel-rapl/intel-rapl:0/";
  fs::path tools_;
  std::string old_path_;
  clock::FakeClock fake_{1'800'000'000};
  std::chrono::milliseconds slept_{0};
};

TEST_F(GpuSource, NvidiaToolOutputs) {
  struct Case {
    const char* name;
    const char* body;
    std::optional<float> want;
  };
  const Case cases[] = {
      {"Number", "echo 23.45", 23.45f},
      {"NotAvailable", "echo '[N/A]'", std::nullopt},
      {"TwoGpusFirstLineCounts", "printf '12.5\\n80.1\\n'", 12.5f},
      {"FailureStatus", "echo 23.45; exit 1", std::nullopt},
      {"NothingPrinted", "exit 0", std::nullopt},
      {"Garbage", "printf '\\377\\376 watts'", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(root_ / "argv.log");
    fake_nvidia(c.body);
    EXPECT_EQ(nvidia_power_draw(), c.want);
    EXPECT_EQ(argv_log(), "--query-gpu=power.draw\n--format=csv,noheader,nounits\nLC_ALL=C\n");
  }
}

TEST_F(GpuSource, MissingToolGivesNothing) { EXPECT_EQ(nvidia_power_draw(), std::nullopt); }

TEST_F(GpuSource, HungToolIsCutAtFiveSecondsAndReaped) {
  const fs::path pid_file = root_ / "pid";
  const fs::path ended = root_ / "ended";
  fake_nvidia("echo $$ > " + pid_file.string() + "; /bin/sleep 60; touch " + ended.string());
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(nvidia_power_draw(), std::nullopt);
  // Given its five seconds, however long the machine then took to stop it, and never let run on.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(4900));
  EXPECT_FALSE(fs::exists(ended)) << "the hung tool was waited for";
  std::ifstream in(pid_file);
  pid_t pid = 0;
  ASSERT_TRUE(in >> pid);
  // Reaped: not even a zombie is left under that pid.
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

TEST_F(GpuSource, RaplCountersOverHalfASecond) {
  struct Case {
    const char* name;
    std::string zone;
    std::uint64_t first, second;
    std::optional<float> want;
  };
  const Case cases[] = {
      {"FiveWatts", "uncore", 1'000'000, 3'500'000, 5.0f},
      {"UpperCaseGpuZone", "GPU", 0, 500'000, 1.0f},
      {"Wrapped", "uncore", 3'500'000, 1'000'000, std::nullopt},
      {"NoGpuZone", "uncore0", 1'000'000, 3'500'000, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rapl_zone(c.zone, c.first);
    clock::ScopedClock scoped(counter_clock(c.second));
    slept_ = {};
    EXPECT_EQ(intel_rapl_gpu_watts(roots_), c.want);
    if (c.want) {
      EXPECT_EQ(slept_, std::chrono::milliseconds(500));
    }
  }
}

TEST_F(GpuSource, RaplCounterThatCannotBeReadGivesNothing) {
  rapl_zone("uncore", 1);
  put(pkg_ + "intel-rapl:0:1/energy_uj", "");  // root-only counters read as nothing
  clock::ScopedClock scoped(counter_clock(5));
  EXPECT_EQ(intel_rapl_gpu_watts(roots_), std::nullopt);
  EXPECT_EQ(slept_, std::chrono::milliseconds(0));
}

TEST_F(GpuSource, DetectionOrder) {
  struct Case {
    const char* name;
    std::optional<const char*> tool;
    bool rapl;
    Source want;
  };
  const Case cases[] = {
      {"NvidiaFirst", "echo 23.45", true, Source::Nvidia},
      {"NotAvailableMarkFallsToRapl", "echo '[N/A]'", true, Source::IntelIgpu},
      {"FailingToolFallsToRapl", "exit 1", true, Source::IntelIgpu},
      {"NoToolNoZone", std::nullopt, false, Source::Unavailable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(tools_ / "nvidia-smi");
    fs::remove_all(path("sys/class/powercap"));
    if (c.tool) fake_nvidia(*c.tool);
    if (c.rapl) rapl_zone("uncore", 100);
    clock::ScopedClock scoped(counter_clock(600'100));
    EXPECT_EQ(detect_source(roots_), c.want);
  }
}

TEST_F(GpuSource, SourceIsDetectedOnceAndSampledByIt) {
  fake_nvidia("echo 23.45");
  EXPECT_EQ(source(), Source::Nvidia);
  fake_nvidia("exit 1");
  fs::remove(root_ / "argv.log");
  EXPECT_EQ(source(), Source::Nvidia);
  EXPECT_EQ(argv_log(), "");  // the tool did not run again

  // Sampling a failing tool under "nvidia" is a tick of nothing; the iGPU path without RAPL too.
  EXPECT_EQ(sample_current(Source::Nvidia, kNvidiaReferenceWatts, 6, roots_), (Sample{0, 0}));
  EXPECT_EQ(sample_current(Source::IntelIgpu, kNvidiaReferenceWatts, 6, roots_), (Sample{0, 0}));
  EXPECT_EQ(sample_current(Source::Unavailable, kNvidiaReferenceWatts, 6, roots_), (Sample{0, 0}));
  fake_nvidia("echo 75.0");
  EXPECT_EQ(sample_current(Source::Nvidia, kNvidiaReferenceWatts, 6, roots_), (Sample{75, 100}));
  // The reference the sampler ticks with is 60 W: 30 W is half of it (50 W would make it 60 %).
  fake_nvidia("echo 30.0");
  EXPECT_EQ(sample_current(Source::Nvidia, kNvidiaReferenceWatts, 6, roots_), (Sample{30, 50}));
  rapl_zone("uncore", 1'000'000);
  clock::ScopedClock scoped(counter_clock(3'500'000));
  const Sample igpu = sample_current(Source::IntelIgpu, kNvidiaReferenceWatts, 6, roots_);
  EXPECT_EQ(igpu.watts, 5.0f);
  EXPECT_FLOAT_EQ(igpu.util_pct, 5.0f / 6.0f * 100.0f);
}

TEST_F(GpuSource, TheSamplersTickTakesUtilisationAsAShareOfSixtyWatts) {
  agent::detail::reset_memory();
  cpu_tdp::detail::reset_cache();
  sample_window().clear();
  clock::ScopedClock scoped(fake_.source());
  fake_nvidia("echo 30.0");
  sampler_thread::Job job = detail::make_job();
  ASSERT_TRUE(job.prime());
  job.tick();
  EXPECT_EQ(CURRENT_MILLIWATTS.load(), 30000u);
  EXPECT_EQ(CURRENT_UTIL_BPS.load(), 5000u) << "30 W is half the 60 W reference";
  CURRENT_MILLIWATTS = 0;
  CURRENT_UTIL_BPS = 0;
  sample_window().clear();
  agent::detail::reset_memory();
  cpu_tdp::detail::reset_cache();
}

}  // namespace
}  // namespace velmo::gpu_energy
