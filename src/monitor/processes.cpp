#include "monitor/processes.h"

#include "platform/json.h"
#include "platform/sysread.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string_view>
#include <map>
#include <utility>

namespace velmo::processes {

namespace {

using readings::ProcessEntry;

constexpr double kMiB = 1024.0 * 1024.0;

double mib(std::uint64_t bytes) { return static_cast<double>(bytes) / kMiB; }

// The lists can hold thousands of entries, so their text is written directly: each object's keys
// are given in ascending byte order, strings are valid UTF-8 already, and numbers come out as the
// JSON writer of the other answers writes them (shortest round trip, "12.0" for a whole figure).
class Row {
 public:
  Row& text(const char* key, std::string_view value) {
    name(key);
    out_ += '"';
    for (unsigned char c : value) {
      switch (c) {
        case '"': out_ += "\\\""; break;
        case '\\': out_ += "\\\\"; break;
        case '\b': out_ += "\\b"; break;
        case '\f': out_ += "\\f"; break;
        case '\n': out_ += "\\n"; break;
        case '\r': out_ += "\\r"; break;
        case '\t': out_ += "\\t"; break;
        default:
          if (c < 0x20) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", c);
            out_ += esc;
          } else {
            out_ += static_cast<char>(c);
          }
      }
    }
    out_ += '"';
    return *this;
  }
  Row& number(const char* key, double v) {
    name(key);
    if (!std::isfinite(v)) {
      out_ += "null";
      return *this;
    }
    char buf[32];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    const std::string_view digits(buf, static_cast<std::size_t>(end - buf));
    out_ += digits;
    if (digits.find_first_of(".e") == std::string_view::npos) out_ += ".0";
    return *this;
  }
  Row& integer(const char* key, std::uint64_t v) {
    name(key);
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    out_.append(buf, end);
    return *this;
  }
  Row& flag(const char* key, bool v) {
    name(key);
    out_ += v ? "true" : "false";
    return *this;
  }
  std::string done() {
    out_ += out_.empty() ? "{}" : "}";
    return std::move(out_);
  }

 private:
  void name(const char* key) {
    out_ += out_.empty() ? '{' : ',';
    out_ += '"';
    out_ += key;
    out_ += "\":";
  }
  std::string out_;
};

// Stable, largest first by the figure the answer shows, then the first `limit`, as one array text.
std::string sorted_answer(std::vector<std::pair<double, std::string>> rows, std::size_t limit) {
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return b.first < a.first; });
  if (rows.size() > limit) rows.resize(limit);
  std::size_t size = 2;
  for (const auto& r : rows) size += r.second.size() + 1;
  std::string out;
  out.reserve(size);
  out += '[';
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i) out += ',';
    out += rows[i].second;
  }
  out += ']';
  return out;
}

// The `limit` entries with the most resident memory to a tenth of a MiB, as the answers show it, in
// the table's order, so that the answers' stable sorts order them as they would the whole table.
std::vector<ProcessEntry> largest_by_memory(std::vector<ProcessEntry> table, std::size_t limit) {
  if (table.size() <= limit) return table;
  std::vector<std::size_t> order(table.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return round_half_away(mib(table[b].rss_bytes), 1) < round_half_away(mib(table[a].rss_bytes), 1);
  });
  order.resize(limit);
  std::sort(order.begin(), order.end());  // back in reading order, so ties keep it
  std::vector<ProcessEntry> kept;
  kept.reserve(order.size());
  for (auto i : order) kept.push_back(std::move(table[i]));
  return kept;
}

// CPU time consumed, to a tenth of a second.
double cpu_seconds(const ProcessEntry& e) { return round_half_away(e.cpu_seconds, 1); }

}  // namespace

// Processes only: a process's stat and io figures already hold those of all its threads. Each
// entry's memory is its own, without the file pages it shares with every other process mapping the
// same libraries, so that the page's sums by name stay within the memory in use.
readings::ProcessQuery running_query() {
  readings::ProcessQuery q;
  q.details = false;  // the program of the 30 kept entries only is read afterwards
  q.own_memory = true;
  return q;
}

readings::ProcessQuery detailed_query() {
  readings::ProcessQuery q;
  q.details = false;  // owner and program of the entries of 10 MiB and more only, afterwards
  q.own_memory = true;
  return q;
}

