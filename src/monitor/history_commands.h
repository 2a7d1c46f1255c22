#pragma once
// The commands of the daily snapshots and the week they make up.

#include "platform/command.h"

namespace velmo::monitor {

// Binds save_daily_snapshot, save_snapshot_on_exit, get_weekly_snapshots and
// backfill_weekly_uptime. Start-up, once. Each runs as a task off the main thread.
void bind_history_commands(CommandBinder& binder);

}  // namespace velmo::monitor
