// The monitoring commands: each handler is a thin call into its module.

#include "monitor/commands.h"

#include "monitor/cpu_energy.h"
#include "monitor/cpu_history.h"
#include "monitor/device_health.h"
#include "monitor/fixed_answers.h"
#include "monitor/gpu_energy.h"
#include "monitor/network_activity.h"

namespace velmo::monitor {

namespace {

// Success says only that the request was made. cpu_history swallows a failure to create the
// thread, so the caller gets the same answer and later finds an empty history.
Outcome begin_cpu_sampling(const Invocation&) {
  cpu_history::begin_cpu_sampling();
  return Outcome::success();
}

// Takes no measurement and does not start the sampler; it answers with the values last published,
// which are 0 before the first tick.
Outcome get_cpu_realtime_watts(const Invocation&) { return Outcome::success(cpu_energy::get_cpu_realtime_watts()); }

Outcome get_gpu_energy_status(const Invocation&) { return Outcome::success(gpu_energy::get_gpu_energy_status()); }

Outcome get_network_activity(const Invocation&) { return Outcome::success(network_activity::get_network_activity()); }

Outcome get_device_health(const Invocation&) { return Outcome::success(device_health::get_device_health()); }

Outcome get_sleep_hibernate_stats(const Invocation&) { return Outcome::success(fixed_answers::sleep_hibernate_stats()); }

Outcome get_active_power_mode(const Invocation&) { return Outcome::success(fixed_answers::active_power_mode()); }

Outcome get_system_info(const Invocation&) { return Outcome::success(fixed_answers::system_info()); }

// The argument is checked by the dispatcher and then deliberately unused: no process is signalled.
Outcome kill_process(const Invocation&) { return Outcome::failure(fixed_answers::windows_only("kill_process")); }

// Fails on every call, whatever the arguments, but is bound like the rest so that callers receive
// this particular failure.
Outcome set_power_mode(const Invocation&) { return Outcome::failure(fixed_answers::windows_only("set_power_mode")); }

}  // namespace

// The strings are the names callers use, so a handler can be renamed freely but its string cannot.
// Handlers are plain functions without captured state, so nothing here has to outlive the binder.
void bind_commands(CommandBinder& d) {
  d.bind("begin_cpu_sampling", begin_cpu_sampling);
  d.bind("get_cpu_realtime_watts", get_cpu_realtime_watts);
  d.bind("get_gpu_energy_status", get_gpu_energy_status);
  d.bind("get_network_activity", get_network_activity);
  d.bind("get_device_health", get_device_health);
  d.bind("get_sleep_hibernate_stats", get_sleep_hibernate_stats);
  d.bind("get_active_power_mode", get_active_power_mode);
  d.bind("get_system_info", get_system_info);
  d.bind("kill_process", kill_process);
  d.bind("set_power_mode", set_power_mode);
}

}  // namespace velmo::monitor
