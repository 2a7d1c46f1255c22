#pragma once
// The daily summary: once per local date, from the chosen time and outside quiet hours, the agent
// popup shows what the last agent run found, in one of three tones. A task ticks every minute on the
// program's clock; the preview builder and the template renderer are pure.

#include "agent/agent_popup.h"
#include "agent/agent_state.h"
#include "platform/clock.h"
#include "platform/json.h"

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

namespace velmo::agent_daily_summary {

// One summary.
struct DailyPreview {
  std::string kind;  // "first_run", "all_clear" or "ready"
  std::string title;
  std::string body;
  std::string tile_line_1;
  std::string tile_line_2;
  std::string tone;  // the tone used or asked for
  std::uint64_t template_index = 0;
  bool operator==(const DailyPreview&) const = default;
};
Json to_json(const DailyPreview& p);

// The texts that fill a template's tokens.
struct TokenContext {
  std::string n, co2, energy, eq, money, eq_or_money, comparison;
  std::string tile_line_2;
};

// Replaces the tokens {N}, {CO2}, {ENERGY}, {EQ_OR_MONEY}, {EQ}, {MONEY}, {COMPARISON} in that order,
// then capitalises the first letter of the text and of each sentence. Pure.
std::string render_template(std::string_view tmpl, const TokenContext& ctx);

// The summary of `state`'s newest run on the local day `today`, in `tone` (nullopt: the weekday's
// tone). Pure.
DailyPreview build_preview(const agent::AgentState& state, const std::optional<std::string>& tone,
                           const clock::LocalParts& today);

// The popup payload of a preview: its title and body with the newest run's figures (zeros without
// a run), mode absent. Pure.
agent_popup::AgentPopupPayload popup_payload(const DailyPreview& preview, const agent::AgentState& state);

// build_preview on the stored state and today's local date. Worker thread.
DailyPreview compute_preview(const std::optional<std::string>& tone);

// What one tick did (tests, benchmarks).
enum class Tick { Disabled, AlreadyDone, BeforeTarget, QuietHours, NotReady, Stale, Shown, ShowFailed };

// One tick: the summary shown when due, the day recorded once it was tried. Worker thread.
Tick check_and_notify();

// The command body of trigger_daily_summary_now: shows the preview at once (no date, time or
// quiet-hours test, nothing recorded); the preview's body or the popup's error. Worker thread.
Result<std::string> fire_now(const std::optional<std::string>& tone);

// The task's loop: a tick at once, then one 60 s after each, until the clock's sleep says stop.
void run_loop();

// Set by the first start_daily_summary_scheduler, never cleared.
extern std::atomic<bool> DAILY_SUMMARY_STARTED;

// Starts the daily-summary task once per process (later calls return at once). Returns without
// waiting. Any thread.
void start_daily_summary_scheduler();

namespace detail {
// The token texts of a "ready" summary (exposed for the comparison table).
TokenContext token_context(const agent::AgentState& state, int day_of_year);
// The tone argument of the commands: null, "", "auto" mean none.
std::optional<std::string> tone_argument(const Json& v);
}  // namespace detail

}  // namespace velmo::agent_daily_summary
