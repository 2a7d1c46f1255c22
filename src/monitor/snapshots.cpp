#include "monitor/snapshots.h"

#include "monitor/system_readings.h"
#include "platform/atomic_file.h"
#include "platform/json_read.h"
#include "platform/local_date.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <system_error>

namespace velmo::snapshots {

namespace {

constexpr double kMiB = 1024.0 * 1024.0;
constexpr double kGiB = 1024.0 * 1024.0 * 1024.0;
constexpr double kSmallestListedMiB = 10.0;
constexpr std::size_t kTopListLength = 10;
constexpr std::uint32_t kFirstUserId = 1000;

AppSnapshot line_of(const std::string& name, double mib, double seconds) {
  AppSnapshot a;
  a.name = name;
  a.product_name = name;
  a.memory_mb = round_half_away(mib, 1);
  a.cpu_seconds = round_half_away(seconds, 1);
  return a;
}

Json line_json(const AppSnapshot& a) {
  Json j = Json::object();
  j["name"] = a.name;
  j["product_name"] = a.product_name;
  j["memory_mb"] = a.memory_mb;
  j["cpu_seconds"] = a.cpu_seconds;
  j["co2_mg_per_day"] = a.co2_mg_per_day;
  j["instances"] = a.instances;
  return j;
}

std::string read_line(const Json& j, AppSnapshot& a) {
  using namespace json_read;
  return read_fields(j, "AppSnapshot",
                     {required("name", a.name), required("product_name", a.product_name),
                      required("memory_mb", a.memory_mb), required("cpu_seconds", a.cpu_seconds),
                      required("co2_mg_per_day", a.co2_mg_per_day), required("instances", a.instances)});
}

}  // namespace

// The line reader as a value reader, found by argument-dependent lookup, so a list of lines reads
// through the generic list reader.
std::string read_value(const Json& j, AppSnapshot& out);
std::string read_value(const Json& j, AppSnapshot& out) { return read_line(j, out); }

DailySnapshot build_snapshot(const Reading& reading, clock::WallTime now) {
  using namespace std::chrono;
  const auto since_epoch = now.time_since_epoch();
  const std::int64_t now_s = floor<seconds>(since_epoch).count();
  const auto nanos = static_cast<std::uint32_t>((since_epoch - floor<seconds>(since_epoch)) / nanoseconds(1));

  // Uptime of today: from local midnight or from boot, whichever is later. A midnight the zone
  // skips or repeats has no one instant, and the day then counts no uptime.
  const clock::LocalParts today = clock::local_parts(static_cast<std::time_t>(now_s));
  double seconds_today = 0;
  if (auto midnight = unique_local_instant(today.year, static_cast<unsigned>(today.month),
                                           static_cast<unsigned>(today.day), 0, 0, 0))
    seconds_today = static_cast<double>(std::max<std::int64_t>(0, now_s - *midnight));
  const double hours = std::min(std::min(seconds_today, std::max(0.0, reading.uptime_seconds)) / 3600.0, 24.0);

  struct Kept {
    std::string name;
    double mib;
    double seconds;
    std::uint32_t uid;
  };
  std::vector<Kept> kept;
  for (const auto& p : reading.processes) {
    const double mib = static_cast<double>(p.rss_bytes) / kMiB;
    if (mib < kSmallestListedMiB) continue;
    kept.push_back({to_valid_utf8(p.name), mib, p.seconds_running, p.uid.value_or(0)});
  }
  std::stable_sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) { return a.mib > b.mib; });

  DailySnapshot s;
  for (const auto& k : kept) {
    auto& list = k.uid >= kFirstUserId ? s.top_apps : s.top_background;
    if (list.size() < kTopListLength) list.push_back(line_of(k.name, k.mib, k.seconds));
  }
  double memory_sum = 0;
  for (const auto& a : s.top_apps) memory_sum += a.memory_mb;
  for (const auto& a : s.top_background) memory_sum += a.memory_mb;

  s.date = fmt::format("{:04}-{:02}-{:02}", today.year, today.month, today.day);
  s.uptime_hours = round_half_away(hours, 2);
  s.total_memory_gb = round_half_away(static_cast<double>(reading.total_memory_bytes) / kGiB, 2);
  const std::uint64_t used = reading.total_memory_bytes > reading.available_memory_bytes
                                 ? reading.total_memory_bytes - reading.available_memory_bytes
                                 : 0;
  s.used_memory_gb = round_half_away(static_cast<double>(used) / kGiB, 2);
  // Memory held, as a stand-in for the day's draw: 0.15 W per 100 MB, at 0.386 g per Wh.
  s.total_co2_grams = ((memory_sum / 100.0) * 0.15) * hours * 0.386;
  s.snapshot_time = rfc3339_local(now_s, nanos);
  return s;
}