std::string running_json(const std::vector<ProcessEntry>& table) {
  std::vector<std::pair<double, std::string>> rows;
  rows.reserve(table.size());
  for (const auto& e : table) {
    const double memory = round_half_away(mib(e.rss_bytes), 1);
    rows.emplace_back(memory, Row()
                                  .number("CpuSeconds", cpu_seconds(e))
                                  .integer("Id", e.pid)
                                  .number("MemoryMB", memory)
                                  .text("Name", to_valid_utf8(e.name))
                                  .text("Path", to_valid_utf8(e.exe))
                                  .done());
  }
  return sorted_answer(std::move(rows), 30);
}

std::string detailed_json(const std::vector<ProcessEntry>& table) {
  std::vector<std::pair<double, std::string>> rows;
  for (const auto& e : table) {
    const double exact = mib(e.rss_bytes);
    if (exact < 10.0) continue;  // the unrounded figure decides: 10,485,759 bytes stay out
    const double memory = round_half_away(exact, 1);
    const std::string name = to_valid_utf8(e.name);
    rows.emplace_back(memory, Row()
                                  .text("Company", "")
                                  .number("CpuSeconds", cpu_seconds(e))
                                  .text("DisplayName", name)
                                  .flag("HasWindow", e.uid.has_value() && *e.uid >= 1000)
                                  .integer("Id", e.pid)
                                  .number("MemoryMB", memory)
                                  .text("Name", name)
                                  .text("Path", to_valid_utf8(e.exe))
                                  .text("ProductName", "")
                                  .text("Safety", "")
                                  .text("WindowTitle", "")
                                  .done());
  }
  return sorted_answer(std::move(rows), static_cast<std::size_t>(-1));
}

std::vector<double> cpu_percents(const readings::CpuTimes& cpu_before, const readings::CpuTimes& cpu_after,
                                 const std::vector<ProcessEntry>& before, const std::vector<ProcessEntry>& after) {
  std::vector<double> out(after.size(), 0.0);
  const std::size_t cpus = std::max<std::size_t>(1, cpu_after.per_cpu.size());
  const std::uint64_t t0 = cpu_before.all.total(), t1 = cpu_after.all.total();
  if (t1 <= t0) return out;
  // Elapsed time as the CPUs counted it, per CPU, in seconds.
  const double elapsed = static_cast<double>(t1 - t0) / static_cast<double>(cpus) /
                         static_cast<double>(readings::clock_ticks_per_second());
  const double cap = 100.0 * static_cast<double>(cpus);
  std::map<std::uint32_t, const ProcessEntry*> previous;
  for (const auto& e : before) previous.emplace(e.pid, &e);
  for (std::size_t i = 0; i < after.size(); ++i) {
    auto it = previous.find(after[i].pid);
    if (it == previous.end() || it->second->start_seconds != after[i].start_seconds) continue;
    if (it->second->cpu_seconds <= 0) continue;
    const double used = std::max(0.0, after[i].cpu_seconds - it->second->cpu_seconds);
    out[i] = std::min(cap, used / elapsed * 100.0);
  }
  return out;
}

std::string state_text(char letter) {
  switch (letter) {
    case 'R': return "Run";
    case 'S': return "Sleep";
    case 'I': return "Idle";
    case 'D': return "UninterruptibleDiskSleep";
    case 'Z': return "Zombie";
    case 'T': return "Stop";
    case 't': return "Tracing";
    case 'X':
    case 'x': return "Dead";
    case 'K': return "Wakekill";
    case 'W': return "Waking";
    case 'P': return "Parked";
    default: return "Unknown(" + std::to_string(static_cast<unsigned>(static_cast<unsigned char>(letter))) + ")";
  }
}

std::string shown_name(std::string_view comm, std::string_view program) {
  constexpr std::size_t kCommBytes = 15;
  if (comm.size() != kCommBytes) return std::string(comm);
  constexpr std::string_view kDeleted = " (deleted)";  // an exe link whose file was replaced
  if (program.ends_with(kDeleted)) program.remove_suffix(kDeleted.size());
  const std::size_t slash = program.rfind('/');
  const std::string_view file = slash == std::string_view::npos ? program : program.substr(slash + 1);
  if (file.size() > comm.size() && file.starts_with(comm)) return std::string(file);
  return std::string(comm);
}

