#include "app/setup.h"

#include "app/startup.h"
#include "shell/shell.h"

#include <chrono>
#include <thread>

namespace velmo::app {

namespace {

void show_fallback() {
  std::this_thread::sleep_for(std::chrono::seconds(5));
  shell::post_to_main([] {
    if (!shell::window_exists(shell::kMainWindow)) return;
    auto visible = shell::is_window_visible(shell::kMainWindow);
    if (!visible || visible.value()) return;
    (void)shell::show_window(shell::kMainWindow);
    (void)shell::focus_window(shell::kMainWindow);
  });
}

}  // namespace

Result<void> setup_app() {
  if (!AUTOSTART_HIDDEN) {
    try {
      std::thread(show_fallback).detach();
    } catch (const std::system_error&) {
      return make_error("failed to spawn thread");
    }
  }
  return {};
}

void before_quit() {}

}  // namespace velmo::app
