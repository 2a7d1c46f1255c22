#include "agent/agent_scheduler.h"

#include "agent/agent_scan.h"
#include "agent/agent_state.h"
#include "platform/clock.h"
#include "platform/rfc3339.h"
#include "platform/runtime.h"
#include "shell/notifications.h"
#include "shell/shell.h"

#include <fmt/format.h>

#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>

namespace velmo::agent_scheduler {

std::atomic<bool> SCHEDULER_STARTED{false};

namespace {

Outlets shell_outlets() {
  Outlets o;
  o.notify = [](const std::string& summary, const std::string& body) { return shell::notify(summary, body); };
  o.emit_all = [](const std::string& event, const Json& payload) -> Result<void> {
    shell::emit_all(event, payload);
    return {};
  };
  return o;
}

struct OutletSlot {
  std::mutex m;
  std::shared_ptr<const Outlets> o;
};
OutletSlot& outlet_slot() {
  static auto* s = new OutletSlot;
  return *s;
}
std::shared_ptr<const Outlets> outlets() {
  auto& s = outlet_slot();
  std::lock_guard lock(s.m);
  if (!s.o) s.o = std::make_shared<const Outlets>(shell_outlets());
  return s.o;
}

}  // namespace

bool scan_due(const std::string& schedule, const std::optional<std::string>& last_run, std::chrono::system_clock::time_point now) {
  if (schedule == "manual") return false;
  if (!last_run) return true;
  const auto last = rfc3339::parse(*last_run);
  if (!last) return true;
  const auto hours = std::chrono::duration_cast<std::chrono::hours>(now - *last).count();  // truncates toward zero
  return hours >= (schedule == "weekly" ? 168 : 24);
}

std::string format_co2_g(double g) {
  if (!std::isfinite(g) || g <= 0) return "0 g CO2";
  if (g < 1000) return fmt::format("{} g CO2", static_cast<long long>(std::round(g)));
  return format_fixed(g / 1000, 2) + " kg CO2";
}

void set_outlets(std::optional<Outlets> next) {
  auto& s = outlet_slot();
  std::lock_guard lock(s.m);
  s.o = next ? std::make_shared<const Outlets>(std::move(*next)) : nullptr;
}

Check check_and_run() {
  const agent::AgentState state = agent::read_agent_state();
  if (state.schedule == "manual") return Check::Manual;
  if (!scan_due(state.schedule, state.last_run, clock::wall_now())) return Check::NotDue;

  double g = agent::kFallbackGridIntensity;
  const auto& cached = state.user_grid_intensity_g_per_kwh;
  if (cached && std::isfinite(*cached) && *cached > 0)
    g = *cached;
  else
    std::fprintf(stderr, "[agent-scheduler] no cached grid intensity, falling back to %g g CO2/kWh\n", agent::kFallbackGridIntensity);

  auto scan = agent::run_agent_scan_internal(g);
  if (!scan) {
    std::fprintf(stderr, "Scheduled agent scan failed: %s\n", scan.error().c_str());
    return Check::ScanFailed;
  }
  const agent::AgentScanResult& result = scan.value();
  // The run's time is kept in memory as well, so a failed write does not bring another scan.
  if (auto w = agent::write_agent_run(result); !w)
    std::fprintf(stderr, "Scheduled agent scan persist failed: %s\n", w.error().c_str());

  const std::size_t findings = result.files.size() + result.startup.size() + result.processes.size();
  const auto o = outlets();
  if (auto n = o->notify("Velmo Agent ran", fmt::format("Found {} opportunities, {} discoverable", findings,
                                                         format_co2_g(result.total_co2_savings_g)));
      !n)
    std::fprintf(stderr, "Scheduled agent scan notification failed: %s\n", n.error().c_str());
  if (auto e = o->emit_all("velmo:agentRunComplete", agent::to_json(result)); !e)
    std::fprintf(stderr, "Scheduled agent scan emit failed: %s\n", e.error().c_str());
  return Check::Ran;
}

void run_loop() {
  do {
    try {
      (void)check_and_run();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "[agent-scheduler] check failed: %s\n", e.what());
    }
  } while (clock::sleep_for(std::chrono::seconds(3600)));
}

namespace {
// The task's end, for wait_until_stopped.
std::mutex g_end_m;
std::condition_variable g_end_cv;
bool g_ended = false;
}  // namespace

void start_scheduler() {
  if (SCHEDULER_STARTED.exchange(true)) return;
  runtime::start_background_thread("velmo-scheduler", [] {
    struct Ended {
      ~Ended() {
        {
          std::lock_guard lock(g_end_m);
          g_ended = true;
        }
        g_end_cv.notify_all();
      }
    } ended;
    run_loop();
  });
}

bool wait_until_stopped(std::chrono::milliseconds limit) {
  if (!SCHEDULER_STARTED.load()) return false;
  std::unique_lock lock(g_end_m);
  return g_end_cv.wait_for(lock, limit, [] { return g_ended; });
}

}  // namespace velmo::agent_scheduler
