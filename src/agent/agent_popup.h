#pragma once
// The agent popup: the small always-on-top window "agent-popup" in the bottom-right corner of its
// monitor's work area. This module places, fills ("popup-payload"), shows, focuses and hides that
// window; it never creates or resizes it. Used by the smart alerts, the daily summary and four
// commands.

#include "platform/json.h"
#include "platform/result.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace velmo::agent_popup {

// The content of one showing.
struct AgentPopupPayload {
  std::string title;
  std::string body;
  double co2_g = 0;            // grams of CO2 the suggested action would save
  double energy_wh = 0;        // Wh it would save
  double annual_cost_eur = 0;  // euro a year it would save
  std::uint32_t findings_count = 0;
  std::optional<std::string> mode;  // "smart_alert" for a smart alert; absent otherwise
  bool operator==(const AgentPopupPayload&) const = default;
};

// The event payload: the seven keys in order, `mode` null when absent, non-finite numbers null.
Json to_json(const AgentPopupPayload& p);
// The argument form: an object (unknown keys ignored, `mode` optional) or an array of six or seven
// values in field order. `findings_count` must be a JSON integer within 32 bits. The error is the
// reader's message.
Result<AgentPopupPayload> read_popup_payload(const Json& j);
std::string read_value(const Json& j, AgentPopupPayload& out);

// The fixed "Quick check-in" payload of trigger_show_popup_now.
AgentPopupPayload check_in_payload();

// True from the end of a successful showing until the next close.
extern std::atomic<bool> POPUP_OPEN;
// Count of successful showings; the value after a showing's increment is its generation.
extern std::atomic<std::uint64_t> SHOW_GEN;

inline constexpr int kPopupWidth = 280;   // logical pixels
inline constexpr int kPopupHeight = 260;
inline constexpr int kPopupMargin = 16;

// The area of a monitor the popup is placed in (its work area: what the desktop's panels leave), in
// physical pixels, with the monitor's scale factor.
struct Monitor {
  int x = 0, y = 0, width = 0, height = 0;
  double scale = 1.0;
};
struct Point {
  int x = 0, y = 0;
};

// Where the popup's outer top-left corner goes on `m`, in physical pixels. Pure.
Point bottom_right_position(const Monitor& m);

// What the popup needs of the window shell. Each function may be called from any worker thread.
struct WindowOps {
  std::function<bool(const std::string& label)> exists;
  std::function<std::optional<Monitor>(const std::string& label)> window_monitor;
  std::function<std::optional<Monitor>()> primary_monitor;
  std::function<Result<void>(const std::string& label, Point physical)> move;
  std::function<Result<void>(const std::string& label, const std::string& event, const Json& payload)> emit;
  std::function<Result<void>(const std::string& label)> show;
  std::function<Result<void>(const std::string& label)> focus;
  std::function<Result<void>(const std::string& label)> hide;
  std::function<Result<void>(const std::string& label)> unminimize;
};
// Replaces the window shell (tests); nullopt restores it.
void set_window_ops(std::optional<WindowOps> ops);

// Places the popup 16 logical px from the bottom-right of its monitor's work area (else the primary
// monitor's).
// Errors: "popup window missing", "no monitor available", or the shell's move error. Worker thread.
Result<void> position_bottom_right();

// Places, fills, shows and focuses the popup, then marks it open under a new generation and starts
// that showing's watcher. The first error ends it. Worker thread.
Result<void> show_agent_popup(AgentPopupPayload payload);

// Marks the popup closed and hides it; never fails. Worker thread.
void close_popup();

// Un-minimises, shows and focuses "main", sends it "velmo:focusAgent", then closes the popup. An
// error of the show, focus or event ends it with the popup left open. Worker thread.
Result<void> open_main_at_agent();

// Number of watchers running now (tests).
int running_watchers();

}  // namespace velmo::agent_popup
