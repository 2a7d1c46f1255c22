/*
 * Turns results from the snapshot modules into command outcomes: an error becomes a failure, a
 * value becomes the answer. Both saving commands share one handler, so a save on exit does the
 * same work as the daily one.
 */
#include "monitor/history_commands.h"

#include "monitor/snapshots.h"
#include "monitor/weekly_snapshots.h"

namespace velmo::monitor {

namespace {

Outcome save_snapshot(const Invocation&) {
  auto r = snapshots::gather_and_save_snapshot();
  if (!r) return Outcome::failure(r.error());
  return Outcome::success(r.value());
}

Outcome weekly(const Invocation&) {
  auto r = weekly_snapshots::get_weekly_snapshots();
  if (!r) return Outcome::failure(r.error());
  // Unlike its siblings, this value goes through success_text, moved rather than copied.
  return Outcome::success_text(std::move(r).value());
}

Outcome backfill(const Invocation&) {
  auto r = weekly_snapshots::backfill_weekly_uptime();
  if (!r) return Outcome::failure(r.error());
  return Outcome::success(r.value());
}

}  // namespace

void bind_history_commands(CommandBinder& d) {
  d.bind("save_daily_snapshot", save_snapshot);
  d.bind("save_snapshot_on_exit", save_snapshot);
  d.bind("get_weekly_snapshots", weekly);
  d.bind("backfill_weekly_uptime", backfill);
}

}  // namespace velmo::monitor
