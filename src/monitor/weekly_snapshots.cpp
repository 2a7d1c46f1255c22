#include "monitor/weekly_snapshots.h"

#include "platform/atomic_file.h"
#include "platform/clock.h"
#include "platform/json.h"
#include "platform/local_date.h"
#include "platform/process.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <sys/stat.h>

namespace velmo::weekly_snapshots {

namespace fs = std::filesystem;
using snapshots::DailySnapshot;

namespace {

constexpr int kDaysShown = 7;
constexpr std::int64_t kDayUs = 86'400'000'000;
// A real snapshot is a few kilobytes; a file far beyond that is no snapshot, and reading it whole
// would only cost memory.
constexpr std::size_t kLargestSnapshotFile = 16 * 1024 * 1024;

// The local date now, in days since 1970-01-01.
std::int64_t local_today() {
  const clock::LocalParts p = clock::local_parts(static_cast<std::time_t>(clock::unix_seconds()));
  return days_from_civil(p.year, static_cast<unsigned>(p.month), static_cast<unsigned>(p.day));
}

std::vector<std::string_view> split_words(std::string_view s) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\v' || s[i] == '\f' || s[i] == '\r' || s[i] == '\n')) ++i;
    std::size_t j = i;
    while (j < s.size() && !(s[j] == ' ' || s[j] == '\t' || s[j] == '\v' || s[j] == '\f' || s[j] == '\r' || s[j] == '\n')) ++j;
    if (j > i) words.push_back(s.substr(i, j - i));
    i = j;
  }
  return words;
}

std::string_view trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r\n\v\f");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t\r\n\v\f");
  return s.substr(first, last - first + 1);
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The index of an English name, given whole or as its three-letter abbreviation, any case.
template <std::size_t N>
std::optional<int> english_name(std::string_view word, const std::array<std::string_view, N>& names) {
  for (std::size_t i = 0; i < N; ++i)
    if (iequals(word, names[i]) || iequals(word, names[i].substr(0, 3))) return static_cast<int>(i);
  return std::nullopt;
}

constexpr std::array<std::string_view, 7> kWeekdays = {"Sunday", "Monday", "Tuesday", "Wednesday",
                                                       "Thursday", "Friday", "Saturday"};
constexpr std::array<std::string_view, 12> kMonths = {"January", "February", "March", "April", "May", "June", "July",
                                                      "August", "September", "October", "November", "December"};

std::optional<int> small_number(std::string_view s, std::size_t max_digits) {
  if (s.empty() || s.size() > max_digits) return std::nullopt;
  int v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

Result<std::vector<DailySnapshot>> read_week(const fs::path& dir, std::int64_t today) {
  const std::int64_t first = today - (kDaysShown - 1);
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return make_error(fmt::format("Failed to read snapshots directory: {}", ec.message()));
  std::vector<DailySnapshot> week;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return make_error(fmt::format("Failed to read entry: {}", ec.message()));
    const fs::path name = it->path().filename();
    if (name.extension() != ".json") continue;
    const std::string stem = name.stem().string();
    auto day = parse_date_days(stem);
    if (!day || *day < first || *day > today) continue;
    // A day that cannot be read (a folder, a pipe, a file it may not open, one far too large) is
    // skipped like one that cannot be parsed: the other days still show.
    auto file = read_file(it->path(), kLargestSnapshotFile);
    if (!file) continue;
    auto snap = snapshots::parse_snapshot(file.value());
    if (snap) week.push_back(std::move(snap).value());
  }
  if (ec) return make_error(fmt::format("Failed to read entry: {}", ec.message()));
  std::stable_sort(week.begin(), week.end(),
                   [](const DailySnapshot& a, const DailySnapshot& b) { return a.date < b.date; });
  return week;
}

Result<std::string> get_weekly_snapshots() {
  auto dir = snapshots::get_snapshots_dir(current_roots());
  if (!dir) return make_error(dir.error());
  auto week = read_week(dir.value(), local_today());
  if (!week) return make_error(week.error());
  return snapshots::compact_list(week.value());
}

std::vector<BootPeriod> parse_boot_list(std::string_view text) {
  const std::string valid = to_valid_utf8(trim(text));
  Json doc = Json::parse(valid, nullptr, false);
  if (doc.is_discarded() || !doc.is_array()) return {};
  std::vector<BootPeriod> periods;
  for (const auto& boot : doc) {
    if (!boot.is_object()) return {};
    std::int64_t times[2] = {0, 0};
    const char* keys[2] = {"first_entry", "last_entry"};
    for (int k = 0; k < 2; ++k) {
      auto f = boot.find(keys[k]);
      if (f == boot.end()) continue;
      if (f->is_number_integer() && !f->is_number_unsigned())
        times[k] = f->get<std::int64_t>();
      else if (f->is_number_unsigned() && f->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX))
        times[k] = static_cast<std::int64_t>(f->get<std::uint64_t>());
      else
        return {};  // one malformed time makes the whole list unreadable
    }
    if (times[0] > 0 && times[1] > times[0]) periods.push_back({times[0], times[1]});
  }
  return periods;
}

