#include "app/startup.h"

#include "agent/agent_state.h"
#include "app/command_binders.h"
#include "app/dispatcher.h"
#include "app/instance_lock.h"
#include "app/setup.h"
#include "platform/dotenv.h"
#include "platform/glib_holders.h"
#include "platform/process.h"
#include "platform/roots.h"
#include "platform/runtime.h"
#include "shell/host.h"
#include "shell/manifest.h"
#include "shell/shell.h"

#include <fmt/format.h>
#include <gtk/gtk.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <pthread.h>
#include <unistd.h>

namespace velmo::app {

std::atomic<bool> AUTOSTART_HIDDEN{false};

namespace {

constexpr std::size_t kContextStack = 8 * 1024 * 1024;

struct ContextJob {
  std::optional<shell::AppContext> context;
  bool panicked = false;
};

void* build_context_thread(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  pthread_setname_np(pthread_self(), "velmo-context");
  try {
    job->context = shell::build_app_context();
  } catch (...) {
    job->panicked = true;
  }
  return nullptr;
}

// The pages run short bursts of script every few seconds, which JavaScriptCore's optimising tier
// compiles again and again, throwing the code away between them: without that tier a shown System
// or Apps view costs about an eighth less, and the longest script (drawing a scan's results) still
// ends within about 20 ms.
void quiet_page_compiler() { set_for_page_processes("JSC_useDFGJIT", "false"); }

[[noreturn]] void fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::_Exit(101);
}

shell::AppContext build_context_on_big_stack() {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStack);
  ContextJob job;
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, build_context_thread, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) fatal(fmt::format("unable to create thread with 8MiB stack: {}", std::strerror(rc)));
  pthread_join(thread, nullptr);
  if (job.panicked || !job.context) fatal("the generated application context panicked during creation");
  return std::move(*job.context);
}

struct App {
  Dispatcher dispatcher{[](std::string tag, std::function<void()> fn) { runtime::spawn(std::move(tag), std::move(fn)); }};
  shell::AppContext context;
  bool started = false;
  int lock_fd = -1;
};

App* g_app = nullptr;

// Two processes must never share the state file, even where no session bus can hand over. Answers
// false when another program holds the lock; ends the process when no lock can be taken at all.
bool hold_instance_lock(App& app) {
  const std::filesystem::path lock = agent::agent_state_path().parent_path() / ".instance.lock";
  InstanceLock taken = take_instance_lock(lock);
  switch (taken.outcome) {
    case InstanceLock::Outcome::Taken:
      if (!taken.set_aside.empty())
        std::fprintf(stderr, "[startup] %s was no usable lock file; set aside as %s\n", lock.c_str(),
                     taken.set_aside.c_str());
      app.lock_fd = taken.fd;
      return true;
    case InstanceLock::Outcome::HeldElsewhere:
      return false;
    case InstanceLock::Outcome::Unavailable:
      break;
  }
  fatal(fmt::format("Velmo does not start: it cannot make sure that no other Velmo writes its state ({})",
                    taken.error));
}

int on_command_line(GApplication* gapp, GApplicationCommandLine* cl, gpointer) {
  App& app = *g_app;
  if (app.started) {
    // A later launch in this session handed over to us.
    int argc = 0;
    glib::Strv argv(g_application_command_line_get_arguments(cl, &argc));
    const bool hidden = has_hidden_flag(argc, argv.get());
    if (!hidden) {
      (void)shell::show_window(shell::kMainWindow);
      (void)shell::focus_window(shell::kMainWindow);
    }
    return 0;
  }
  app.started = true;
  if (!hold_instance_lock(app)) {
    std::fprintf(stderr, "Velmo is already running for this user\n");
    return 0;
  }
  g_application_hold(gapp);  // the process lives until quit, with or without windows

  shell::HostOptions options;
  {
    // Without a data folder the pages keep their storage in the working folder, like the state.
    const std::filesystem::path data = current_roots().data_dir;
    std::error_code ec;
    options.web_data_dir = (data.empty() ? std::filesystem::current_path(ec) : data) / shell::manifest().identifier;
  }
#ifdef VELMO_TEST_HOOKS
  options.developer_extras = true;
#endif
  shell::create_windows(GTK_APPLICATION(gapp), app.context,
                        [&d = app.dispatcher](std::string_view name, Json args, std::string window,
                                              shell::CommandReply reply) {
                          return d.dispatch(name, std::move(args), std::move(window), std::move(reply));
                        },
                        options);
#ifdef VELMO_TEST_HOOKS
  if (const char* control = std::getenv("VELMO_TEST_CONTROL"); control && *control)
    shell::start_test_control(control);
#endif
  auto setup = setup_app();
  if (!setup) fatal(fmt::format("Failed to setup app: {}", setup.error()));
  return 0;
}

}  // namespace

bool has_hidden_flag(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (argv[i] && std::strcmp(argv[i], "--hidden") == 0) return true;
  return false;
}

int run(int argc, char** argv) {
  shell::mark_main_thread();
  quiet_page_compiler();
  // 1. Hidden start.
  if (has_hidden_flag(argc, argv)) AUTOSTART_HIDDEN = true;
  // 2. The .env file: only the e-mail key is taken from it.
  {
    std::error_code ec;
    auto cwd = std::filesystem::current_path(ec);
    if (!ec) dotenv::load(cwd, {"RESEND_API_KEY"});
  }
  // 3-6. The dispatcher with every module's commands.
  g_app = new App;
  bind_all_commands(g_app->dispatcher);
  // 7. The application context, on its own thread with a large stack.
  g_app->context = build_context_on_big_stack();
  // 8. The application. One instance per user session: a later launch hands over and exits 0.
  // GTK would end the process with a status of its own when it cannot open the display, from inside
  // the main loop; a start-up that cannot reach a display is a fatal start-up error like the others.
  if (!gtk_init_check(&argc, &argv)) {
    const char* display = gdk_get_display_arg_name();
    if (!display) display = std::getenv("DISPLAY");
    fatal(fmt::format("building the application failed: cannot open display: {}", display ? display : ""));
  }
  GtkApplication* gapp = gtk_application_new(shell::manifest().identifier.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
  if (!gapp) fatal("building the application failed: GTK could not create it");
  g_signal_connect(gapp, "command-line", G_CALLBACK(on_command_line), nullptr);
  // 9. The main loop; it does not return in the running instance.
  return g_application_run(G_APPLICATION(gapp), argc, argv);
}

void quit_application() {
  before_quit();
  shell::exit_process(0);
}

}  // namespace velmo::app
