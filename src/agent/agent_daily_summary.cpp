/*
 * Builds the daily summary from the agent's scan history and shows it as a popup at most once per
 * scheduled day. A background loop ticks about once a minute; a tick reads the stored state,
 * passes a series of gates, builds a preview and hands it to the popup, then records today's date
 * so later ticks stop early. The preview's texts depend only on the state, the tone and the local
 * calendar day, so repeated builds on one day agree. Previews and manual firing share the same
 * builder but skip the gates and leave the recorded date alone.
 */
#include "agent/agent_daily_summary.h"

#include "agent/quiet_hours.h"
#include "platform/local_date.h"
#include "platform/rfc3339.h"
#include "platform/runtime.h"
#include "platform/unicode_text.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdio>
#include <limits>

namespace velmo::agent_daily_summary {

std::atomic<bool> DAILY_SUMMARY_STARTED{false};

namespace {

using agent::AgentState;

constexpr const char* kFirstRunTitle = "Ready when you are";
constexpr const char* kFirstRunBody = "Run your first scan to see what I can find.";
constexpr const char* kAllClearTitle = "All clear";
constexpr const char* kAllClearBody = "Nothing to clean up right now. Great work.";

constexpr std::int64_t kStaleSeconds = 691'200;  // 8 days

// Weekday tone, Sunday first as the local calendar counts.
constexpr const char* kWeekdayTone[7] = {"curious", "friendly", "friendly", "concrete", "concrete", "curious", "curious"};

struct TemplatePair {
  const char* title;
  const char* body;
};
// Each tone needs exactly three pairs, because the pair is picked with day % 3.
constexpr TemplatePair kFriendly[3] = {{"Reduce your carbon emissions", "We found the following potential savings:"},
                                       {"Save energy and money", "Velmo spotted these potential savings:"},
                                       {"Cleaner device awaits", "Here is what we can reclaim:"}};
constexpr TemplatePair kCurious[3] = {{"Worth a quick check?", "Some potential savings showed up:"},
                                      {"Found a few opportunities", "Could be worth a minute of your time:"},
                                      {"Quiet wins available", "Velmo noticed these savings for you:"}};
constexpr TemplatePair kConcrete[3] = {{"Cleanup opportunities ready", "Velmo identified these savings:"},
                                       {"Reclaim wasted energy", "Potential savings on your device:"},
                                       {"Cut your digital footprint", "These wins are available now:"}};

struct Equivalent {
  double grams;
  const char* phrase;
};
// Grams of CO2 per unit of each phrase, used as a divisor, so none may be zero. The length must
// match the day % 5 in equivalent_text.
constexpr Equivalent kEquivalents[5] = {{192.0, "km of driving"},
                                        {21.0, "cups of coffee"},
                                        {8.22, "smartphone charges"},
                                        {5.0, "LED bulb hours"},
                                        {0.3, "streaming minutes"}};

bool usable(double v) { return std::isfinite(v) && v > 0; }

// Nearest whole number, halves away from zero, saturating into 64 bits; NaN gives 0.
std::int64_t round_i64(double v) {
  if (std::isnan(v)) return 0;
  const double r = std::round(v);
  // Both limits are compared as doubles before the cast, since converting an out-of-range double
  // to an integer is undefined. The upper bound is 2^63, one more than the largest 64-bit value,
  // hence >= and not >.
  if (r >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  if (r <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(r);
}

// Zero, negative, infinite and NaN amounts all read "0 g". Otherwise 420.4 gives "420 g" and 1500
// gives "1.50 kg".
std::string co2_text(double c) {
  if (!usable(c)) return "0 g";
  if (c < 1000) return fmt::format("{} g", round_i64(c));
  return format_fixed(c / 1000, 2) + " kg";
}

std::string energy_text(double k) {
  if (!usable(k)) return "0 Wh";
  if (k < 1) return fmt::format("{} Wh", round_i64(k * 1000));
  return format_fixed(k, 1) + " kWh";
}

// The yearly figure is k * 0.28 * 12, the same factors popup_payload uses, so change both
// together. For example 0.5 kWh gives 1.68, shown as "roughly EUR2"; results below 1 and unusable
// input take the "less than" text.
std::string money_text(double k) {
  const double a = usable(k) ? k * 0.28 * 12 : 0;
  if (a >= 1) return fmt::format("roughly EUR{} in electricity over a year", round_i64(a));
  return "less than EUR1 in electricity over a year";
}

// The day picks the unit and must not be negative. With 500 g on day 45, 45 % 5 is 0, so 500 / 192
// = 2.6 becomes "3 km of driving".
std::string equivalent_text(double c, int day) {
  const Equivalent& e = kEquivalents[day % 5];
  std::int64_t count = round_i64((usable(c) ? c : 0) / e.grams);
  if (count < 1) count = 0;
  return fmt::format("{} {}", count, e.phrase);
}

// Any unknown tone falls back to the friendly set, while the preview still reports the tone it was
// given.
const TemplatePair* template_set(const std::string& tone) {
  if (tone == "curious") return kCurious;
  if (tone == "concrete") return kConcrete;
  return kFriendly;
}

std::string replace_all(std::string s, std::string_view token, const std::string& with) {
  // The search resumes after the inserted text, so a replacement that contains its own token
  // cannot loop forever.
  for (std::size_t pos = s.find(token); pos != std::string::npos; pos = s.find(token, pos + with.size()))
    s.replace(pos, token.size(), with);
  return s;
}

// A failed write is only logged, so it does not change the outcome the tick returns.
void persist_last_fired(const std::string& date) {
  if (auto r = agent::record_daily_summary_date(date); !r)
    std::fprintf(stderr, "[daily-summary] last_daily_summary_date persist failed: %s\n", r.error().c_str());
}

}  // namespace

Json to_json(const DailyPreview& p) {
  Json j = Json::object();
  j["kind"] = p.kind;
  j["title"] = p.title;
  j["body"] = p.body;
  j["tile_line_1"] = p.tile_line_1;
  j["tile_line_2"] = p.tile_line_2;
  j["tone"] = p.tone;
  j["template_index"] = p.template_index;
  return j;
}

std::string render_template(std::string_view tmpl, const TokenContext& ctx) {
  std::string s(tmpl);
  s = replace_all(std::move(s), "{N}", ctx.n);
  s = replace_all(std::move(s), "{CO2}", ctx.co2);
  s = replace_all(std::move(s), "{ENERGY}", ctx.energy);
  s = replace_all(std::move(s), "{EQ_OR_MONEY}", ctx.eq_or_money);
  s = replace_all(std::move(s), "{EQ}", ctx.eq);
  s = replace_all(std::move(s), "{MONEY}", ctx.money);
  s = replace_all(std::move(s), "{COMPARISON}", ctx.comparison);
  // Made valid before the loop below cuts the string into characters by decoded length.
  s = to_valid_utf8(s);

  std::string out;
  out.reserve(s.size());
  bool capitalize_next = true;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t len = 0;
    const char32_t c = text::decode_at(s, i, len);
    const std::string_view ch = std::string_view(s).substr(i, len);
    i += len;
    if (capitalize_next && text::is_alpha(c)) {
      out += text::upper(ch);
      capitalize_next = false;
      continue;
    }
    out += ch;
    // A digit also ends the wait for a capital: in "1.50 kg" the dot asks for one, the 5 cancels
    // it and "kg" stays lowercase. Spaces and quotes leave the request pending.
    if (text::is_alnum(c))
      capitalize_next = false;
    else if (c == '.' || c == '!' || c == '?')
      capitalize_next = true;
  }
  return out;
}

namespace detail {

// Requires a non-empty history; build_preview checks this first. An odd day favours money, an even
// day the CO2 equivalent.
TokenContext token_context(const AgentState& state, int d) {
  TokenContext ctx;
  const auto& history = state.history;
  const auto& last = history.back();
  const double c = last.total_co2_savings_g;
  const double k = last.total_energy_savings_kwh;
  ctx.n = fmt::format("{}", last.candidate_count);
  ctx.co2 = co2_text(c);
  ctx.energy = energy_text(k);
  ctx.eq = equivalent_text(c, d);
  ctx.money = money_text(k);
  ctx.eq_or_money = d % 2 == 1 ? ctx.money : ctx.eq;

  const std::size_t n = history.size();
  const std::uint64_t L = last.candidate_count;
  if (n == 1) {
    ctx.comparison = ctx.eq_or_money;
  } else if (history[n - 2].candidate_count < L) {
    ctx.comparison = "more than yesterday";
  } else if (n == 2) {
    ctx.comparison = ctx.eq_or_money;
  } else {
    // Averages up to seven entries before the latest one. With 10 entries it starts at index 2 and
    // covers 2 to 8; with 4 it starts at 0 and divides by 3. Testing n - 1 > 7 first keeps the
    // unsigned subtraction from wrapping. Counts 4, 10, 6 average 7 before the last, so the text
    // is "below your usual".
    const std::size_t first = n - 1 > 7 ? n - 1 - 7 : 0;
    double sum = 0;
    for (std::size_t i = first; i < n - 1; ++i) sum += static_cast<double>(history[i].candidate_count);
    const double avg = sum / static_cast<double>(n - 1 - first);
    const double l = static_cast<double>(L);
    ctx.comparison = avg < l ? "more than your weekly average" : avg > l ? "below your usual" : ctx.eq_or_money;
  }

  if (d % 2 == 1) {
    ctx.tile_line_2 = ctx.money;
    std::size_t len = 0;
    // The money text starts in lowercase, so its first character is raised here; the tile line
    // does not go through render_template.
    text::decode_at(ctx.tile_line_2, 0, len);
    ctx.tile_line_2 = text::upper(ctx.tile_line_2.substr(0, len)) + ctx.tile_line_2.substr(len);
  } else {
    ctx.tile_line_2 = "Like " + ctx.eq;
  }
  return ctx;
}

// An empty result means the weekday chooses the tone. Other strings pass unchecked, as
// template_set handles unknown ones.
std::optional<std::string> tone_argument(const Json& v) {
  if (!v.is_string()) return std::nullopt;
  const auto& s = v.get_ref<const std::string&>();
  if (s.empty() || s == "auto") return std::nullopt;
  return s;
}

}  // namespace detail

DailyPreview build_preview(const AgentState& state, const std::optional<std::string>& tone, const clock::LocalParts& today) {
  DailyPreview p;
  // The empty check must come first, since back() on an empty history is undefined.
  if (state.history.empty() || state.history.back().candidate_count == 0) {
    const bool first = state.history.empty();
    p.kind = first ? "first_run" : "all_clear";
    p.title = p.tile_line_1 = first ? kFirstRunTitle : kAllClearTitle;
    p.body = p.tile_line_2 = first ? kFirstRunBody : kAllClearBody;
    p.tone = tone.value_or("friendly");
    p.template_index = 0;
    return p;
  }
  const int d = today.yearday + 1;
  p.kind = "ready";
  // The double modulo keeps the index within 0 to 6 even for a negative weekday: -1 becomes 6.
  p.tone = tone ? *tone : kWeekdayTone[((today.weekday % 7) + 7) % 7];
  p.template_index = static_cast<std::uint64_t>(d % 3);
  const TemplatePair& pair = template_set(p.tone)[p.template_index];
  const TokenContext ctx = detail::token_context(state, d);
  p.tile_line_1 = fmt::format("{} items ready to clean", state.history.back().candidate_count);
  p.tile_line_2 = ctx.tile_line_2;
  p.title = render_template(pair.title, ctx);
  p.body = render_template(pair.body, ctx);
  return p;
}

// Carries the raw numbers beside the rendered text, with energy converted from kWh to Wh. Without
// history the number fields keep their defaults.
agent_popup::AgentPopupPayload popup_payload(const DailyPreview& preview, const AgentState& state) {
  agent_popup::AgentPopupPayload p;
  p.title = preview.title;
  p.body = preview.body;
  if (!state.history.empty()) {
    const auto& last = state.history.back();
    p.co2_g = last.total_co2_savings_g;
    p.energy_wh = last.total_energy_savings_kwh * 1000;
    p.annual_cost_eur = last.total_energy_savings_kwh * 0.28 * 12;
    p.findings_count = static_cast<std::uint32_t>(last.candidate_count);
  }
  return p;
}

DailyPreview compute_preview(const std::optional<std::string>& tone) {
  const AgentState state = agent::read_agent_state();
  return build_preview(state, tone, clock::local_parts(static_cast<std::time_t>(clock::unix_seconds())));
}

// The first four gates return without recording the date, so a later tick the same day can still
// fire. Once past quiet hours, every outcome records it and ends the day's attempts, even when
// nothing was shown.
Tick check_and_notify() {
  const AgentState state = agent::read_agent_state();
  const auto& settings = state.notification_settings;
  if (!settings.daily_summary.enabled) return Tick::Disabled;

  // One clock reading serves the date, the minute and the scan age, so they cannot disagree around
  // midnight.
  const auto now_wall = clock::wall_now();
  const auto now_t = static_cast<std::time_t>(std::chrono::duration_cast<std::chrono::seconds>(now_wall.time_since_epoch()).count());
  const clock::LocalParts parts = clock::local_parts(now_t);
  const std::string today = local_date_text(now_t);
  if (state.last_daily_summary_date && *state.last_daily_summary_date == today) return Tick::AlreadyDone;

  const auto minute = static_cast<std::uint32_t>(parts.hour * 60 + parts.minute);
  if (minute < agent::daily_summary_target(settings)) return Tick::BeforeTarget;
  if (agent::quiet_hours_hold(settings.quiet_hours, minute)) return Tick::QuietHours;

  const DailyPreview preview = build_preview(state, std::nullopt, parts);
  if (preview.kind != "ready") {
    persist_last_fired(today);
    return Tick::NotReady;
  }
  // A scan time that does not parse skips the age check, and the summary is still shown. An age of
  // exactly 691,200 seconds already counts as stale.
  if (auto scanned = rfc3339::parse(state.history.back().scanned_at)) {
    const auto age = std::chrono::duration_cast<std::chrono::seconds>(now_wall - *scanned).count();
    if (age >= kStaleSeconds) {
      persist_last_fired(today);
      return Tick::Stale;
    }
  }
  Tick outcome = Tick::Shown;
  if (auto r = agent_popup::show_agent_popup(popup_payload(preview, state)); !r) {
    std::fprintf(stderr, "Daily summary popup show failed: %s\n", r.error().c_str());
    outcome = Tick::ShowFailed;
  }
  // Recorded after a failed show too, so the popup is not retried every minute.
  persist_last_fired(today);
  return outcome;
}

// Fires regardless of the enabled setting, target time, quiet hours and scan age. The date is not
// recorded, so the scheduled summary can still appear that day.
Result<std::string> fire_now(const std::optional<std::string>& tone) {
  const DailyPreview preview = compute_preview(tone);
  const AgentState state = agent::read_agent_state();
  if (auto r = agent_popup::show_agent_popup(popup_payload(preview, state)); !r) return make_error(r.error());
  return preview.body;
}

void run_loop() {
  do {
    // Catching here keeps one failed tick from ending the thread. The first tick runs at once, and
    // the loop ends when sleep_for returns false.
    try {
      (void)check_and_notify();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "[daily-summary] tick failed: %s\n", e.what());
    }
  } while (clock::sleep_for(std::chrono::seconds(60)));
}

void start_daily_summary_scheduler() {
  // The atomic exchange lets only the first caller start the thread, even when calls race.
  if (DAILY_SUMMARY_STARTED.exchange(true)) return;
  runtime::start_background_thread("velmo-daily-sum", run_loop);
}

}  // namespace velmo::agent_daily_summary