void mend_cut_names(const Roots& roots, std::vector<ProcessEntry>& entries) {
  for (auto& e : entries) {
    if (e.name.size() != 15 || e.rss_bytes == 0) continue;
    const std::filesystem::path dir = roots.proc / std::to_string(e.tgid ? e.tgid : e.pid);
    std::string exe = e.exe;
    if (exe.empty()) exe = sysread::read_link(dir / "exe").value_or(std::string());
    std::string name = shown_name(e.name, exe);
    if (name == e.name) {
      // Another user's program cannot be read, its command line can; its first word is checked
      // against the kernel's name as the program's path is.
      const auto cmdline = sysread::read_text(dir / "cmdline", 4096);
      if (cmdline) name = shown_name(e.name, std::string_view(*cmdline).substr(0, cmdline->find('\0')));
    }
    e.name = std::move(name);
  }
}

std::string live_json(const LiveSample& s) {
  const auto cpu = cpu_percents(s.cpu_before, s.cpu_after, s.before, s.after);
  std::map<std::uint32_t, const ProcessEntry*> previous;
  for (const auto& e : s.before) previous.emplace(e.pid, &e);
  std::vector<std::pair<double, std::string>> rows;
  rows.reserve(s.after.size());
  for (std::size_t i = 0; i < s.after.size(); ++i) {
    const auto& e = s.after[i];
    readings::IoBytes prev_io{};
    if (auto it = previous.find(e.pid); it != previous.end() && it->second->start_seconds == e.start_seconds)
      prev_io = it->second->io.value_or(readings::IoBytes{});
    const readings::IoBytes io = e.io.value_or(prev_io);  // unreadable now: nothing moved
    const double memory = round_half_away(mib(e.rss_bytes), 1);
    const double run = std::max(0.0, s.uptime_seconds - e.start_seconds);
    rows.emplace_back(memory, Row()
                                  .number("cpu_percent", round_half_away(cpu[i], 1))
                                  .integer("disk_read_bytes", io.read > prev_io.read ? io.read - prev_io.read : 0)
                                  .integer("disk_write_bytes", io.written > prev_io.written ? io.written - prev_io.written : 0)
                                  .number("memory_mb", memory)
                                  .text("name", to_valid_utf8(e.name))
                                  .integer("pid", e.pid)
                                  .integer("run_time_seconds", static_cast<std::uint64_t>(run))
                                  .text("status", state_text(e.state))
                                  .done());
  }
  return sorted_answer(std::move(rows), 50);
}

std::string running_processes(const Roots& roots) {
  // The 30 entries the answer keeps, chosen as running_json chooses them, get their program.
  auto kept = largest_by_memory(readings::read_processes(roots, running_query()), 30);
  std::vector<ProcessEntry*> refs;
  for (auto& e : kept) refs.push_back(&e);
  readings::read_details(roots, refs, false, true);
  mend_cut_names(roots, kept);
  return running_json(kept);
}

std::string detailed_processes(const Roots& roots) {
  auto table = readings::read_processes(roots, detailed_query());
  std::vector<ProcessEntry> kept;
  for (auto& e : table)
    if (mib(e.rss_bytes) >= 10.0) kept.push_back(std::move(e));
  std::vector<ProcessEntry*> refs;
  for (auto& e : kept) refs.push_back(&e);
  readings::read_details(roots, refs, true, true);
  mend_cut_names(roots, kept);
  return detailed_json(kept);
}

std::string live_processes(const Roots& roots, const std::function<void()>& pause) {
  LiveSample s;
  s.cpu_before = readings::read_cpu_times(roots).value_or(readings::CpuTimes{});
  auto tables = readings::read_processes_twice(roots, [&] {
    if (pause) pause();
    s.cpu_after = readings::read_cpu_times(roots).value_or(readings::CpuTimes{});
  });
  s.uptime_seconds = readings::read_uptime(roots).value_or(0);
  s.before = std::move(tables.before);
  // Only the entries the answer keeps, chosen as live_json chooses them, get their names mended.
  s.after = largest_by_memory(std::move(tables.after), 50);
  mend_cut_names(roots, s.after);
  return live_json(s);
}

}  // namespace velmo::processes
