#include "cleanup/commands.h"

#include "cleanup/app_uninstall.h"
#include "cleanup/file_scan.h"
#include "cleanup/installed_apps.h"
#include "cleanup/startup_programs.h"
#include "cleanup/trash.h"
#include "platform/memory.h"
#include "platform/roots.h"
#include "shell/shell.h"

#include <cstdlib>
#include <memory>
#include <mutex>

namespace velmo::cleanup {

namespace {

std::mutex g_io_mutex;
std::optional<ScanIo> g_io_override;
std::optional<std::filesystem::path> g_software_root;
EnergyAttacher g_energy;

SoftwareEnv software_env() {
  SoftwareEnv env = SoftwareEnv::from(current_roots());
  std::lock_guard lock(g_io_mutex);
  if (g_software_root) env.system_root = *g_software_root;
  return env;
}

EnergyAttacher energy_attacher() {
  std::lock_guard lock(g_io_mutex);
  return g_energy;
}

ScanEnvironment scan_environment() {
  ScanEnvironment env{current_roots(), {}};
  {
    std::lock_guard lock(g_io_mutex);
    if (g_io_override) {
      env.emit = g_io_override->emit;
      return env;
    }
  }
  // emit_all only queues the event for the main loop, so the walk never waits on the page.
  env.emit = [](const ScanProgress& p) { shell::emit_all("scan-progress", to_json(p)); };
#ifdef VELMO_TEST_HOOKS
  // Lets the application tests keep the scans away from the machine's own /tmp and /var.
  if (const char* root = std::getenv("VELMO_TEST_SYSTEM_ROOT"); root && *root == '/') {
    env.roots.tmp = std::filesystem::path(root) / "tmp";
    env.roots.var = std::filesystem::path(root) / "var";
  }
#endif
  return env;
}

Json string_array(const std::vector<std::string>& v) {
  Json j = Json::array();
  for (const auto& s : v) j.push_back(s);
  return j;
}

Outcome scan_outcome(ScanKind kind) {
  auto result = run_file_scan(kind, scan_environment());
  if (!result) return Outcome::failure(result.error());
  // A full scan can list hundreds of thousands of files: the reply text is written straight from
  // the records by whoever delivers it, piece by piece while it travels, each record dropped once
  // written, and what they took is given back to the system afterwards.
  auto held = std::make_shared<ScanResult>(std::move(result).value());
  // Only compared with the size of a large reply: a lower bound that skips the escaping does.
  const std::size_t size = json_size_at_least(*held);
  return Outcome::success_stream(size, [held](const JsonSink& sink) {
    stream_json(std::move(*held), sink);
    release_free_memory();
  });
}

}  // namespace

void override_scan_io(std::optional<ScanIo> io) {
  std::lock_guard lock(g_io_mutex);
  g_io_override = std::move(io);
}

void set_energy_attacher(EnergyAttacher attach) {
  std::lock_guard lock(g_io_mutex);
  g_energy = std::move(attach);
}

void override_software_root(std::optional<std::filesystem::path> system_root) {
  std::lock_guard lock(g_io_mutex);
  g_software_root = std::move(system_root);
}

void bind_commands(CommandBinder& d) {
  d.bind("quick_scan_files", [](const Invocation&) { return scan_outcome(ScanKind::Quick); });
  // The page passes the default scan path; the full scan always covers the same fixed folders.
  d.bind("scan_files", [](const Invocation&) { return scan_outcome(ScanKind::Full); });
  d.bind("stop_scan", [](const Invocation&) {
    request_scan_stop();
    return Outcome::success();
  });
  d.bind("get_default_scan_path", [](const Invocation&) {
    auto home = default_scan_path(current_roots());
    return home ? Outcome::success(home.value()) : Outcome::failure(home.error());
  });
  d.bind("move_to_recycle_bin", [](const Invocation& inv) {
    return Outcome::success(string_array(move_to_recycle_bin(inv.strings(0), current_roots())));
  });
  d.bind("delete_permanently", [](const Invocation& inv) {
    return Outcome::success(string_array(delete_permanently(inv.strings(0), current_roots())));
  });
  d.bind("empty_recycle_bin_item", [](const Invocation& inv) {
    auto r = empty_recycle_bin_item(inv.text(0), current_roots());
    return r ? Outcome::success() : Outcome::failure(r.error());
  });
  d.bind("open_file_location", [](const Invocation&) {
    return Outcome::failure("open_file_location is only supported on Windows");
  });
  d.bind("get_startup_programs", [](const Invocation&) {
    Json list = Json::array();
    for (const auto& p : list_startup_programs(StartupEnv::from(current_roots()))) list.push_back(to_json(p));
    // The page parses the text itself.
    return Outcome::success(dump_compact(list));
  });
  d.bind("toggle_startup_program", [](const Invocation& inv) {
    auto r = toggle_startup_program(inv.params[0].get<std::string>(), inv.params[1].get<bool>(),
                                    StartupEnv::from(current_roots()));
    return r ? Outcome::success(r.value()) : Outcome::failure(r.error());
  });
  d.bind("enable_autostart", [](const Invocation&) { return Outcome::success(); });
  d.bind("get_installed_apps", [](const Invocation&) {
    return Outcome::success_text(installed_apps_text(software_env(), energy_attacher()));
  });
  d.bind("uninstall_app", [](const Invocation& inv) {
    auto r = uninstall_app(inv.params[0].get<std::string>(), software_env());
    return r ? Outcome::success() : Outcome::failure(r.error());
  });
  d.bind("dump_apps_audit", [](const Invocation&) {
    return Outcome::failure("dump_apps_audit is only available in debug builds");
  });
}

}  // namespace velmo::cleanup
