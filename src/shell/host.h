#pragma once
// Start-up side of the window shell: creates the windows of the manifest and connects their pages to
// the command router it is given. Used by app/startup only.

#include "platform/command.h"
#include "platform/result.h"
#include "shell/manifest.h"

#include <gtk/gtk.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace velmo::shell {

// Records the calling thread as the main thread. Call first thing in run().
void mark_main_thread();

struct HostOptions {
  std::filesystem::path web_data_dir;  // persistent local storage of both pages (mode 0700)
  bool developer_extras = false;
};

// Delivers the one reply of a page's command call; may be called from any thread. Takes the
// outcome over, so a reply of megabytes is handed on without a copy.
using CommandReply = std::function<void(Outcome)>;
// Routes a page's command call: false when `name` is not a command (the shell then answers
// "Command {name} not found"); otherwise `reply` is called exactly once, from any thread. Called on
// the main thread.
using CommandRouter = std::function<bool(std::string_view name, Json args, std::string window, CommandReply reply)>;

// Creates every window of the manifest, hidden, each with its page loading; the pages' command
// calls go to `router`. Main thread, once.
void create_windows(GtkApplication* app, const AppContext& ctx, CommandRouter router, const HostOptions& options);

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
// Answers the test socket's {"native": name, ...} with `answer(request)`, for parts above the shell
// (the app's show fallback). Start-up, main thread; a later one of the same name replaces it.
void add_test_request(std::string name, std::function<Json(const Json& request)> answer);
#endif

}  // namespace velmo::shell
