// Many threads changing the state at once: every change must land exactly once.
#include "agent/agent_state.h"
#include "agent/state_commands.h"
#include "app/dispatcher.h"
#include "store_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace velmo::agent {
namespace {

using testing_support::StoreTest;

TEST_F(StoreTest, EightThreadsOfMixedChangesPlusAStaleSaveLoseNothing) {
  // A monotonic clock that runs fast, so the figures are written often while the others change.
  auto ticks = std::make_shared<std::atomic<std::int64_t>>(0);
  use_clock(clock::Source{
      [] { return std::chrono::system_clock::now(); },
      [ticks] { return clock::MonoTime(std::chrono::seconds(ticks->fetch_add(1) / 8)); },
      [](std::chrono::milliseconds) { return true; }});

  app::Dispatcher d([](std::string, std::function<void()> fn) { fn(); });
  bind_state_commands(d);
  auto call = [&](std::string_view name, const Json& args) {
    Outcome out;
    d.dispatch(name, args, "main", [&](const Outcome& o) { out = o; });
    return out;
  };
  const Json stale = call("get_agent_state", Json::object()).value;  // also creates the file

  constexpr int kThreads = 8, kChanges = 200;
  std::atomic<int> failures{0};
  std::atomic<bool> stop_watch{false}, marker_fell{false};

  // Reads the file as it stands on disk, again and again: a marker once true must stay true.
  std::thread watcher([&] {
    while (!stop_watch) {
      auto text = read_file(agent_state_path());
      if (!text) continue;
      auto s = parse_agent_state(text.value());
      if (!s) continue;  // a read racing the rename may meet no file; never a torn one
      const AgentState& v = s.value();
      if (!(v.stats_reset_v1 && v.notification_defaults_v1 && v.notification_defaults_v2 && v.notification_defaults_v3))
        marker_fell = true;
    }
  });

  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kChanges; ++i) {
        switch (i % 4) {
          case 0: {
            AgentScanResult run;
            run.scanned_at = "t" + std::to_string(t) + "-" + std::to_string(i);
            run.total_co2_savings_g = 1.5;
            run.total_energy_savings_kwh = 0.25;
            if (!write_agent_run(run)) ++failures;
            break;
          }
          case 1:
            add_daily_figure(DailyFigure::CpuJoules, 2.0);
            add_daily_figure(DailyFigure::UptimeHours, 0.5);
            break;
          case 2: {
            Json settings = {{"quiet_hours", {{"start", std::to_string(t) + ":00"}}}};
            if (!call("update_notification_settings", Json{{"settings", settings}}).ok) ++failures;
            break;
          }
          case 3:
            if (!update_agent_state([](AgentState& s, StateOrigin) {
                  s.daily_metrics.throttling_minutes["2099-01-01"] += 1;
                  return true;
                }))
              ++failures;
            break;
        }
        if (t == 0 && i == kChanges / 2) {
          Json page = stale;
          page["schedule"] = "weekly";
          page["stats_reset_v1"] = false;
          page["notification_defaults_v1"] = false;
          if (!call("save_agent_state", Json{{"state", page}}).ok) ++failures;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  ASSERT_TRUE(flush_daily_figures().ok());
  stop_watch = true;
  watcher.join();

  EXPECT_EQ(failures.load(), 0);
  EXPECT_FALSE(marker_fell.load());
  detail::reset_memory();  // what the file holds, without the memory's help
  const AgentState s = read_agent_state();
  constexpr int kEach = kThreads * kChanges / 4;
  EXPECT_EQ(s.lifetime_runs, static_cast<std::uint64_t>(kEach));
  EXPECT_EQ(s.lifetime_co2_savings_g, 1.5 * kEach);
  EXPECT_EQ(s.lifetime_energy_savings_kwh, 0.25 * kEach);
  EXPECT_EQ(s.history.size(), kHistoryLimit);
  EXPECT_EQ(s.daily_metrics.throttling_minutes.at("2099-01-01"), static_cast<std::uint32_t>(kEach));
  double cpu = 0, uptime = 0;
  for (const auto& [date, v] : s.daily_metrics.cpu_joules) cpu += v;
  for (const auto& [date, v] : s.daily_metrics.uptime_hours) uptime += v;
  EXPECT_EQ(cpu, 2.0 * kEach);
  EXPECT_EQ(uptime, 0.5 * kEach);
  EXPECT_EQ(s.schedule, "weekly");
  EXPECT_TRUE(s.stats_reset_v1 && s.notification_defaults_v1);
}

}  // namespace
}  // namespace velmo::agent
