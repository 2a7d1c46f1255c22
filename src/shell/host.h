#pragma once
// Start-up side of the window shell: creates the windows of the manifest and connects their pages to
// the dispatcher. Used by app/startup only.

#include "app/dispatcher.h"
#include "platform/result.h"
#include "shell/manifest.h"

#include <gtk/gtk.h>

#include <filesystem>
#include <functional>

namespace velmo::shell {

// Records the calling thread as the main thread. Call first thing in run().
void mark_main_thread();

struct HostOptions {
  std::filesystem::path web_data_dir;  // persistent local storage of both pages (mode 0700)
  bool developer_extras = false;
};

// Creates every window of the manifest, hidden, each with its page loading. Main thread, once.
void create_windows(GtkApplication* app, const AppContext& ctx, const app::Dispatcher& dispatcher,
                    const HostOptions& options);

// Handles a built-in service call ("window", "minimize") from the page of `label`. Main thread.
// Exposed for tests: the access check and every service answer go through here.
struct BuiltinReply {
  bool ok;
  Json value;
  std::string error;
};
BuiltinReply call_builtin(const std::string& label, std::string_view service, std::string_view command,
                          const Json& args);

// Opens an address in the desktop's default application; only http, https, mailto and tel.
velmo::Result<void> open_external(const std::string& address);

#ifdef VELMO_TEST_HOOKS
// Starts answering test requests on the Unix socket at `path` (see test_control.cpp). Main thread.
void start_test_control(const std::string& path);
// Evaluates `script` as the body of an async function in the page of `label`; `done` gets the
// JSON text of its value or an error. Main thread.
void evaluate_in_page(const std::string& label, const std::string& script,
                      std::function<void(bool ok, std::string json_or_error)> done);
// Native state of a window for tests (visible, size, position, flags).
Json window_state(const std::string& label);
// Sends a close request to the window, as the window manager would.
void request_close(const std::string& label);
#endif

}  // namespace velmo::shell
