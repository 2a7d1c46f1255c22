// The main thread: which one it is, how work gets there, and how the process ends.
#include "shell/shell.h"

#include "platform/runtime.h"

#include <glib.h>

#include <cstdio>
#include <exception>
#include <thread>
#include <unistd.h>

namespace velmo::shell {

namespace {

std::thread::id g_main_thread_id;

}  // namespace

void mark_main_thread() { g_main_thread_id = std::this_thread::get_id(); }

bool on_main_thread() { return std::this_thread::get_id() == g_main_thread_id; }

void post_to_main(std::function<void()> fn) {
  auto* boxed = new std::function<void()>(std::move(fn));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        try {
          (*static_cast<std::function<void()>*>(data))();
        } catch (const std::exception& e) {
          std::fprintf(stderr, "[shell] main-thread task failed: %s\n", e.what());
        }
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void exit_process(int status) {
  runtime::run_exit_hooks();
  runtime::begin_shutdown();
  std::fflush(nullptr);
  // No static destructors while worker threads may still run.
  ::_exit(status);
}

}  // namespace velmo::shell
