/*
 * Sets up one power measurement of the running processes and returns the callback that later
 * writes its figures into the list of applications. The first half gathers the reading hooks and
 * starts measuring before the list is known. The callback then ends the measurement against the
 * finished list and copies the results back by position. The measurement itself is the only state
 * the two halves share.
 */
#include "app/app_energy.h"

#include "monitor/app_power.h"
#include "monitor/cpu_energy.h"
#include "monitor/cpu_history.h"
#include "platform/roots.h"

#include <memory>
#include <unistd.h>

namespace velmo::app {

cleanup::EnergyFinish begin_installed_app_energy() {
  const Roots roots = current_roots();
  const cleanup::SoftwareEnv env = cleanup::SoftwareEnv::from(roots);
  app_power::Sources src;
  src.proc = roots.proc;
  // The CPU power sampler's reading, in single precision as published.
  src.cpu_watts = [] { return static_cast<float>(cpu_energy::CURRENT_MILLIWATTS.load()) / 1000.0f; };
  src.logical_cpus = [] {
    const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<unsigned>(n) : 1u;
  };
  // The process's CPU history, created on first use (which does not start its thread).
  src.history = [] {
    const cpu_history::CpuHistory& h = cpu_history::global();
    const auto window = h.aggregate_window();
    return std::pair<double, std::unordered_map<std::uint32_t, double>>{
        h.window_seconds_available(), std::unordered_map<std::uint32_t, double>(window.begin(), window.end())};
  };
  // The environment is captured by value because the hook moves into the measurement, which lives
  // on after this function returns.
  src.owners = [env](const std::vector<std::string>& paths) { return cleanup::dpkg_owners(paths, env); };
  src.known_owners = [env](const std::vector<std::string>& paths) {
    return cleanup::dpkg_owners(paths, env, cleanup::OwnerQuery::KnownOnly);
  };

  auto measuring = app_power::Measurement::begin(std::move(src));
  if (!measuring) return {};
  // Copies of the callback share this one measurement, which lives until the last copy is gone.
  auto m = std::make_shared<app_power::Measurement>(std::move(*measuring));
  return [m](std::vector<cleanup::InstalledApp>& apps) {
    std::vector<app_power::AppTarget> targets;
    targets.reserve(apps.size());
    for (const auto& a : apps) targets.push_back({a.name, a.install_location});
    const auto power = m->finish(std::move(targets));
    if (!power) return;
    // Targets were pushed in list order, so equal indexes mean the same application; the second
    // bound guards against a shorter result. A figure that is absent leaves its field as it was.
    for (std::size_t i = 0; i < apps.size() && i < power->size(); ++i) {
      const auto& p = (*power)[i];
      auto& a = apps[i];
      if (p.running_pid_count) a.running_pid_count = *p.running_pid_count;
      if (p.current_mw) a.current_mw = p.current_mw;
      a.window_size_seconds = p.window_size_seconds;
      if (p.window_cpu_seconds) a.window_cpu_seconds = *p.window_cpu_seconds;
      if (p.window_avg_mw) a.window_avg_mw = p.window_avg_mw;
    }
  };
}

}  // namespace velmo::app
