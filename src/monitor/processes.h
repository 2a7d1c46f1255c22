#pragma once
// The three process lists of the page: the largest by memory, every process of at least 10 MiB with
// the fields of the page's tables, and the live list with CPU use, storage traffic and state over
// half a second. Each answer is the compact JSON text of an array whose objects have their keys in
// ascending byte order. Every thread whose id differs from its process's is an entry of its own,
// beside its process; the process's own entry keeps the figures of the whole process.

#include "monitor/system_readings.h"
#include "platform/roots.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace velmo::processes {

// What each list reads of the whole table, so that it reads no more than it shows: stat files only
// for the first two (the owner and program of the entries they keep are read afterwards), stat and
// io for the live list.
readings::ProcessQuery running_query();
readings::ProcessQuery detailed_query();
readings::ProcessQuery live_query();

// The 30 entries with the most resident memory: CpuSeconds (CPU time consumed), Id, MemoryMB,
// Name, Path. Pure.
std::string running_json(const std::vector<readings::ProcessEntry>& table);
// Every entry of at least 10 MiB resident: Company, CpuSeconds, DisplayName, HasWindow, Id,
// MemoryMB, Name, Path, ProductName, Safety, WindowTitle. Pure.
std::string detailed_json(const std::vector<readings::ProcessEntry>& table);

// Two readings of the machine half a second apart.
struct LiveSample {
  readings::CpuTimes cpu_before, cpu_after;
  std::vector<readings::ProcessEntry> before, after;
  double uptime_seconds = 0;  // at the second reading
};
// The 50 entries of the second reading with the most resident memory: cpu_percent (of one CPU,
// at most 100 × the logical CPUs), disk_read_bytes, disk_write_bytes, memory_mb, name, pid,
// run_time_seconds, status. Pure.
std::string live_json(const LiveSample& sample);

// CPU use of each entry of `after` between the two readings, in percent of one logical CPU, in
// `after`'s order: the CPU time it used over the elapsed CPU time averaged over the logical CPUs.
// 0 for an entry not in `before` (or there with another start time, a reused id) and for one that
// had used no CPU time at `before`. Capped at 100 × the logical CPUs. Pure.
std::vector<double> cpu_percents(const readings::CpuTimes& cpu_before, const readings::CpuTimes& cpu_after,
                                 const std::vector<readings::ProcessEntry>& before,
                                 const std::vector<readings::ProcessEntry>& after);

// The state text of a state letter ("Run", "Sleep", ..., "Unknown(63)"). Pure.
std::string state_text(char letter);

// The command bodies over `roots`. Blocking: a worker thread. `pause` is the half second between
// the two live readings.
std::string running_processes(const Roots& roots);
// One entry per process: the page adds the entries' memory into its totals, and a thread entry
// carrying its process's whole resident memory would count it once per thread (a browser's 60
// threads made 160 GB of "background memory" on a 24 GB machine). `with_threads` is for comparing
// with a listing that has them.
std::string detailed_processes(const Roots& roots, bool with_threads = false);
std::string live_processes(const Roots& roots, const std::function<void()>& pause);

}  // namespace velmo::processes
