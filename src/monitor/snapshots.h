#pragma once
// Daily snapshots: one JSON file per local day, "daily_snapshots/YYYY-MM-DD.json" under
// "velmo_data" in the user's data directory, holding the day's uptime, memory, the biggest user and
// background processes and a CO2 estimate. The weekly view and the uptime backfill read and add
// these files (weekly_snapshots.h).
//
// Building a snapshot is pure (a Reading and an instant in, a DailySnapshot out); reading the machine
// and writing the file are thin wrappers around it.

#include "platform/clock.h"
#include "platform/json.h"
#include "platform/result.h"
#include "platform/roots.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmo::snapshots {

// One line of a top list: one process.
struct AppSnapshot {
  std::string name;           // valid UTF-8
  std::string product_name;   // a copy of name
  double memory_mb = 0;       // resident MiB, one decimal
  double cpu_seconds = 0;     // seconds since the process started, one decimal
  double co2_mg_per_day = 0;  // always 0 in snapshots written here
  std::uint32_t instances = 1;
  bool operator==(const AppSnapshot&) const = default;
};

// One day's snapshot, fields in file order.
struct DailySnapshot {
  std::string date;            // local date "YYYY-MM-DD"
  double uptime_hours = 0;     // 0 to 24, two decimals
  double total_memory_gb = 0;  // GiB, two decimals
  double used_memory_gb = 0;   // total minus available, GiB, two decimals
  std::vector<AppSnapshot> top_apps;        // user id >= 1000, at most 10, most memory first
  std::vector<AppSnapshot> top_background;  // user id < 1000 or none, at most 10
  double total_co2_grams = 0;  // not rounded
  std::string snapshot_time;   // RFC 3339, local offset
  bool operator==(const DailySnapshot&) const = default;
};

// One process as the machine reading gives it.
struct ProcessLine {
  std::string name;  // raw bytes
  std::uint64_t rss_bytes = 0;
  double seconds_running = 0;       // since it started
  std::optional<std::uint32_t> uid;  // absent when unknown
};

// What a snapshot is built from; missing figures are 0.
struct Reading {
  std::uint64_t total_memory_bytes = 0;
  std::uint64_t available_memory_bytes = 0;
  double uptime_seconds = 0;
  std::vector<ProcessLine> processes;  // in the reader's order
};

// Today's snapshot from `reading` taken at `now`, in the process's local time zone. Pure but for
// the time zone. Any thread.
DailySnapshot build_snapshot(const Reading& reading, clock::WallTime now);

// The snapshot of a day that was filled in from the boot history: only the day's uptime (hours,
// rounded here to two decimals), `snapshot_time` = the day's local midnight `midnight_unix`.
DailySnapshot backfill_snapshot(std::int64_t day, double hours, std::int64_t midnight_unix);

// The record as JSON, keys in file order.
Json to_json(const DailySnapshot& s);
// The bytes of a snapshot file: two-space indented, no newline after the closing brace.
std::string file_bytes(const DailySnapshot& s);
// A list of snapshots as compact JSON (the weekly answer).
std::string compact_list(const std::vector<DailySnapshot>& list);

// Reads a snapshot record: all eight keys (and all six of each line) required, other keys ignored,
// floats any JSON number but not null, `instances` an integer within 32 bits. The error says why.
Result<DailySnapshot> parse_snapshot(std::string_view text);

// The snapshot folder under `roots`' data directory, created with any missing parents. Errors:
// "Could not find user data directory", "Failed to create snapshots directory: {reason}". Any thread.
Result<std::filesystem::path> get_snapshots_dir(const Roots& roots);

// Removes the temporary files that writes of snapshots cut short by a crash or a kill left in the
// snapshot folder under `roots` (nothing else; a missing folder is left missing). Only before any
// snapshot can be written in this process: at the start. Answers how many went.
std::size_t remove_interrupted_writes(const Roots& roots);

// One full reading of the machine under `roots` (memory, uptime, every process once, its threads
// inside it). Blocking; never the main thread if it can be helped.
Reading read_machine(const Roots& roots);

// Writes `s` as "{date}.json" in `dir`, replacing the day's file whole (never a mixed file, however
// many writers race). Answers "Snapshot saved for {date}" or "Failed to write snapshot: {reason}".
Result<std::string> write_snapshot(const std::filesystem::path& dir, const DailySnapshot& s);

// Builds today's snapshot from a fresh reading of the machine and writes it; the text is
// "Snapshot saved for {date}", the error one of the texts above. Blocking: any thread but the main
// one is preferred (the tray's quit calls it on the main thread and waits).
Result<std::string> gather_and_save_snapshot();

}  // namespace velmo::snapshots
