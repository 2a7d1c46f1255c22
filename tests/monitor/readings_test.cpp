/*
 * Checks the readers that turn the text of /proc and /sys into typed values, and the trackers that
 * turn successive readings into differences. Parser tests pass literal text and mostly come in
 * pairs: what must be accepted, and what must give no value. Fixture tests write a small tree
 * under roots_ and read it through the same functions, so missing, unreadable and vanishing files
 * can be staged. Tick and page counts are converted with the machine's own clock rate and page
 * size, so the expected values are computed from those. The trackers and StatFiles keep state
 * between calls, so the order of the calls in their tests is part of what is tested.
 */
#include "monitor/system_readings.h"

#include "fixture_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <tuple>

namespace velmo::readings {
namespace {

using monitor_testing::FixtureTree;
using monitor_testing::stat_line;
namespace fs = std::filesystem;

// ---- /proc/PID/stat --------------------------------------------------------------------------

struct StatCase {
  const char* name;
  std::string text;
  // No value means that the line must be refused as a whole, with no partly filled result.
  std::optional<StatFields> want;
};

TEST(PidStat, ParsesNameBetweenFirstOpenAndLastClose) {
  // A name may itself hold blanks and parentheses, so it runs from the first "(" to the last ")":
  // "43 (a) (b c) R" has the name "a) (b c". The cut line stops one field short of the resident
  // pages and is refused. A negative page count is accepted and becomes 0.
  const StatCase cases[] = {
      {"Plain", stat_line(42, "bash", "S", 150, 50, 9000, 1024, 3, 7),
       StatFields{"bash", 'S', 7, 150, 50, 3, 9000, 1024}},
      {"ParenthesesAndBlanksInName", stat_line(43, "a) (b c", "R", 1, 2, 3, 4),
       StatFields{"a) (b c", 'R', 1, 1, 2, 1, 3, 4}},
      {"NameEndingInParen", stat_line(44, "x)", "Z", 0, 0, 5, 0), StatFields{"x)", 'Z', 1, 0, 0, 1, 5, 0}},
      {"UnknownStateLetterKept", stat_line(45, "odd", "?", 0, 0, 5, 0), StatFields{"odd", '?', 1, 0, 0, 1, 5, 0}},
      {"NegativeRssCountsZero", stat_line(46, "n", "S", 0, 0, 5, -3), StatFields{"n", 'S', 1, 0, 0, 1, 5, 0}},
      {"EmptyName", stat_line(47, "", "I", 0, 0, 5, 0), StatFields{"", 'I', 1, 0, 0, 1, 5, 0}},
      {"TruncatedBeforeRss", "48 (cut) S 1 48 48 0 -1 4194560 1200 0 3 0 10 20 7 2 20 0 1 0 500 10485760", std::nullopt},
      {"NonNumericUtime", "49 (bad) S 1 49 49 0 -1 4194560 1200 0 3 0 x 20 7 2 20 0 1 0 500 10485760 5", std::nullopt},
      {"NoParentheses", "50 plain S 1 50 50 0 -1 0 0 0 0 0 1 2 0 0 20 0 1 0 5 0 0", std::nullopt},
      {"OnlyOpenParen", "51 (open S 1", std::nullopt},
      {"Empty", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = parse_pid_stat(c.text);
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (got) {
      EXPECT_EQ(*got, *c.want);
    }
    // The quick scan of the history accepts the same lines and reads the same times.
    auto times = parse_stat_times(c.text);
    ASSERT_EQ(times.has_value(), c.want.has_value());
    if (times) {
      // For the plain line this is 150 + 50 = 200 ticks, start 9000 and 3 threads. Both parsers
      // must agree on which lines are good, or the two kinds of table would list different
      // processes.
      EXPECT_EQ(*times, (StatTimes{c.want->utime + c.want->stime, c.want->start_ticks, c.want->num_threads}));
    }
  }
}

// The Uid line gives four ids, and the first, the real one, is taken. The io text needs both byte
// counts: one alone, or a negative one, gives nothing. "cancelled_write_bytes" must not be
// mistaken for "write_bytes".
TEST(PidStat, StatusUidAndIoBytes) {
  EXPECT_EQ(parse_status_uid("Name:\tx\nUid:\t1000\t1001\t1002\t1003\nGid:\t5\n"), 1000u);
  EXPECT_EQ(parse_status_uid("Name:\tx\n"), std::nullopt);
  EXPECT_EQ(parse_status_uid("Uid:\tnobody\n"), std::nullopt);
  EXPECT_EQ(parse_pid_io("rchar: 5\nwchar: 6\nread_bytes: 4096\nwrite_bytes: 8192\ncancelled_write_bytes: 0\n"),
            (IoBytes{4096, 8192}));
  EXPECT_EQ(parse_pid_io("rchar: 5\nread_bytes: 4096\n"), std::nullopt);
  EXPECT_EQ(parse_pid_io("read_bytes: -1\nwrite_bytes: 2\n"), std::nullopt);
}

TEST(PidStat, OwnResidentPagesOfStatm) {
  // The second and third numbers are resident and shared pages: 3000 - 1000 = 2000. With 900 and
  // 1000 the unsigned difference would wrap round, so it is held at 0. Fewer than three numbers
  // give no value.
  const std::pair<const char*, std::optional<std::uint64_t>> cases[] = {
      {"50000 3000 1000 20 0 2500 0\n", 2000},  // resident less shared
      {"50000 1000 1000 20 0 2500 0\n", 0},
      {"0 0 0 0 0 0 0\n", 0},                   // a kernel thread
      {"50000 900 1000 20 0 2500 0\n", 0},      // never below nothing
      {"50000 3000\n", std::nullopt},
      {"", std::nullopt},
      {"50000 x 1000\n", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(parse_statm_own_pages(text), want) << text;
}

// ---- The process table over a fixture /proc -----------------------------------------------------

class ProcessTable : public FixtureTree {
 protected:
  // Builds one process for each kind of gap a reader can meet: all details, a kernel thread,
  // details that cannot be read, no stat, a garbled stat, threads, and one that is removed during
  // a test. The tests rely on the exact set of pids.
  void SetUp() override {
    FixtureTree::SetUp();
    // An ordinary process with everything readable.
    put("proc/1/stat", stat_line(1, "systemd", "S", 300, 200, 1, 2000));
    put("proc/1/status", "Name:\tsystemd\nUid:\t0\t0\t0\t0\n");
    put("proc/1/io", "read_bytes: 100\nwrite_bytes: 200\n");
    link("proc/1/exe", "/usr/lib/systemd/systemd");
    // A kernel thread: no exe target, no resident memory.
    put("proc/2/stat", stat_line(2, "kthreadd", "S", 0, 5, 1, 0, 1, 0));
    put("proc/2/status", "Name:\tkthreadd\nUid:\t0\t0\t0\t0\n");
    // Another user's process: stat and status readable, io and exe not.
    put("proc/100/stat", stat_line(100, "tricky) (name x", "?", 10, 10, 500, 10, 1, 1));
    // The files for io and exe are simply not there, which stands in for files that may not be
    // read.
    put("proc/100/status", "Uid:\t1000\t1000\t1000\t1000\n");
    // A pid folder without stat, and one whose stat is garbage.
    put("proc/200/status", "Uid:\t0\n");
    put("proc/201/stat", "garbage");
    // A process with two threads.
    put("proc/500/stat", stat_line(500, "worker", "S", 40, 20, 800, 100, 2));
    put("proc/500/status", "Uid:\t1000\n");
    link("proc/500/exe", "/opt/app/worker (deleted)");
    // The main thread used 10 + 5 = 15 ticks and thread 501 used 45. Together they make the
    // process's 60, so a test can tell which of the figures it was given.
    put("proc/500/task/500/stat", stat_line(500, "worker", "S", 10, 5, 800, 100, 2));
    put("proc/500/task/500/status", "Uid:\t1000\n");
    put("proc/500/task/501/stat", stat_line(501, "worker:io", "D", 30, 15, 801, 100, 2));
    put("proc/500/task/502/status", "Uid:\t1000\n");  // a thread that ended: no stat
    // The one that disappears between listing and reading.
    put("proc/900/stat", stat_line(900, "brief", "R", 1, 1, 900, 1));
    // Entries that are no pids.
    link("proc/self", "1");
    // Names in /proc that are not numbers have to be passed over. Following "self" as well would
    // list process 1 twice.
    put("proc/stat", "cpu  1 2 3 4\n");
    mkdir("proc/sys");
  }
};

TEST_F(ProcessTable, ListsReadableProcessesAndSkipsTheRest) {
  // The callback runs after the pids are listed and before they are read, which is the moment when
  // a process can vanish. Process 900 must then be left out without an error.
  auto table = detail::read_processes(roots_, {}, [&] { fs::remove_all(path("proc/900")); });
  const double hz = static_cast<double>(clock_ticks_per_second());
  const auto page = static_cast<std::uint64_t>(page_size());
  struct Want {
    std::uint32_t pid;
    const char* name;
    char state;
    double cpu_seconds, start_seconds;
    std::uint64_t rss_bytes;
    std::optional<std::uint32_t> uid;
    const char* exe;
    std::optional<IoBytes> io;
  };
  // Times are ticks over the clock rate: process 1 has 300 + 200 = 500 ticks, or 5 s at 100 per
  // second. Details that cannot be read stay empty and do not cost the process its entry.
  const Want want[] = {
      {1, "systemd", 'S', 500 / hz, 1 / hz, 2000 * page, 0, "/usr/lib/systemd/systemd", IoBytes{100, 200}},
      {2, "kthreadd", 'S', 5 / hz, 1 / hz, 0, 0, "", std::nullopt},
      {100, "tricky) (name x", '?', 20 / hz, 500 / hz, 10 * page, 1000, "", std::nullopt},
      {500, "worker", 'S', 60 / hz, 800 / hz, 100 * page, 1000, "/opt/app/worker (deleted)", std::nullopt},
  };
  // Four of the seven pid folders remain: 200 has no stat, 201 holds garbage and 900 is gone.
  ASSERT_EQ(table.size(), std::size(want));
  for (std::size_t i = 0; i < table.size(); ++i) {
    SCOPED_TRACE(want[i].name);
    const auto& e = table[i];
    EXPECT_EQ(e.pid, want[i].pid);
    // Without threads in the query an entry stands for its own process, so both ids are equal.
    EXPECT_EQ(e.tgid, want[i].pid);
    EXPECT_EQ(e.name, want[i].name);
    EXPECT_EQ(e.state, want[i].state);
    EXPECT_DOUBLE_EQ(e.cpu_seconds, want[i].cpu_seconds);
    EXPECT_DOUBLE_EQ(e.start_seconds, want[i].start_seconds);
    EXPECT_EQ(e.rss_bytes, want[i].rss_bytes);
    EXPECT_EQ(e.uid, want[i].uid);
    EXPECT_EQ(e.exe, want[i].exe);
    EXPECT_EQ(e.io, want[i].io);
  }
}

// With threads asked for, a thread's entry follows its process and carries the process's id as
// tgid. It has its own name, state and CPU time, while program and memory are those of the
// process.
TEST_F(ProcessTable, ThreadsAreEntriesOnlyWhenAsked) {
  ProcessQuery q;
  q.threads = true;
  auto table = read_processes(roots_, q);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> ids;
  for (const auto& e : table) ids.emplace_back(e.pid, e.tgid);
  // Every process once; after 500 its thread 501 (502 has no stat, and the main thread 500 is the
  // process itself).
  EXPECT_EQ(ids, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{
                     {1, 1}, {2, 2}, {100, 100}, {500, 500}, {501, 500}, {900, 900}}));
  const double hz = static_cast<double>(clock_ticks_per_second());
  const auto& process = table[3];
  const auto& thread = table[4];
  EXPECT_DOUBLE_EQ(process.cpu_seconds, 60 / hz);  // the whole process, not its main thread's 15
  EXPECT_EQ(thread.name, "worker:io");
  EXPECT_DOUBLE_EQ(thread.cpu_seconds, 45 / hz);
  EXPECT_EQ(thread.state, 'D');
  EXPECT_EQ(thread.exe, "/opt/app/worker (deleted)");  // the thread runs its process's program
  EXPECT_EQ(thread.uid, 1000u);
  // Threads share one address space, so adding up the memory of all entries would count it several
  // times.
  EXPECT_EQ(thread.rss_bytes, process.rss_bytes);

  // The default query leaves threads out, so process 500 is back to one entry.
  auto processes = read_processes(roots_);
  EXPECT_EQ(std::count_if(processes.begin(), processes.end(), [](const auto& e) { return e.tgid == 500; }), 1);
}

// Without details no file beside stat is needed for a process, and owner, program and io stay
// empty even for process 1, where all three could be read.
TEST_F(ProcessTable, CheapTableReadsOnlyStat) {
  ProcessQuery q;
  q.details = false;
  auto table = read_processes(roots_, q);
  // Over an empty table the loop below would pass without checking anything.
  ASSERT_FALSE(table.empty());
  for (const auto& e : table) {
    EXPECT_EQ(e.uid, std::nullopt);
    EXPECT_EQ(e.exe, "");
    EXPECT_EQ(e.io, std::nullopt);
  }
}

// The three flags are independent: asking for one detail must neither bring in another nor
// suppress it.
TEST_F(ProcessTable, DetailsCanBeLeftOutOneByOne) {
  struct Case {
    const char* name;
    bool uid, exe, io;
  };
  const Case cases[] = {{"OnlyUid", true, false, false}, {"OnlyExe", false, true, false}, {"OnlyIo", false, false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProcessQuery q;
    q.uid = c.uid;
    q.exe = c.exe;
    q.io = c.io;
    auto table = read_processes(roots_, q);
    ASSERT_FALSE(table.empty());
    // Process 1 comes first and is the one with all three details readable, so a detail missing
    // here was left out by the query.
    const auto& systemd = table.front();
    EXPECT_EQ(systemd.uid.has_value(), c.uid);
    EXPECT_EQ(systemd.exe.empty(), !c.exe);
    EXPECT_EQ(systemd.io.has_value(), c.io);
  }
}

// The quick table must have the same processes, order and figures as the full one, since it is a
// cheaper way to the same times.
TEST_F(ProcessTable, TimesTableAgreesWithTheFullTable) {
  const auto full = read_processes(roots_);
  const auto times = read_process_times(roots_);
  std::vector<ProcessTimes> expected;
  for (const auto& e : full) expected.push_back(ProcessTimes{e.pid, e.start_seconds, e.cpu_seconds});
  ASSERT_EQ(expected.size(), 5u);  // 1, 2, 100, 500, 900: no stat in 200, garbage in 201
  EXPECT_EQ(times, expected);
  Roots none;
  none.proc = "/velmo/no/such/proc";
  EXPECT_TRUE(read_process_times(none).empty());
}

// StatFiles keeps stat files open from one reading to the next. Its results must equal those of a
// reading without it, and it must let go of files whose process has ended.
TEST_F(ProcessTable, KeptStatFilesFollowTheTable) {
  StatFiles files;
  const auto plain = read_process_times(roots_);
  EXPECT_EQ(read_process_times(roots_, &files), plain);
  // Five files for five entries: the garbled stat of 201 gives no entry and is not kept open.
  EXPECT_EQ(files.open_count(), plain.size());
  // A process uses CPU and another ends: the kept file reads the new line, the ended one is closed.
  put("proc/1/stat", stat_line(1, "systemd", "S", 400, 200, 1, 2000));
  fs::remove_all(path("proc/900"));
  auto again = read_process_times(roots_, &files);
  EXPECT_EQ(again, read_process_times(roots_));
  EXPECT_EQ(files.open_count(), plain.size() - 1);
  // The new line holds 400 + 200 = 600 ticks, so the kept file is read again and not answered from
  // memory.
  EXPECT_DOUBLE_EQ(again[0].cpu_seconds, 600 / static_cast<double>(clock_ticks_per_second()));
  // Where the kernel gives run times: a single-threaded process whose run time has not moved keeps
  // its times without a stat reading; one that ran, and a process with threads, are read.
  put("proc/1/schedstat", "1000 0 5\n");
  // The first number of schedstat is the time spent on a CPU. It is the figure that decides
  // whether stat has to be read again.
  put("proc/500/schedstat", "7000 0 9\n");
  // Starts with an empty StatFiles so that the next reading records these run times. The readings
  // after it compare against them.
  StatFiles timed;
  (void)read_process_times(roots_, &timed);
  const double hz = static_cast<double>(clock_ticks_per_second());
  put("proc/1/stat", stat_line(1, "systemd", "S", 999, 200, 1, 2000));    // not read: no run time
  put("proc/500/stat", stat_line(500, "worker", "S", 90, 20, 800, 100, 2));  // threads: always read
  // Process 1 now has 999 + 200 = 1199 ticks in stat but an unchanged run time, so the remembered
  // 600 are given. Process 500 has two threads and is read: 90 + 20 = 110.
  auto quiet = read_process_times(roots_, &timed);
  EXPECT_DOUBLE_EQ(quiet[0].cpu_seconds, 600 / hz);
  EXPECT_DOUBLE_EQ(quiet[3].cpu_seconds, 110 / hz);
  // The count covers the latest reading alone and does not add up over several.
  EXPECT_EQ(timed.stat_reads(), 4u);  // 2, 100, 500 and the garbage of 201; not 1
  put("proc/1/schedstat", "1500 0 6\n");
  auto ran = read_process_times(roots_, &timed);
  EXPECT_DOUBLE_EQ(ran[0].cpu_seconds, 1199 / hz);
  // The four from before and process 1, whose run time moved from 1000 to 1500.
  EXPECT_EQ(timed.stat_reads(), 5u);

  // Another root (a test's fixture, a container's /proc) starts over.
  Roots none;
  none.proc = "/velmo/no/such/proc";
  // Files kept for one root must not answer for another, so a change of root closes them all.
  EXPECT_TRUE(read_process_times(none, &files).empty());
  EXPECT_EQ(files.open_count(), 0u);
}

// Both readings come from one call, with the callback between them. The second reuses the files
// that the first opened, leaves out a process that has ended and opens files for one that has
// started.
TEST_F(ProcessTable, TwoReadingsTheSecondThroughTheFilesTheFirstOpened) {
  const double hz = static_cast<double>(clock_ticks_per_second());
  const auto page = static_cast<std::uint64_t>(page_size());
  // Own memory is 100 - 60 = 40 pages here, where stat says 100.
  put("proc/500/statm", "900 100 60 5 0 40 0\n");
  auto [before, after] = read_processes_twice(roots_, [&] {
    // systemd runs and reads (the kernel's files change in place), 900 ends and 700 starts.
    put("proc/1/stat", stat_line(1, "systemd", "S", 400, 200, 1, 2000));
    put("proc/1/io", "read_bytes: 150\nwrite_bytes: 200\n");
    fs::remove_all(path("proc/900"));
    put("proc/700/stat", stat_line(700, "newcomer", "R", 1, 0, 950, 5));
    // A stat file put in another's place under the same name is not what the second reading reads:
    // it reads through the file the first opened.
    fs::remove(path("proc/2/stat"));
    // Writing over the old file would change what the open one reads, as it does for process 1.
    // Removing it first makes this a different file under the same name, so the second reading
    // still gives "kthreadd".
    put("proc/2/stat", stat_line(2, "replaced", "S", 0, 5, 1, 0, 1, 0));
  });
  auto pids = [](const std::vector<ProcessEntry>& t) {
    std::vector<std::uint32_t> out;
    for (const auto& e : t) out.push_back(e.pid);
    return out;
  };
  EXPECT_EQ(pids(before), (std::vector<std::uint32_t>{1, 2, 100, 500, 900}));
  EXPECT_EQ(pids(after), (std::vector<std::uint32_t>{1, 2, 100, 500, 700}));  // no threads
  EXPECT_DOUBLE_EQ(before[0].cpu_seconds, 500 / hz);
  EXPECT_DOUBLE_EQ(after[0].cpu_seconds, 600 / hz);
  EXPECT_EQ(before[0].io, (IoBytes{100, 200}));
  EXPECT_EQ(after[0].io, (IoBytes{150, 200}));
  EXPECT_EQ(after[1].name, "kthreadd");
  EXPECT_EQ(after[2].io, std::nullopt);          // another user's: no io to read
  EXPECT_EQ(after[3].rss_bytes, 40 * page);      // its own memory at the second reading
  EXPECT_EQ(after[0].rss_bytes, 2000 * page);    // no statm: all its resident memory
  EXPECT_EQ(after[4].name, "newcomer");
  Roots none;
  none.proc = "/velmo/no/such/proc";
  bool between = false;
  auto empty = read_processes_twice(none, [&] { between = true; });
  EXPECT_TRUE(between);  // the pause is kept, so the caller's CPU readings still span it
  EXPECT_TRUE(empty.before.empty() && empty.after.empty());
}

// Details can be filled in later for a chosen few, which spares reading them for a whole table.
// The chosen entries are changed in place through the pointers.
TEST_F(ProcessTable, DetailsReadAfterwardsForTheKeptEntriesOnly) {
  ProcessQuery q;
  q.details = false;
  q.threads = true;
  auto table = read_processes(roots_, q);
  // These point into the table, so it must not grow or be reordered while they are in use.
  std::vector<ProcessEntry*> kept;
  for (auto& e : table)
    if (e.tgid == 500 || e.pid == 1 || e.pid == 900) kept.push_back(&e);
  ASSERT_EQ(kept.size(), 4u);  // 1, 500, its thread 501, 900
  fs::remove_all(path("proc/900"));  // ended before its details were read
  read_details(roots_, kept, true, true);
  EXPECT_EQ(kept[0]->uid, 0u);
  EXPECT_EQ(kept[0]->exe, "/usr/lib/systemd/systemd");
  EXPECT_EQ(kept[1]->exe, "/opt/app/worker (deleted)");
  EXPECT_EQ(kept[2]->exe, "/opt/app/worker (deleted)");  // the thread's from its process
  EXPECT_EQ(kept[2]->uid, 1000u);
  // Process 900 had ended by then. Its details stay empty, and the entries around it are still
  // filled in.
  EXPECT_EQ(kept[3]->uid, std::nullopt);
  EXPECT_EQ(kept[3]->exe, "");
  for (const auto& e : table) {
    if (e.pid == 2) {
      EXPECT_EQ(e.uid, std::nullopt) << "an entry not handed over stays as read";
    }
  }
}

TEST(ProcessTableMissing, NoProcFolderGivesAnEmptyTable) {
  Roots r;
  r.proc = "/velmo/no/such/proc";
  EXPECT_TRUE(read_processes(r).empty());
}

// The start time is in seconds since boot, the same clock as the uptime given to refresh. The
// tracker compares the two to tell a new process from an old one.
ProcessEntry proc(std::uint32_t pid, double cpu, double start) {
  ProcessEntry e;
  e.pid = e.tgid = pid;
  e.cpu_seconds = cpu;
  e.start_seconds = start;
  return e;
}

// Usage is CPU seconds gained over the seconds between two refreshes, in percent of one CPU. Each
// refresh also becomes the baseline of the next.
TEST(ProcessCpu, UsageBetweenTwoTables) {
  ProcessCpuTracker t;
  // First refresh at uptime 100: nobody has a baseline.
  auto first = t.refresh({proc(1, 10, 0), proc(2, 5, 50), proc(3, 7, 60)}, 100);
  // Process 1 has already used 10 s, but nothing tells when, so the first refresh reports 0 for
  // all.
  for (const auto& u : first) EXPECT_EQ(u.usage_percent, 0) << u.pid;

  // Five seconds later.
  auto second = t.refresh({proc(1, 12.5, 0),  // 2.5 s of CPU in 5 s: 50 %
                           proc(2, 4, 50),     // counter went backwards: 0
                           proc(3, 1, 102),    // pid reused by a process born after the last refresh
                           proc(4, 3, 101),    // new process born in between: all its time counts
                           proc(5, 9, 20)},    // seen for the first time but older: no baseline
                          105);
  struct Want {
    std::uint32_t pid;
    double delta, percent;
  };
  // Over 5 s, 2.5 s of CPU is 50 %. Pids 3 and 4 started at 102 and 101, after the refresh at 100,
  // so all their time falls within the interval: 1 s gives 20 % and 3 s gives 60 %. Pid 5 started
  // at 20 and was not seen before, so its 9 s cannot be placed and count 0.
  const Want want[] = {{1, 2.5, 50}, {2, 0, 0}, {3, 1, 20}, {4, 3, 60}, {5, 0, 0}};
  ASSERT_EQ(second.size(), std::size(want));
  for (std::size_t i = 0; i < second.size(); ++i) {
    SCOPED_TRACE(want[i].pid);
    EXPECT_EQ(second[i].pid, want[i].pid);
    EXPECT_DOUBLE_EQ(second[i].cpu_seconds_delta, want[i].delta);
    EXPECT_DOUBLE_EQ(second[i].usage_percent, want[i].percent);
  }
  // A process using several CPUs exceeds 100.
  auto third = t.refresh({proc(1, 22.5, 0)}, 110);
  // From 12.5 to 22.5 is 10 s of CPU in 5 s, the work of two CPUs.
  EXPECT_DOUBLE_EQ(third[0].usage_percent, 200);

  // A thread table comes grouped by process: thread 900 of process 5 before process 7.
  ProcessCpuTracker threads;
  (void)threads.refresh({proc(5, 1, 0), proc(900, 2, 0), proc(7, 3, 0)}, 10);
  // Pids need not rise through the table, so matching old and new entries must not depend on
  // sorted pids. The gains of 0.5, 1 and 0.5 s give 10, 20 and 10 %.
  auto next = threads.refresh({proc(5, 1.5, 0), proc(900, 3, 0), proc(7, 3.5, 0)}, 15);
  ASSERT_EQ(next.size(), 3u);
  EXPECT_DOUBLE_EQ(next[0].usage_percent, 10);
  EXPECT_DOUBLE_EQ(next[1].usage_percent, 20);
  EXPECT_DOUBLE_EQ(next[2].usage_percent, 10);
}

// ---- Processor ---------------------------------------------------------------------------------

TEST(ProcStat, ParsesAggregateAndPerCpuLines) {
  // The first eight numbers of a line are kept. The ninth is guest time, which the kernel already
  // counts within user time, so adding it would count it twice.
  auto t = parse_proc_stat(
      "cpu  100 5 50 800 20 3 2 1 9 0\n"
      "cpu0 50 2 25 400 10 1 1 1 4 0\n"
      "cpu1 50 3 25 400 10 2 1 0 5 0\n"
      "intr 12345 0 0\nctxt 99\nbtime 1700000000\n");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->all, (CpuTicks{100, 5, 50, 800, 20, 3, 2, 1}));
  // Idle and iowait are not busy: 100 + 5 + 50 + 3 + 2 + 1 = 161, and with 800 + 20 the total is
  // 981.
  EXPECT_EQ(t->all.busy(), 161u);
  EXPECT_EQ(t->all.total(), 981u);
  ASSERT_EQ(t->per_cpu.size(), 2u);
  EXPECT_EQ(t->per_cpu[1].first, "cpu1");
  // An old kernel's four fields still read; garbage and a missing aggregate line do not.
  EXPECT_EQ(parse_proc_stat("cpu 1 2 3 4\n")->all, (CpuTicks{1, 2, 3, 4, 0, 0, 0, 0}));
  // One bad number refuses the whole text, as do fewer than four numbers.
  EXPECT_EQ(parse_proc_stat("cpu 1 2 x 4\n"), std::nullopt);
  EXPECT_EQ(parse_proc_stat("cpu0 1 2 3 4\n"), std::nullopt);
  EXPECT_EQ(parse_proc_stat("cpu 1 2\n"), std::nullopt);
  EXPECT_EQ(parse_proc_stat(""), std::nullopt);
}

TEST(ProcStat, UsageBetweenTwoReadings) {
  // The starting point has 200 busy and 800 idle ticks.
  const CpuTicks a{100, 0, 100, 800, 0, 0, 0, 0};
  struct Case {
    const char* name;
    CpuTicks after;
    double want;
  };
  // Half busy is 100 busy ticks out of 200 that passed. With 25 more for user and 75 for iowait,
  // 25 of 100 are busy. Where no tick passed or the counters went back there is no sensible share,
  // so the result is 0 and nothing is divided by zero.
  const Case cases[] = {
      {"HalfBusy", {150, 0, 150, 900, 0, 0, 0, 0}, 50},
      {"AllIdle", {100, 0, 100, 900, 0, 0, 0, 0}, 0},
      {"IowaitIsIdle", {125, 0, 100, 800, 75, 0, 0, 0}, 25},
      {"NoTimePassed", a, 0},
      {"CountersWentBack", {10, 0, 10, 10, 0, 0, 0, 0}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_DOUBLE_EQ(usage_percent(a, c.after), c.want);
  }
}

TEST(CpuInfoText, BrandsAndCores) {
  // Two logical CPUs on one core (hyper-threading) and a second core.
  auto info = parse_cpuinfo(
      "processor\t: 0\nvendor_id\t: GenuineIntel\nmodel name\t: 12th Gen Intel(R) Core(TM) i7-12700H\n"
      "physical id\t: 0\ncore id\t\t: 0\n\n"
      "processor\t: 1\nmodel name\t: 12th Gen Intel(R) Core(TM) i7-12700H\nphysical id\t: 0\ncore id\t\t: 0\n\n"
      "processor\t: 2\nmodel name\t: 12th Gen Intel(R) Core(TM) i7-12700H\nphysical id\t: 0\ncore id\t\t: 4\n\n");
  EXPECT_EQ(info.logical, 3u);
  // A core is a distinct pair of physical id and core id: (0, 0) appears twice and (0, 4) once, so
  // three logical CPUs make two cores.
  EXPECT_EQ(info.physical_cores, 2u);
  ASSERT_EQ(info.brands.size(), 3u);
  EXPECT_EQ(info.brands[0], "12th Gen Intel(R) Core(TM) i7-12700H");

  // The brand is kept byte for byte, trailing blank included.
  EXPECT_EQ(parse_cpuinfo("processor : 0\nmodel name : AMD Ryzen 9 7945HX \n").brands[0], "AMD Ryzen 9 7945HX ");
  // An ARM board: no model name, no core ids.
  auto arm = parse_cpuinfo("processor\t: 0\nBogoMIPS\t: 108.00\n\nprocessor\t: 1\nBogoMIPS\t: 108.00\n\nHardware\t: BCM2835\n");
  // The Hardware block at the end has no processor line and is not counted as a CPU.
  EXPECT_EQ(arm.logical, 2u);
  EXPECT_EQ(arm.brands, (std::vector<std::string>{"", ""}));
  // Without core ids the count is 0, meaning unknown. The reader over the tree can then look for
  // it elsewhere.
  EXPECT_EQ(arm.physical_cores, 0u);
  EXPECT_EQ(parse_cpuinfo(""), CpuInfo{});
}

class CpuInfoTree : public FixtureTree {};

TEST_F(CpuInfoTree, CoresFromTopologyWhenCpuinfoHasNoCoreIds) {
  // Four CPUs without any ids, so the cores have to come from the topology folders in /sys.
  put("proc/cpuinfo", "processor\t: 0\n\nprocessor\t: 1\n\nprocessor\t: 2\n\nprocessor\t: 3\n");
  for (int cpu = 0; cpu < 4; ++cpu) {
    put("sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/topology/physical_package_id", "0\n");
    // cpu / 2 gives the core ids 0, 0, 1, 1, all in package 0, which makes two cores.
    put("sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/topology/core_id", std::to_string(cpu / 2) + "\n");
  }
  // "cpufreq" also begins with "cpu". Taking it for a CPU would add a third core with the id 9.
  put("sys/devices/system/cpu/cpufreq/topology/core_id", "9\n");  // not a cpuN folder
  auto info = read_cpu_info(roots_);
  EXPECT_EQ(info.logical, 4u);
  EXPECT_EQ(info.physical_cores, 2u);
}

TEST_F(CpuInfoTree, MissingFilesGiveAnEmptyDescription) { EXPECT_EQ(read_cpu_info(roots_), CpuInfo{}); }

// ---- Memory and uptime ---------------------------------------------------------------------------

TEST(MemInfo, BytesAndTheFallbackForOldKernels) {
  auto m = parse_meminfo(
      "MemTotal:       16318412 kB\nMemFree:         1000000 kB\nMemAvailable:    8000000 kB\n"
      "Buffers:          100 kB\nCached:           200 kB\nSwapTotal:       2097148 kB\nSwapFree:        2097148 kB\n");
  ASSERT_TRUE(m);
  // The file's kB are units of 1024 bytes.
  EXPECT_EQ(m->total, 16318412ull * 1024);
  EXPECT_EQ(m->available, 8000000ull * 1024);
  EXPECT_EQ(m->swap_free, 2097148ull * 1024);
  auto old = parse_meminfo("MemTotal: 1000 kB\nMemFree: 100 kB\nBuffers: 20 kB\nCached: 30 kB\n");
  ASSERT_TRUE(old);
  // Without MemAvailable the figure is free + buffers + cached: 100 + 20 + 30 = 150 kB.
  EXPECT_EQ(old->available, 150u * 1024);
  // Nothing can be said without a readable total, so its absence, a word in place of the number
  // and a text that breaks off all give no value.
  EXPECT_EQ(parse_meminfo("MemFree: 100 kB\n"), std::nullopt);
  EXPECT_EQ(parse_meminfo("MemTotal: lots kB\n"), std::nullopt);
  EXPECT_EQ(parse_meminfo("MemTot"), std::nullopt);
  // A figure above the total (a racing read) is held at the total.
  EXPECT_EQ(parse_meminfo("MemTotal: 10 kB\nMemAvailable: 20 kB\n")->available, 10u * 1024);
}

TEST(Uptime, FirstNumberOrNothing) {
  EXPECT_DOUBLE_EQ(*parse_uptime("350735.47 234388.90\n"), 350735.47);
  EXPECT_DOUBLE_EQ(*parse_uptime("12\n"), 12);
  // The first word must be a finite number, not negative and used up to its last character. "nan"
  // and "inf" are listed because common number parsers accept them, and "3.5.1" because they would
  // stop at the second dot.
  for (const char* bad : {"", "\n", "abc 1", "-5 2", "nan 1", "inf 1", "3.5.1 2"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(parse_uptime(bad), std::nullopt);
  }
}

// ---- Network -------------------------------------------------------------------------------------

constexpr const char* kNetDev =
    "Inter-|   Receive                                                |  Transmit\n"
    " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs drop fifo colls carrier compressed\n"
    "    lo: 5000      50    0    0    0     0          0         0     5000      50    0    0    0     0       0          0\n"
    "vethab12: 700 7 0 0 0 0 0 0 900 9 0 0 0 0 0 0\n"
    "  eth0:123456789 1000 0 0 0 0 0 0 98765 800 0 0 0 0 0 0\n"
    "  bad0: 1 2 3\n";

// Received bytes are the first number after the colon and sent bytes the ninth. The name ends at
// the colon, with or without a blank after it, as for eth0. The two heading lines and bad0, with
// its three numbers, give no entry.
TEST(NetDev, ParsesCountersOfEveryInterface) {
  auto list = parse_net_dev(kNetDev);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0], (NetCounters{"lo", 5000, 5000, false}));
  EXPECT_EQ(list[1], (NetCounters{"vethab12", 700, 900, false}));
  // The table itself does not tell hardware from virtual interfaces, so the flag stays false until
  // /sys has been looked at.
  EXPECT_EQ(list[2], (NetCounters{"eth0", 123456789, 98765, false}));
  EXPECT_TRUE(parse_net_dev("").empty());
}

class NetworkTree : public FixtureTree {};

TEST_F(NetworkTree, OnlyInterfacesWithADeviceArePhysical) {
  put("proc/net/dev", kNetDev);
  mkdir("sys/devices/pci0000:00/0000:00:1f.6");
  // The device link is what marks an interface as physical. lo and vethab12 have their folders
  // under /sys too, but without that link.
  link("sys/class/net/eth0/device", "../../../devices/pci0000:00/0000:00:1f.6");
  mkdir("sys/class/net/lo");
  mkdir("sys/class/net/vethab12");
  auto list = read_network(roots_);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_FALSE(list[0].physical);
  EXPECT_FALSE(list[1].physical);
  EXPECT_TRUE(list[2].physical);
}

// The tracker reports bytes since the previous refresh for each name and direction, so this
// sequence of calls has to stay in order: each row follows from the one before.
TEST(NetworkDeltas, BaselinesResetsAndNewInterfaces) {
  NetworkTracker t;
  // Turns the results into tuples, which can be compared as a whole.
  auto d = [](const std::vector<NetworkTracker::Delta>& v) {
    std::vector<std::tuple<std::string, std::uint64_t, std::uint64_t>> out;
    for (const auto& x : v) out.emplace_back(x.name, x.rx, x.tx);
    return out;
  };
  using Row = std::vector<std::tuple<std::string, std::uint64_t, std::uint64_t>>;
  // First sight: everything is a baseline, however large the counters are.
  EXPECT_EQ(d(t.refresh({{"eth0", 1'000'000'000, 500, true}})), (Row{{"eth0", 0, 0}}));
  // Traffic, and a new interface that starts from its own baseline.
  EXPECT_EQ(d(t.refresh({{"eth0", 1'000'001'000, 700, true}, {"wlan0", 9'000'000, 9, true}})),
            (Row{{"eth0", 1000, 200}, {"wlan0", 0, 0}}));
  // A counter reset (driver reload) counts 0, not 2^64 minus something; the other side still moves.
  EXPECT_EQ(d(t.refresh({{"eth0", 10, 900, true}, {"wlan0", 9'000'100, 19, true}})),
            (Row{{"eth0", 0, 200}, {"wlan0", 100, 10}}));
  // The baseline is now the value after the reset, so 10 to 60 gives 50. wlan0 is missing from
  // this reading, which drops its baseline and sets up the next step.
  EXPECT_EQ(d(t.refresh({{"eth0", 60, 900, true}})), (Row{{"eth0", 50, 0}}));
  // An interface that went away and came back starts over from a baseline.
  EXPECT_EQ(d(t.refresh({{"eth0", 60, 900, true}, {"wlan0", 1, 1, true}})), (Row{{"eth0", 0, 0}, {"wlan0", 0, 0}}));
}

// ---- Sensors --------------------------------------------------------------------------------------

class SensorTree : public FixtureTree {};

TEST_F(SensorTree, TemperaturesOfEveryChip) {
  // The chip's files lie under devices and are reached through a link in class/hwmon, as on a real
  // system, so the reader has to follow links.
  put("sys/devices/platform/coretemp.0/hwmon/hwmon1/name", "coretemp\n");
  put("sys/devices/platform/coretemp.0/hwmon/hwmon1/temp1_input", "45000\n");
  put("sys/devices/platform/coretemp.0/hwmon/hwmon1/temp1_label", "Package id 0\n");
  put("sys/devices/platform/coretemp.0/hwmon/hwmon1/temp1_max", "100000\n");
  put("sys/devices/platform/coretemp.0/hwmon/hwmon1/temp1_crit", "105000\n");
  put("sys/devices/platform/coretemp.0/hwmon/hwmon1/temp1_highest", "71500\n");
  // Sensor 10 must come after sensor 2. Sorting the file names as text would turn them round.
  put("sys/devices/platform/coretemp.0/hwmon/hwmon1/temp10_input", "-1500\n");
  // A sensor whose input cannot be read keeps its entry, without a temperature.
  put("sys/devices/platform/coretemp.0/hwmon/hwmon1/temp2_input", "garbage\n");
  link("sys/class/hwmon/hwmon1", "../../devices/platform/coretemp.0/hwmon/hwmon1");
  // A fan controller without any temperature input.
  put("sys/class/hwmon/hwmon0/name", "fan\n");
  put("sys/class/hwmon/hwmon0/fan1_input", "1200\n");
  // A chip whose sensor has a label but no input (no reading), and no name file.
  put("sys/class/hwmon/hwmon2/temp3_label", "Composite\n");
  put("sys/class/hwmon/hwmon2/temp3_max", "garbage\n");

  auto t = read_temperatures(roots_);
  // Three sensors of coretemp and one of hwmon2. The fan controller has no temperature files and
  // adds nothing.
  ASSERT_EQ(t.size(), 4u);
  // The files hold thousandths of a degree: 45000 is 45.0 and 71500 is 71.5. The order of the
  // limits is max, crit, highest.
  EXPECT_EQ(t[0], (Temperature{"coretemp", "Package id 0", 1, 45.0, 100.0, 105.0, 71.5}));
  EXPECT_EQ(t[1], (Temperature{"coretemp", "", 2, std::nullopt, std::nullopt, std::nullopt, std::nullopt}));
  EXPECT_EQ(t[2], (Temperature{"coretemp", "", 10, -1.5, std::nullopt, std::nullopt, std::nullopt}));
  EXPECT_EQ(t[3], (Temperature{"", "Composite", 3, std::nullopt, std::nullopt, std::nullopt, std::nullopt}));
}

TEST_F(SensorTree, PowerSuppliesAsTheKernelGivesThem) {
  put("sys/class/power_supply/AC/type", "Mains\n");
  put("sys/class/power_supply/AC/online", "1\n");
  put("sys/class/power_supply/BAT0/type", "Battery\n");
  put("sys/class/power_supply/BAT0/status", "Discharging\n");
  put("sys/class/power_supply/BAT0/capacity", "87\n");
  put("sys/class/power_supply/BAT0/energy_full", "45000000\n");
  put("sys/class/power_supply/BAT0/energy_full_design", "50000000\n");
  // The sign is kept, since the value is passed on as the kernel gives it.
  put("sys/class/power_supply/BAT0/current_now", "-1500000\n");
  // Text in place of a number gives no value, the same as a file that is not there.
  put("sys/class/power_supply/BAT0/cycle_count", "not supported\n");
  put("sys/class/power_supply/hidpp_battery_0/type", "Battery\n");
  put("sys/class/power_supply/hidpp_battery_0/scope", "Device\n");
  // Supplies are folders, so a plain file beside them must not become a fourth entry.
  put("sys/class/power_supply/stray", "a file, not a supply\n");

  auto p = read_power_supplies(roots_);
  ASSERT_EQ(p.size(), 3u);
  EXPECT_EQ(p[0].name, "AC");
  EXPECT_EQ(p[0].online, 1);
  EXPECT_EQ(p[1].name, "BAT0");
  EXPECT_EQ(p[1].type, "Battery");
  // A missing text file gives an empty text, unlike a missing number, which gives no value.
  EXPECT_EQ(p[1].scope, "");
  EXPECT_EQ(p[1].status, "Discharging");
  EXPECT_EQ(p[1].capacity, 87);
  EXPECT_EQ(p[1].energy_full, 45000000);
  EXPECT_EQ(p[1].energy_full_design, 50000000);
  EXPECT_EQ(p[1].current_now, -1500000);
  EXPECT_EQ(p[1].cycle_count, std::nullopt);
  EXPECT_EQ(p[1].charge_full, std::nullopt);
  EXPECT_EQ(p[2].scope, "Device");
}

TEST_F(SensorTree, RaplZonesAndCounters) {
  // The package itself has a name and a counter, but the zones expected below are the named
  // folders inside it.
  const std::string pkg = "sys/class/powercap/intel-rapl/intel-rapl:0/";
  put(pkg + "name", "package-0\n");
  put(pkg + "energy_uj", "123\n");
  put(pkg + "intel-rapl:0:0/name", "core\n");
  put(pkg + "intel-rapl:0:0/energy_uj", "+4500000\n");
  // The blanks around the name are taken off, or it would not match "uncore".
  put(pkg + "intel-rapl:0:1/name", "  uncore \n");
  put(pkg + "intel-rapl:0:1/energy_uj", "12abc\n");
  mkdir(pkg + "power");  // a folder without a name
  // This zone's folder lies elsewhere and is linked into the package. It must be found like the
  // others and be listed under the name of the link.
  mkdir("sys/devices/virtual/powercap/intel-rapl/intel-rapl:0:2");
  put("sys/devices/virtual/powercap/intel-rapl/intel-rapl:0:2/name", "dram\n");
  link(pkg + "intel-rapl:0:2", "../../../../devices/virtual/powercap/intel-rapl/intel-rapl:0:2");
  // A link that leads nowhere must be passed over without ending the listing.
  link(pkg + "subsystem", "../../../../nowhere");

  auto zones = read_rapl_zones(roots_);
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& z : zones) got.emplace_back(z.dir, z.name);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                     {"intel-rapl:0:0", "core"}, {"intel-rapl:0:1", "uncore"}, {"intel-rapl:0:2", "dram"}}));
  // A leading plus is accepted. "12abc" is refused as a whole instead of being read as 12, and the
  // dram zone has a name but no counter.
  EXPECT_EQ(read_rapl_energy_uj(roots_, kRaplPackage, "intel-rapl:0:0"), 4500000u);
  EXPECT_EQ(read_rapl_energy_uj(roots_, kRaplPackage, "intel-rapl:0:1"), std::nullopt);
  EXPECT_EQ(read_rapl_energy_uj(roots_, kRaplPackage, "intel-rapl:0:2"), std::nullopt);
  EXPECT_EQ(read_rapl_energy_uj(roots_, kRaplPackage, ".."), std::nullopt);
  EXPECT_TRUE(read_rapl_zones(roots_, "class/powercap/none").empty());
}

// ---- Disks ----------------------------------------------------------------------------------------

TEST(Mounts, LocalBlockFileSystemsOnceEachRootFirst) {
  // A mount counts if its file system is a local one on a block device. fuseblk and the squashfs
  // loop mount are left out although their devices are under /dev.
  const char* table =
      "proc /proc proc rw 0 0\n"
      "/dev/sdb1 /mnt/data ext4 rw 0 0\n"
      "/dev/nvme0n1p2 / ext4 rw 0 0\n"
      "tmpfs /run tmpfs rw 0 0\n"
      "overlay /var/lib/docker/overlay2/x/merged overlay rw 0 0\n"
      "server:/export /mnt/nfs nfs4 rw 0 0\n"
      "//nas/share /mnt/smb cifs rw 0 0\n"
      "/dev/loop3 /snap/core22/1380 squashfs ro 0 0\n"
      "/dev/sdc1 /media/usb fuseblk rw 0 0\n"
      "sshfs#me@host: /mnt/ssh fuse.sshfs rw 0 0\n"
      "/dev/nvme0n1p2 /home ext4 rw 0 0\n"  // the root device again (a btrfs subvolume, a bind)
      "/dev/sdb1 /srv ext4 rw 0 0\n"
      "/dev/sdd1 /media/My\\040Disk vfat rw 0 0\n"
      "/dev/nvme0n1p1 /boot/efi vfat rw 0 0\n"
      "short line\n";
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& d : parse_mounts(table)) got.emplace_back(d.device, d.mount_point);
  // The root comes first, though it is second among the accepted lines, and the others keep the
  // order of the table. A device is listed once, with its first mount point, so /srv is dropped in
  // favour of /mnt/data. The octal escape \040 in a mount point is turned back into a blank.
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{{"/dev/nvme0n1p2", "/"},
                                                                   {"/dev/sdb1", "/mnt/data"},
                                                                   {"/dev/sdd1", "/media/My Disk"},
                                                                   {"/dev/nvme0n1p1", "/boot/efi"}}));
  EXPECT_TRUE(parse_mounts("tmpfs / tmpfs rw 0 0\n").empty());
}

class DiskTree : public FixtureTree {};

TEST_F(DiskTree, SizesFromTheMountedFileSystem) {
  mkdir("mnt/one");
  // The mount points are real folders below the fixture root, because sizes are asked from the
  // file system and not read from a file.
  put("proc/mounts", "/dev/sda1 " + path("mnt/one").string() + " ext4 rw 0 0\n" +
                         "/dev/sda2 " + path("mnt/gone").string() + " ext4 rw 0 0\n");
  auto disks = read_disks(roots_);
  ASSERT_EQ(disks.size(), 1u);  // the second mount point no longer exists: nothing to measure
  EXPECT_EQ(disks[0].device, "/dev/sda1");
  // The size is that of whatever file system holds the fixture, so only its plausibility can be
  // checked.
  EXPECT_GT(disks[0].total, 0u);
  EXPECT_LE(disks[0].available, disks[0].total);
  fs::remove(path("proc/mounts"));
  EXPECT_TRUE(read_disks(roots_).empty());
}

// Surrounding blanks and one leading plus are accepted. The largest 64-bit number,
// 18446744073709551615, still fits, while one more must be refused and not wrap round to 0.
TEST(Unsigned, ParsesCounterText) {
  EXPECT_EQ(detail::parse_unsigned(" 42\n"), 42u);
  EXPECT_EQ(detail::parse_unsigned("+42"), 42u);
  EXPECT_EQ(detail::parse_unsigned("18446744073709551615"), 18446744073709551615ull);
  for (const char* bad : {"", "-1", "++1", "18446744073709551616", "4 2", "0x10"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(detail::parse_unsigned(bad), std::nullopt);
  }
}

}  // namespace
}  // namespace velmo::readings
