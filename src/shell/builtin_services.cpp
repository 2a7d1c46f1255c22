// The built-in services a page may call besides the application's commands ("plugin:window|...").
// The capability is the access list; each service is one entry of the table below.
#include "shell/windows.h"

#include "platform/glib_holders.h"
#include "platform/process.h"
#include "platform/roots.h"

#include <fmt/format.h>
#include <gio/gio.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <optional>
#include <string_view>

namespace velmo::shell {

namespace {

using namespace detail;

BuiltinReply done(Json v = nullptr) { return {true, std::move(v), {}}; }
BuiltinReply fail(std::string e) { return {false, nullptr, std::move(e)}; }

BuiltinReply event_service(Window& caller, std::string_view command, const Json& args) {
  if (command == "listen") {
    if (!args.contains("event") || !args["event"].is_string()) return fail("listen expects an event name");
    if (!args.contains("handler") || !args["handler"].is_number_integer()) return fail("listen expects a handler");
    return done(caller.next_listener_id++);
  }
  if (command == "unlisten") return done();
  if (!args.contains("event") || !args["event"].is_string()) return fail(fmt::format("{} expects an event name", command));
  const std::string event = args["event"].get<std::string>();
  const Json payload = args.contains("payload") ? args["payload"] : Json(nullptr);
  if (command == "emit") {
    emit_all(event, payload);
    return done();
  }
  // emit_to
  if (!args.contains("target") || !args["target"].is_string()) return fail("emit_to expects a target label");
  emit_to(args["target"].get<std::string>(), event, payload);
  return done();
}

BuiltinReply app_service(Window&, std::string_view command, const Json&) {
  const Manifest& m = manifest();
  if (command == "name") return done(m.product_name);
  if (command == "version") return done(m.version);
  if (command == "identifier") return done(m.identifier);
  if (command == "shell_version")
    return done(fmt::format("{}.{}.{}", webkit_get_major_version(), webkit_get_minor_version(),
                            webkit_get_micro_version()));
  if (command == "bundle_type") return done(nullptr);
  return done();  // register_listener, remove_listener: nothing to keep
}

BuiltinReply webview_service(Window& caller, std::string_view command, const Json&) {
  if (command == "get_all_webviews") {
    Json list = Json::array();
    for (const auto& [l, _] : g_host->windows) list.push_back(Json{{"label", l}, {"windowLabel", l}});
    return done(list);
  }
  if (command == "webview_size") {
    GtkAllocation a{};
    gtk_widget_get_allocation(GTK_WIDGET(caller.view), &a);
    return done(size_json(a.width, a.height, scale_of(caller)));
  }
  if (command == "webview_position") return done(Json{{"x", 0}, {"y", 0}});
  if (command == "internal_toggle_devtools") {
    WebKitSettings* s = webkit_web_view_get_settings(caller.view);
    if (!webkit_settings_get_enable_developer_extras(s)) return fail("developer tools are off in this build");
    WebKitWebInspector* inspector = webkit_web_view_get_inspector(caller.view);
    webkit_web_inspector_show(inspector);
    return done();
  }
  return fail(fmt::format("webview.{} is not supported", command));
}

BuiltinReply path_command(std::string_view cmd, const Json& args) {
  namespace fs = std::filesystem;
  auto text = [&](const char* key) -> std::optional<std::string> {
    if (args.contains(key) && args[key].is_string()) return args[key].get<std::string>();
    return std::nullopt;
  };
  if (cmd == "join") {
    if (!args.contains("paths") || !args["paths"].is_array()) return fail("join expects paths");
    fs::path p;
    for (const auto& part : args["paths"]) {
      if (!part.is_string()) return fail("join expects strings");
      p /= part.get<std::string>();
    }
    return done(to_valid_utf8(p.lexically_normal().string()));
  }
  if (cmd == "resolve_directory") {
    // Only the user's own folders that the program itself uses.
    Roots r = current_roots();
    std::string dir = args.contains("directory") && args["directory"].is_string() ? args["directory"].get<std::string>() : "";
    fs::path base;
    if (dir == "Home" && r.home) base = *r.home;
    else if (dir == "Config") base = r.config_dir;
    else if (dir == "Data" || dir == "LocalData") base = r.data_dir;
    else if (dir == "AppConfig" && !r.config_dir.empty()) base = r.config_dir / "com.velmo.zelvane";
    else if ((dir == "AppData" || dir == "AppLocalData") && !r.data_dir.empty()) base = r.data_dir / "com.velmo.zelvane";
    // An empty folder: no home and no XDG variable to derive it from.
    if (base.empty()) return fail("unknown directory");
    if (auto p = text("path"); p && !p->empty()) base /= *p;
    return done(to_valid_utf8(base.string()));
  }
  auto p = text("path");
  if (!p) return fail(fmt::format("path.{} expects a path", cmd));
  fs::path path(*p);
  if (cmd == "basename") return done(to_valid_utf8(path.filename().string()));
  if (cmd == "dirname") return done(to_valid_utf8(path.parent_path().string()));
  if (cmd == "extname") {
    std::string e = path.extension().string();
    return done(to_valid_utf8(e.empty() ? e : e.substr(1)));
  }
  if (cmd == "is_absolute") return done(path.is_absolute());
  if (cmd == "normalize") return done(to_valid_utf8(path.lexically_normal().string()));
  if (cmd == "resolve") {
    std::error_code ec;
    fs::path abs = fs::absolute(path, ec);
    return done(to_valid_utf8((ec ? path : abs).lexically_normal().string()));
  }
  return fail(fmt::format("path.{} is not supported", cmd));
}

BuiltinReply path_service(Window&, std::string_view command, const Json& args) { return path_command(command, args); }

BuiltinReply shell_service(Window&, std::string_view command, const Json& args) {
  if (command == "open") {
    std::string path = args.contains("path") && args["path"].is_string() ? args["path"].get<std::string>() : "";
    auto r = open_external(path);
    return r ? done() : fail(r.error());
  }
  // Unscoped program execution: no page needs it.
  return fail(fmt::format("shell.{} is not allowed", command));
}

using Service = BuiltinReply (*)(Window& caller, std::string_view command, const Json& args);

struct ServiceEntry {
  std::string_view name;
  Service run;
};

// The services with an implementation; any other granted service answers "{service}.{command} is
// not supported".
constexpr ServiceEntry kServices[] = {
    {"window", window_service}, {"event", event_service}, {"app", app_service},
    {"webview", webview_service}, {"path", path_service}, {"shell", shell_service},
};

}  // namespace

Result<void> open_external(const std::string& address) {
  std::string_view a(address);
  auto lower_prefix = [&](std::string_view p) {
    if (a.size() < p.size()) return false;
    for (std::size_t i = 0; i < p.size(); ++i)
      if (g_ascii_tolower(a[i]) != p[i]) return false;
    return true;
  };
  if (!(lower_prefix("http://") || lower_prefix("https://") || lower_prefix("mailto:") || lower_prefix("tel:")))
    return make_error("only http, https, mailto and tel addresses can be opened");
  if (address.find_first_of("\r\n") != std::string::npos) return make_error("invalid address");
  auto r = spawn_detached({"xdg-open", address});
  if (r) return {};
  glib::OwnedError err;
  auto launch = glib::take(g_app_launch_context_new());
  for (const auto& name : page_process_names()) g_app_launch_context_unsetenv(launch.get(), name.c_str());
  if (!g_app_info_launch_default_for_uri(address.c_str(), launch.get(), err.out()))
    return make_error(fmt::format("could not open {}: {}", clip_for_message(address),
                                  err.message_or("no application can open it")));
  return {};
}

BuiltinReply call_builtin(const std::string& label, std::string_view service, std::string_view command,
                          const Json& args) {
  if (label != kMainWindow && label != kPopupWindow) return fail("refused: unknown window");
  if (!capability_allows(service, command))
    return fail(fmt::format("{}.{} not allowed", clip_for_message(service), clip_for_message(command)));
  Window* caller = find_window(label);
  if (!caller) return fail(fmt::format("window {} not found", label));
  for (const auto& s : kServices)
    if (s.name == service) return s.run(*caller, command, args);
  return fail(fmt::format("{}.{} is not supported", service, command));
}

}  // namespace velmo::shell
