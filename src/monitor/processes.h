#pragma once
// The three process lists of the page: the largest by memory, every process of at least 10 MiB with
// the fields of the page's tables, and the live list with CPU use, storage traffic and state over
// half a second. Each answer is the compact JSON text of an array whose objects have their keys in
// ascending byte order. Each process is one entry, its threads' CPU time and storage traffic inside
// its own figures: the page adds the entries' memory by name, and a thread entry carrying its
// process's whole resident memory would count it once per thread (a browser's 60 threads made
// 160 GB of "background memory" on a 24 GB machine). For the same sums an entry's memory is its own
// resident memory: the pages of the libraries and files it maps are resident once for all the
// processes that map them (four web processes share 150 MB of one library).

#include "monitor/system_readings.h"
#include "platform/roots.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace velmo::processes {

// What the first two lists read of the whole table, so that they read no more than they show: stat
// files only (the owner and program of the entries they keep are read afterwards). The live list
// reads stat and io of each process twice, through readings::read_processes_twice.
readings::ProcessQuery running_query();
readings::ProcessQuery detailed_query();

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

// The name a list shows for a process whose command name is `comm` and whose program is `program`
// (the executable's path, or the first word of its command line). The kernel keeps only the first
// 15 bytes of a program's file name ("WebKitWebProces"): where `comm` is that long and is a cut-off
// start of the program's file name, the whole file name; otherwise `comm`. Pure.
std::string shown_name(std::string_view comm, std::string_view program);

// Gives every entry whose command name may have been cut (15 bytes, and resident memory, so not a
// kernel thread) the name shown_name gives it: from its executable, or where that cannot be read
// (another user's process) from the first word of its command line.
void mend_cut_names(const Roots& roots, std::vector<readings::ProcessEntry>& entries);

// The command bodies over `roots`. Blocking: a worker thread. `pause` is the half second between
// the two live readings.
std::string running_processes(const Roots& roots);
std::string detailed_processes(const Roots& roots);
std::string live_processes(const Roots& roots, const std::function<void()>& pause);

}  // namespace velmo::processes