DailySnapshot backfill_snapshot(std::int64_t day, double hours, std::int64_t midnight_unix) {
  DailySnapshot s;
  s.date = date_text_from_days(day);
  s.uptime_hours = round_half_away(std::min(hours, 24.0), 2);
  s.snapshot_time = rfc3339_local(midnight_unix);
  return s;
}

Json to_json(const DailySnapshot& s) {
  Json apps = Json::array(), background = Json::array();
  for (const auto& a : s.top_apps) apps.push_back(line_json(a));
  for (const auto& a : s.top_background) background.push_back(line_json(a));
  Json j = Json::object();
  j["date"] = s.date;
  j["uptime_hours"] = s.uptime_hours;
  j["total_memory_gb"] = s.total_memory_gb;
  j["used_memory_gb"] = s.used_memory_gb;
  j["top_apps"] = std::move(apps);
  j["top_background"] = std::move(background);
  j["total_co2_grams"] = s.total_co2_grams;
  j["snapshot_time"] = s.snapshot_time;
  return j;
}

std::string file_bytes(const DailySnapshot& s) { return dump_pretty(to_json(s)); }

std::string compact_list(const std::vector<DailySnapshot>& list) {
  Json arr = Json::array();
  for (const auto& s : list) arr.push_back(to_json(s));
  return dump_compact(arr);
}

Result<DailySnapshot> parse_snapshot(std::string_view text) {
  auto doc = json_read::parse_keeping_duplicates(text);
  if (!doc) return make_error(doc.error());
  DailySnapshot s;
  using namespace json_read;
  std::string err = read_fields(doc.value(), "DailySnapshot",
                                {required("date", s.date), required("uptime_hours", s.uptime_hours),
                                 required("total_memory_gb", s.total_memory_gb),
                                 required("used_memory_gb", s.used_memory_gb), required("top_apps", s.top_apps),
                                 required("top_background", s.top_background),
                                 required("total_co2_grams", s.total_co2_grams),
                                 required("snapshot_time", s.snapshot_time)});
  if (!err.empty()) return make_error(std::move(err));
  return s;
}

Result<std::filesystem::path> get_snapshots_dir(const Roots& roots) {
  if (roots.data_dir.empty()) return make_error("Could not find user data directory");
  std::filesystem::path dir = roots.data_dir / "velmo_data" / "daily_snapshots";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return make_error(fmt::format("Failed to create snapshots directory: {}", ec.message()));
  return dir;
}

std::size_t remove_interrupted_writes(const Roots& roots) {
  if (roots.data_dir.empty()) return 0;
  return remove_leftover_temporaries_in(roots.data_dir / "velmo_data" / "daily_snapshots", ".json");
}

Reading read_machine(const Roots& roots) {
  Reading r;
  if (auto m = readings::read_memory(roots)) {
    r.total_memory_bytes = m->total;
    r.available_memory_bytes = m->available;
  }
  r.uptime_seconds = readings::read_uptime(roots).value_or(0.0);
  readings::ProcessQuery query;
  query.details = true;  // the user id decides the list
  query.threads = false;
  for (auto& p : readings::read_processes(roots, query)) {
    ProcessLine line;
    line.name = std::move(p.name);
    line.rss_bytes = p.rss_bytes;
    line.seconds_running = std::max(0.0, r.uptime_seconds - p.start_seconds);
    line.uid = p.uid;
    r.processes.push_back(std::move(line));
  }
  return r;
}

Result<std::string> write_snapshot(const std::filesystem::path& dir, const DailySnapshot& s) {
  if (auto w = write_file_atomic(dir / (s.date + ".json"), file_bytes(s)); !w)
    return make_error(fmt::format("Failed to write snapshot: {}", w.error()));
  return fmt::format("Snapshot saved for {}", s.date);
}

Result<std::string> gather_and_save_snapshot() {
  const Roots roots = current_roots();
  const Reading reading = read_machine(roots);
  const DailySnapshot s = build_snapshot(reading, clock::wall_now());
  auto dir = get_snapshots_dir(roots);
  if (!dir) return make_error(dir.error());
  return write_snapshot(dir.value(), s);
}

}  // namespace velmo::snapshots
