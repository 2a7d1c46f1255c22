#pragma once
// What the rest of the program may ask of the window shell. GTK and WebKit are touched only on the
// main thread: the functions marked "any thread" carry themselves over to it; the others must be
// called there (use call_on_main from a worker).

#include "platform/json.h"
#include "platform/result.h"

#include <functional>
#include <future>
#include <optional>
#include <string>
#include <type_traits>

namespace velmo::shell {

inline constexpr const char* kMainWindow = "main";
inline constexpr const char* kPopupWindow = "agent-popup";

// Runs `fn` on the main loop. The closure is freed even if the loop never runs it. Any thread.
void post_to_main(std::function<void()> fn);

// True on the thread that runs the main loop.
bool on_main_thread();

// Runs `fn` on the main loop and waits for its value. Any thread; inline on the main thread.
template <class F>
auto call_on_main(F&& fn) -> std::invoke_result_t<F> {
  using R = std::invoke_result_t<F>;
  if (on_main_thread()) return fn();
  auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(fn));
  auto fut = task->get_future();
  post_to_main([task] { (*task)(); });
  return fut.get();
}

// Sends a backend event to every window's page. Queued for a page that has not finished loading.
// Any thread.
void emit_all(const std::string& event, const Json& payload);

// Sends a backend event to the page of one window. Any thread.
void emit_to(const std::string& label, const std::string& event, const Json& payload);

// Window operations by label ("main", "agent-popup"). Main thread. A missing window is an error
// "window {label} not found".
bool window_exists(const std::string& label);
Result<void> show_window(const std::string& label);
Result<void> hide_window(const std::string& label);
Result<void> focus_window(const std::string& label);
Result<void> unminimize_window(const std::string& label);
Result<bool> is_window_visible(const std::string& label);
// Moves the window's top-left corner, in logical pixels of the desktop.
Result<void> set_window_position(const std::string& label, int x, int y);

struct MonitorGeometry {
  int x = 0, y = 0, width = 0, height = 0;  // logical pixels
  double scale = 1.0;
  // What the desktop's panels and docks leave of it, in logical pixels.
  int work_x = 0, work_y = 0, work_width = 0, work_height = 0;
};
// The monitor the window is on; nullopt when there is none.
std::optional<MonitorGeometry> window_monitor(const std::string& label);
// The primary monitor (or the first one); nullopt when there is no monitor at all.
std::optional<MonitorGeometry> primary_monitor();

// Ends the process with `status` at once, without running static destructors while threads run.
[[noreturn]] void exit_process(int status);

}  // namespace velmo::shell
