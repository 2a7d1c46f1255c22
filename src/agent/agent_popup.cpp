#include "agent/agent_popup.h"

#include "platform/json_read.h"
#include "platform/runtime.h"
#include "shell/shell.h"

#include <fmt/format.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>

namespace velmo::agent_popup {

std::atomic<bool> POPUP_OPEN{false};
std::atomic<std::uint64_t> SHOW_GEN{0};

namespace {

constexpr const char* kPopup = "agent-popup";
constexpr const char* kMain = "main";

std::atomic<int> g_watchers{0};

Json number_or_null(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }

// Half away from zero into a 32-bit signed integer, saturating; NaN gives 0.
int round_to_i32(double v) {
  if (std::isnan(v)) return 0;
  const double r = std::round(v);
  if (r >= static_cast<double>(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
  if (r <= static_cast<double>(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
  return static_cast<int>(r);
}

int saturating_i32(std::int64_t v) {
  if (v > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
  if (v < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
  return static_cast<int>(v);
}

// The popup keeps clear of the desktop's panels: it is placed within the monitor's work area.
Monitor to_physical(const shell::MonitorGeometry& g) {
  const double s = g.scale > 0 ? g.scale : 1.0;
  return Monitor{round_to_i32(g.work_x * s), round_to_i32(g.work_y * s), round_to_i32(g.work_width * s),
                 round_to_i32(g.work_height * s), s};
}

// The window shell, reached from a worker through the main loop.
WindowOps shell_ops() {
  WindowOps ops;
  ops.exists = [](const std::string& l) { return shell::call_on_main([&] { return shell::window_exists(l); }); };
  ops.window_monitor = [](const std::string& l) -> std::optional<Monitor> {
    auto g = shell::call_on_main([&] { return shell::window_monitor(l); });
    if (!g) return std::nullopt;
    return to_physical(*g);
  };
  ops.primary_monitor = []() -> std::optional<Monitor> {
    auto g = shell::call_on_main([] { return shell::primary_monitor(); });
    if (!g) return std::nullopt;
    return to_physical(*g);
  };
  ops.move = [](const std::string& l, Point p) {
    return shell::call_on_main([&]() -> Result<void> {
      // GTK 3 places windows in logical pixels: the monitor's scale turns physical back.
      auto g = shell::window_monitor(l);
      if (!g) g = shell::primary_monitor();
      const double s = g && g->scale > 0 ? g->scale : 1.0;
      return shell::set_window_position(l, round_to_i32(p.x / s), round_to_i32(p.y / s));
    });
  };
  ops.emit = [](const std::string& l, const std::string& event, const Json& payload) -> Result<void> {
    if (!shell::call_on_main([&] { return shell::window_exists(l); })) return make_error(fmt::format("window {} not found", l));
    shell::emit_to(l, event, payload);
    return {};
  };
  ops.show = [](const std::string& l) { return shell::call_on_main([&] { return shell::show_window(l); }); };
  ops.focus = [](const std::string& l) { return shell::call_on_main([&] { return shell::focus_window(l); }); };
  ops.hide = [](const std::string& l) { return shell::call_on_main([&] { return shell::hide_window(l); }); };
  ops.unminimize = [](const std::string& l) { return shell::call_on_main([&] { return shell::unminimize_window(l); }); };
  return ops;
}

struct OpsSlot {
  std::mutex m;
  std::shared_ptr<const WindowOps> ops;
};
OpsSlot& ops_slot() {
  static auto* s = new OpsSlot;
  return *s;
}

std::shared_ptr<const WindowOps> ops() {
  auto& s = ops_slot();
  std::lock_guard lock(s.m);
  if (!s.ops) s.ops = std::make_shared<const WindowOps>(shell_ops());
  return s.ops;
}

// The watcher of one showing: ends at its first wake-up after a close, a newer showing or the
// window's disappearance. It acts on nothing: the window stays on top by its own configuration.
// It sleeps in real time even under a test clock: a fake clock's sleep returns at once, which
// would turn this loop into a spin while the popup stays open.
void spawn_topmost_reassertion(std::uint64_t generation) {
  g_watchers.fetch_add(1);
  runtime::spawn("popup-watcher", [generation] {
    struct Count {
      ~Count() { g_watchers.fetch_sub(1); }
    } count;
    while (runtime::sleep_for(std::chrono::seconds(2))) {
      if (!POPUP_OPEN.load()) return;
      if (SHOW_GEN.load() != generation) return;
      if (!ops()->exists(kPopup)) return;
    }
  });
}

}  // namespace

Json to_json(const AgentPopupPayload& p) {
  Json j = Json::object();
  j["title"] = p.title;
  j["body"] = p.body;
  j["co2_g"] = number_or_null(p.co2_g);
  j["energy_wh"] = number_or_null(p.energy_wh);
  j["annual_cost_eur"] = number_or_null(p.annual_cost_eur);
  j["findings_count"] = p.findings_count;
  j["mode"] = p.mode ? Json(*p.mode) : Json(nullptr);
  return j;
}

std::string read_value(const Json& j, AgentPopupPayload& out) {
  using namespace json_read;
  AgentPopupPayload p;
  if (j.is_array()) {
    if (j.size() != 6 && j.size() != 7)
      return fmt::format("expected an object (AgentPopupPayload) or a list of its 7 values, got a list of {}", j.size());
    const std::function<std::string(const Json&)> readers[] = {
        [&](const Json& v) { return json_read::read_value(v, p.title); },
        [&](const Json& v) { return json_read::read_value(v, p.body); },
        [&](const Json& v) { return json_read::read_value(v, p.co2_g); },
        [&](const Json& v) { return json_read::read_value(v, p.energy_wh); },
        [&](const Json& v) { return json_read::read_value(v, p.annual_cost_eur); },
        [&](const Json& v) { return json_read::read_value(v, p.findings_count); },
        [&](const Json& v) { return json_read::read_value(v, p.mode); },
    };
    for (std::size_t i = 0; i < j.size(); ++i)
      if (std::string e = readers[i](j[i]); !e.empty()) return within(fmt::format("[{}]", i), e);
    out = std::move(p);
    return {};
  }
  std::string e = read_fields(j, "AgentPopupPayload",
                              {required("title", p.title), required("body", p.body), required("co2_g", p.co2_g),
                               required("energy_wh", p.energy_wh), required("annual_cost_eur", p.annual_cost_eur),
                               required("findings_count", p.findings_count), defaulted("mode", p.mode)});
  if (!e.empty()) return e;
  out = std::move(p);
  return {};
}

Result<AgentPopupPayload> read_popup_payload(const Json& j) {
  AgentPopupPayload p;
  if (std::string e = read_value(j, p); !e.empty()) return make_error(e);
  return p;
}

AgentPopupPayload check_in_payload() {
  return AgentPopupPayload{"Quick check-in", "I spotted 12 cleanup opportunities. Worth a minute?", 184.0, 470.0, 1.31, 12,
                           std::nullopt};
}

Point bottom_right_position(const Monitor& m) {
  const int w = round_to_i32(kPopupWidth * m.scale);
  const int h = round_to_i32(kPopupHeight * m.scale);
  const int margin = round_to_i32(kPopupMargin * m.scale);
  return Point{saturating_i32(std::int64_t{m.x} + m.width - w - margin),
               saturating_i32(std::int64_t{m.y} + m.height - h - margin)};
}

void set_window_ops(std::optional<WindowOps> next) {
  auto& s = ops_slot();
  std::lock_guard lock(s.m);
  s.ops = next ? std::make_shared<const WindowOps>(std::move(*next)) : nullptr;
}

Result<void> position_bottom_right() {
  const auto o = ops();
  if (!o->exists(kPopup)) return make_error("popup window missing");
  std::optional<Monitor> m = o->window_monitor(kPopup);
  if (!m) m = o->primary_monitor();
  if (!m) return make_error("no monitor available");
  return o->move(kPopup, bottom_right_position(*m));
}

Result<void> show_agent_popup(AgentPopupPayload payload) {
  if (auto r = position_bottom_right(); !r) return r;
  const auto o = ops();
  if (!o->exists(kPopup)) return make_error("popup window missing");
  if (auto r = o->emit(kPopup, "popup-payload", to_json(payload)); !r) return r;
  if (auto r = o->show(kPopup); !r) return r;
  if (auto r = o->focus(kPopup); !r) return r;
  POPUP_OPEN.exchange(true);
  const std::uint64_t generation = SHOW_GEN.fetch_add(1) + 1;
  spawn_topmost_reassertion(generation);
  return {};
}

void close_popup() {
  POPUP_OPEN.exchange(false);
  const auto o = ops();
  if (o->exists(kPopup)) (void)o->hide(kPopup);
}

Result<void> open_main_at_agent() {
  const auto o = ops();
  if (o->exists(kMain)) {
    (void)o->unminimize(kMain);
    if (auto r = o->show(kMain); !r) return r;
    if (auto r = o->focus(kMain); !r) return r;
    if (auto r = o->emit(kMain, "velmo:focusAgent", nullptr); !r) return r;
  }
  close_popup();
  return {};
}

int running_watchers() { return g_watchers.load(); }

}  // namespace velmo::agent_popup