std::optional<std::int64_t> parse_last_time(const std::vector<std::string_view>& w) {
  if (w.size() != 5) return std::nullopt;
  if (!english_name(w[0], kWeekdays)) return std::nullopt;  // named, not checked against the date
  auto month = english_name(w[1], kMonths);
  auto day = small_number(w[2], 2);
  auto year = small_number(w[4], 4);
  if (!month || !day || !year || *day < 1 || *day > 31) return std::nullopt;
  const std::string_view hms = w[3];
  const auto c1 = hms.find(':');
  const auto c2 = c1 == std::string_view::npos ? c1 : hms.find(':', c1 + 1);
  if (c2 == std::string_view::npos) return std::nullopt;
  auto h = small_number(hms.substr(0, c1), 2);
  auto m = small_number(hms.substr(c1 + 1, c2 - c1 - 1), 2);
  auto s = small_number(hms.substr(c2 + 1), 2);
  if (!h || !m || !s || *h > 23 || *m > 59 || *s > 60) return std::nullopt;
  // A day the month does not have (31 April) is no date.
  const std::string date = fmt::format("{:04}-{:02}-{:02}", *year, *month + 1, *day);
  if (!parse_date_days(date)) return std::nullopt;
  return unique_local_instant(*year, static_cast<unsigned>(*month + 1), static_cast<unsigned>(*day), *h, *m, *s);
}

std::vector<BootPeriod> parse_last_reboot_output(std::string_view text, std::int64_t now_unix) {
  std::vector<BootPeriod> periods;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    pos = nl == std::string_view::npos ? text.size() : nl + 1;
    if (!line.empty() && line.back() == '\r' && nl != std::string_view::npos) line.remove_suffix(1);
    if (line.substr(0, 6) != "reboot") continue;
    const auto dash = line.find(" - ");
    if (dash == std::string_view::npos) continue;
    const auto left = split_words(line.substr(0, dash));
    if (left.size() < 5) continue;
    auto start = parse_last_time({left.end() - 5, left.end()});
    if (!start) continue;
    const std::string_view right = trim(line.substr(dash + 3));
    std::optional<std::int64_t> end;
    if (right.substr(0, 13) == "still running") {
      end = now_unix;
    } else {
      const auto words = split_words(right);
      if (words.size() < 5) continue;
      end = parse_last_time({words.begin(), words.begin() + 5});
      if (!end) continue;
    }
    const std::int64_t s_us = *start * 1'000'000, e_us = *end * 1'000'000;
    if (s_us < e_us) periods.push_back({s_us, e_us});
  }
  return periods;
}

std::int64_t uptime_in_window(const std::vector<BootPeriod>& periods, std::int64_t window_start_us,
                              std::int64_t window_end_us) {
  std::int64_t total = 0;
  for (const auto& p : periods) {
    const std::int64_t overlap = std::min(p.end_us, window_end_us) - std::max(p.start_us, window_start_us);
    if (overlap > 0) total += overlap;
  }
  return total;
}

std::vector<BootPeriod> read_boot_periods(const BootSources& sources) {
  ProcessOptions options;
  options.timeout = sources.timeout;
  options.c_locale = true;
  options.capture_stderr = true;  // captured and dropped
  std::vector<BootPeriod> periods;
  if (auto journal = run_process({"journalctl", "--list-boots", "--output=json", "--since=7 days ago"}, options);
      journal && journal.value().success())
    periods = parse_boot_list(journal.value().out);
  if (!periods.empty()) return periods;
  if (auto last = run_process({"last", "reboot", "-F", "--since", "7 days ago"}, options); last && last.value().success())
    periods = parse_last_reboot_output(to_valid_utf8(last.value().out), clock::unix_seconds());
  return periods;
}

std::uint32_t backfill_days(const fs::path& dir, const std::vector<BootPeriod>& periods, std::int64_t today) {
  std::uint32_t written = 0;
  for (int offset = 0; offset < kDaysShown; ++offset) {
    const std::int64_t day = today - offset;
    const CivilDate c = civil_from_days(day);
    auto midnight = unique_local_instant(c.year, c.month, c.day, 0, 0, 0);
    if (!midnight) continue;
    // Always a 24-hour window, also on a day the clocks change.
    const std::int64_t start_us = *midnight * 1'000'000;
    const std::int64_t up_us = uptime_in_window(periods, start_us, start_us + kDayUs);
    if (up_us <= 0) continue;
    const fs::path path = dir / (date_text_from_days(day) + ".json");
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 || errno != ENOENT) continue;  // anything there stays as it is
    const double hours = static_cast<double>(up_us) / 1'000'000.0 / 3600.0;
    const DailySnapshot s = snapshots::backfill_snapshot(day, hours, *midnight);
    if (publish_file_new(path, snapshots::file_bytes(s))) ++written;
  }
  return written;
}

Result<std::uint32_t> backfill_weekly_uptime(const BootSources& sources) {
  const auto periods = read_boot_periods(sources);
  if (periods.empty()) return std::uint32_t{0};
  auto dir = snapshots::get_snapshots_dir(current_roots());
  if (!dir) return make_error(dir.error());
  return backfill_days(dir.value(), periods, local_today());
}

}  // namespace velmo::weekly_snapshots
