#pragma once
// The week of daily snapshots: reading the last seven local days back, and filling the days that
// have no file from the boot history (the journal's boot list, else the reboot records of `last`).
// The backfill only ever adds files; a day that has one is never touched.

#include "monitor/snapshots.h"
#include "platform/result.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace velmo::weekly_snapshots {

// The snapshots in `dir` whose file name is a date from `today` - 6 to `today` (days since
// 1970-01-01) plus ".json", sorted by their own `date` text (stable). A file that holds no readable
// snapshot is passed over; a listing, entry or read failure ends the call with its text ("Failed to
// read snapshots directory: ...", "Failed to read entry: ...", "Failed to read {date}: ..."). Blocking.
Result<std::vector<snapshots::DailySnapshot>> read_week(const std::filesystem::path& dir, std::int64_t today);

// The weekly answer for the local date now under the roots in force: a compact JSON array, or the
// error text. Blocking.
Result<std::string> get_weekly_snapshots();

// A time the machine was up: microseconds since the Unix epoch, start < end.
struct BootPeriod {
  std::int64_t start_us = 0;
  std::int64_t end_us = 0;
  bool operator==(const BootPeriod&) const = default;
};

// The periods of `journalctl --list-boots --output=json` (each boot with 0 < first_entry <
// last_entry). Empty when the text is not an array of boots whose two times are 64-bit integers.
std::vector<BootPeriod> parse_boot_list(std::string_view text);

// The periods of `last reboot -F` output, in line order; "still running" ends at `now_unix`. Lines
// that are not a reboot with two complete local times (one instant each) are skipped. Never fails.
std::vector<BootPeriod> parse_last_reboot_output(std::string_view text, std::int64_t now_unix);

// Reads "%a %b %e %H:%M:%S %Y" from exactly five words ("Mon", "Mar", "3", "08:02:11", "2025") with
// English names, whatever the process locale, as a local time naming one instant; Unix seconds.
std::optional<std::int64_t> parse_last_time(const std::vector<std::string_view>& words);

// Microseconds of the periods inside [window_start, window_end), overlaps summed as they stand.
std::int64_t uptime_in_window(const std::vector<BootPeriod>& periods, std::int64_t window_start_us,
                              std::int64_t window_end_us);

// How the boot history is asked for.
struct BootSources {
  std::chrono::milliseconds timeout{10'000};  // per tool; a hung tool is killed
};

// The journal's boot periods, else (only when it gives none) those of `last`. Blocking: runs tools.
std::vector<BootPeriod> read_boot_periods(const BootSources& sources = {});

// Writes a backfill snapshot for each day from `today` back to `today` - 6 that has uptime in
// `periods` and no entry at all in `dir`; never replaces what exists, even one appearing meanwhile.
// Answers how many files it wrote. Blocking.
std::uint32_t backfill_days(const std::filesystem::path& dir, const std::vector<BootPeriod>& periods,
                            std::int64_t today);

// The whole command: boot periods, then (only when there are some) the snapshot folder and the
// backfill of the local week now. The error is the snapshot folder's. Blocking.
Result<std::uint32_t> backfill_weekly_uptime(const BootSources& sources = {});

}  // namespace velmo::weekly_snapshots
