/*
 * Checks how process readings become the running, detailed and live JSON lists: field text and
 * rounding, order and cut, filters, CPU percentages and the mending of cut command names. The
 * first tests feed hand-made ProcessEntry values straight to the formatting functions. The
 * ProcTree tests write a small /proc under a fixture root and run the complete path from files to
 * JSON. The RealProc tests fork a child, wait on a pipe or poll its command name until it has
 * reached a known state, then look for it in the machine's own /proc. Such a child runs until it
 * is killed, so the kill and waitpid at the end of those tests belong to them.
 */
#include "monitor/processes.h"

#include "fixture_tree.h"
#include "platform/json.h"
#include "platform/sysread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <chrono>
#include <csignal>
#include <cstring>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <ctime>
#include <unistd.h>

namespace velmo::processes {
namespace {

using monitor_testing::FixtureTree;
using monitor_testing::stat_line;
using readings::ProcessEntry;
namespace fs = std::filesystem;

// Builds an entry that stands for a whole process, which is why pid and tgid get the same number.
// Leaving uid out means the owner is unknown, which the lists treat differently from uid 0.
ProcessEntry entry(std::uint32_t pid, std::string name, std::uint64_t rss, std::optional<std::uint32_t> uid = {},
                   double cpu = 0, std::string exe = {}) {
  ProcessEntry e;
  e.pid = e.tgid = pid;
  e.name = std::move(name);
  e.rss_bytes = rss;
  e.uid = uid;
  e.cpu_seconds = cpu;
  e.exe = std::move(exe);
  return e;
}

// Malformed text makes nlohmann throw, so a list that is not valid JSON fails the test here,
// before a field is compared.
nlohmann::json parse(const std::string& text) { return nlohmann::json::parse(text); }

// A command line file: each word ended by a NUL.
std::string cmdline(std::initializer_list<std::string_view> words) {
  // The NUL is appended as a single char because a "\0" literal would be taken as an empty C
  // string and add nothing.
  std::string out;
  for (auto w : words) (out += w) += '\0';
  return out;
}

// Compares the complete text, so key order, the one decimal of a whole number and the escaping are
// all part of what is fixed here, beyond the values themselves.
TEST(RunningList, FieldsRoundingAndText) {
  struct Case {
    const char* name;
    ProcessEntry e;
    const char* want;
  };
  // Figures are rounded to one decimal with halves going up: 1,572,864 bytes / 1,048,576 is 1.5,
  // 104,805 bytes is 0.09995 MiB and shows 0.1, and 0.25 s shows 0.3 where rounding to even would
  // give 0.2. In the names, control characters become JSON escapes and the byte 0xff, which is not
  // UTF-8, becomes U+FFFD (EF BF BD).
  const Case cases[] = {
      {"MemoryHalfMebibyte", entry(7, "bash", 1'572'864, 1000, 3600, "/usr/bin/bash"),
       R"([{"CpuSeconds":3600.0,"Id":7,"MemoryMB":1.5,"Name":"bash","Path":"/usr/bin/bash"}])"},
      {"SmallMemoryRoundsUp", entry(8, "a", 104'805, {}, 0.25),
       R"([{"CpuSeconds":0.3,"Id":8,"MemoryMB":0.1,"Name":"a","Path":""}])"},
      {"KernelThread", entry(2, "kthreadd", 0, 0, 0.05),
       R"([{"CpuSeconds":0.1,"Id":2,"MemoryMB":0.0,"Name":"kthreadd","Path":""}])"},
      {"NameEscapedAndMadeValid", entry(9, "q\"\\\x01\xff", 0),
       R"([{"CpuSeconds":0.0,"Id":9,"MemoryMB":0.0,"Name":"q\"\\\u0001)" "\xEF\xBF\xBD" R"(","Path":""}])"},
      {"NewlineAndTabInName", entry(10, "a\nb\tc\x1f", 0),
       R"([{"CpuSeconds":0.0,"Id":10,"MemoryMB":0.0,"Name":"a\nb\tc\u001f","Path":""}])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(running_json({c.e}), c.want);
    // The expected name goes through to_valid_utf8 as well, because a replaced byte cannot be read
    // back as it was.
    EXPECT_EQ(parse(running_json({c.e}))[0]["Name"], to_valid_utf8(c.e.name));  // reads back as the name
  }
  // An empty table still gives an array, so a reader can loop over the result without a special
  // case.
  EXPECT_EQ(running_json({}), "[]");
}

// Sorting goes by the figure that is shown, not by the bytes behind it, and must be stable so that
// equal figures keep the order of the table.
TEST(RunningList, StableLargestFirstAndCutAtThirty) {
  std::vector<ProcessEntry> table;
  // The remainder i % 4 spreads the forty entries evenly: ten each of 0, 1, 2 and 3 MiB.
  for (std::uint32_t i = 1; i <= 40; ++i) table.push_back(entry(i, "p", (i % 4) * 1'048'576));
  // Two figures that differ in bytes but show the same tenth keep their reading order.
  table.push_back(entry(100, "tie-a", 10 * 1'048'576 + 1));
  // Both ties show 10.0 MiB. Sorting by bytes would put 101, which is 999 bytes larger, in front
  // of 100.
  table.push_back(entry(101, "tie-b", 10 * 1'048'576 + 1000));
  auto arr = parse(running_json(table));
  ASSERT_EQ(arr.size(), 30u);
  EXPECT_EQ(arr[0]["Id"], 100);
  EXPECT_EQ(arr[1]["Id"], 101);
  std::vector<int> ids;
  for (std::size_t i = 2; i < arr.size(); ++i) ids.push_back(arr[i]["Id"]);
  // Then 3 MiB (3, 7, ..., 39), then 2 MiB in pid order, cut after 30 entries in all.
  std::vector<int> want;
  // After the two ties 28 places are left: ten entries of 3 MiB, ten of 2 MiB and the first eight
  // of 1 MiB, which are pids 1, 5, ... 29. The entries of 0 MiB do not make the cut.
  for (int mb : {3, 2, 1})
    for (int i = 1; i <= 40; ++i)
      if (i % 4 == mb && want.size() < 28) want.push_back(i);
  EXPECT_EQ(ids, want);
}

// The detailed list has a lower limit of 10 MiB, the limit itself included, and sets HasWindow
// from the owner: true for uid 1000, false for 0, for 999 and for an unknown owner.
TEST(DetailedList, FilterAndUserFlag) {
  struct Case {
    const char* name;
    ProcessEntry e;
    bool listed;
    bool has_window;
  };
  // 10 MiB is 10 * 1,048,576 = 10,485,760 bytes, so the first two cases sit on either side of the
  // limit. The owner has no say in whether a process is listed, as the root and unknown-owner
  // cases show.
  const Case cases[] = {
      {"ExactlyTenMebibytes", entry(1, "a", 10'485'760, 1000), true, true},
      {"OneByteLess", entry(2, "b", 10'485'759, 1000), false, false},
      {"RootProcess", entry(3, "c", 20'000'000, 0), true, false},
      {"SystemUser999", entry(4, "d", 20'000'000, 999), true, false},
      {"UserUnknown", entry(5, "e", 20'000'000), true, false},
      {"KernelThreadNeverPasses", entry(6, "kworker/0:1", 0, 0), false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto arr = parse(detailed_json({c.e}));
    ASSERT_EQ(arr.size(), c.listed ? 1u : 0u);
    if (c.listed) {
      EXPECT_EQ(arr[0]["HasWindow"], c.has_window);
    }
  }
  // Fields without a source here, such as Company and WindowTitle, are present as empty texts
  // instead of being left out. 12.34 s shows as 12.3.
  EXPECT_EQ(detailed_json({entry(10, "firefox", 10'485'760, 1000, 12.34, "/usr/lib/firefox/firefox")}),
            R"([{"Company":"","CpuSeconds":12.3,"DisplayName":"firefox","HasWindow":true,"Id":10,"MemoryMB":10.0,)"
            R"("Name":"firefox","Path":"/usr/lib/firefox/firefox","ProductName":"","Safety":"","WindowTitle":""}])");
}

TEST(LiveList, StateTexts) {
  // Case matters for 'T' and 't' but not for 'X' and 'x'. A letter without a text is shown by its
  // code as an unsigned byte: '\xe9' must give 233, although a signed char holds it as -23.
  const std::pair<char, const char*> cases[] = {
      {'R', "Run"},     {'S', "Sleep"},  {'I', "Idle"},     {'D', "UninterruptibleDiskSleep"},
      {'Z', "Zombie"},  {'T', "Stop"},   {'t', "Tracing"},  {'X', "Dead"},
      {'x', "Dead"},    {'K', "Wakekill"}, {'W', "Waking"}, {'P', "Parked"},
      {'?', "Unknown(63)"}, {'\0', "Unknown(0)"}, {'\xe9', "Unknown(233)"}};
  for (const auto& [letter, text] : cases) EXPECT_EQ(state_text(letter), text) << int(letter);
}

// Puts all the ticks into idle, since these tests need just the total that passed and the number
// of CPUs. Total ticks divided by the number of CPUs is the elapsed time.
readings::CpuTimes cpus(std::uint64_t total_ticks, std::size_t n) {
  readings::CpuTimes t;
  t.all.idle = total_ticks;
  for (std::size_t i = 0; i < n; ++i) t.per_cpu.emplace_back("cpu" + std::to_string(i), readings::CpuTicks{});
  return t;
}

// The expected share is CPU time used over elapsed time, where 4 CPU-seconds on 8 CPUs are 0.5 s.
// Process 1 uses 1 s in that time, so 200 %. Process 2 would come to 10 / 0.5 = 2000 % and is held
// at 8 * 100.
TEST(LiveList, CpuUseOverTheSample) {
  const double hz = static_cast<double>(readings::clock_ticks_per_second());
  // 8 CPUs, 0.5 s: 4 CPU-seconds of ticks pass.
  const auto before_cpu = cpus(0, 8);
  const auto after_cpu = cpus(static_cast<std::uint64_t>(4 * hz), 8);
  // The start time defaults to the same value in both tables. It is given where a test needs the
  // same pid to mean two different processes, as for pid 5 with 7 and 9.
  auto p = [](std::uint32_t pid, double cpu, double start = 1) {
    ProcessEntry e;
    e.pid = pid;
    e.cpu_seconds = cpu;
    e.start_seconds = start;
    return e;
  };
  std::vector<ProcessEntry> before = {p(1, 10), p(2, 10), p(3, 0), p(4, 10), p(5, 10, 7), p(6, 10)};
  std::vector<ProcessEntry> after = {p(1, 11),        // two CPUs busy for the half second: 200 %
                                     p(2, 20),        // more than all CPUs could give: held at 800 %
                                     p(3, 0.5),       // had used no CPU time before: 0
                                     p(4, 9),         // counter went backwards: 0
                                     p(5, 11, 9),     // the id now names a newer process: 0
                                     p(7, 3)};        // first seen now: 0
  auto got = cpu_percents(before_cpu, after_cpu, before, after);
  // Results line up by index with the second table. Process 6, which is in the first table alone,
  // therefore has no result, and process 7 has one.
  const std::vector<double> want = {200, 800, 0, 0, 0, 0};
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-9) << i;
  // No tick passed: nobody used anything.
  for (double v : cpu_percents(after_cpu, after_cpu, before, after)) EXPECT_EQ(v, 0);
}

// A /proc with three processes: 10 has two threads and readable details, 20 has nothing but its
// stat, and 30 holds a single page of memory. There is one CPU, with its counters at zero, and an
// uptime of 1000 s.
class ProcTree : public FixtureTree {
 protected:
  void SetUp() override {
    FixtureTree::SetUp();
    const long page = readings::page_size();
    // The stat line gives resident memory in pages, so a MiB is turned into pages first: 256 of
    // them with pages of 4096 bytes.
    const long mib = 1'048'576 / page;
    put("proc/stat", "cpu  0 0 0 0 0 0 0 0\ncpu0 0 0 0 0 0 0 0 0\n");
    put("proc/uptime", "1000.0 10.0\n");
    put("proc/10/stat", stat_line(10, "editor", "S", 100, 0, 50'000, 40 * mib, 2));
    put("proc/10/io", "read_bytes: 1000\nwrite_bytes: 5000\n");
    put("proc/10/status", "Uid:\t1000\t1000\t1000\t1000\n");
    link("proc/10/exe", "/usr/bin/editor");
    // The two threads' 60 and 40 ticks are the process's 100 split up, so counting threads beside
    // their process would double its time as well as its memory.
    put("proc/10/task/10/stat", stat_line(10, "editor", "S", 60, 0, 50'000, 40 * mib, 2));
    put("proc/10/task/11/stat", stat_line(11, "editor:gc", "R", 40, 0, 50'100, 40 * mib, 2));
    put("proc/10/task/11/io", "read_bytes: 0\nwrite_bytes: 4000\n");
    put("proc/20/stat", stat_line(20, "leaving", "S", 100, 0, 60'000, 30 * mib));
    put("proc/30/stat", stat_line(30, "small", "S", 100, 0, 70'000, 1));
  }
};

// Runs all three lists over the same tree. The running list comes largest first, 40 MiB, 30 MiB
// and one page, and the detailed list drops process 30 because one page is far below its limit.
TEST_F(ProcTree, EachProcessOnceInEveryList) {
  auto running = parse(running_processes(roots_));
  std::vector<std::pair<int, std::string>> got;
  for (const auto& o : running) got.emplace_back(o["Id"], o["Name"]);
  // The thread 11 ("editor:gc") would add the editor's 40 MiB once more.
  EXPECT_EQ(got, (std::vector<std::pair<int, std::string>>{{10, "editor"}, {20, "leaving"}, {30, "small"}}));
  EXPECT_EQ(running[0]["Path"], "/usr/bin/editor");
  EXPECT_EQ(running[0]["MemoryMB"], 40.0);
  auto detailed = parse(detailed_processes(roots_));
  std::vector<int> ids;
  for (const auto& o : detailed) ids.push_back(o["Id"]);
  EXPECT_EQ(ids, (std::vector<int>{10, 20}));
  EXPECT_EQ(detailed[0]["HasWindow"], true);
  EXPECT_EQ(detailed[1]["HasWindow"], false);  // no status file: owner unknown
  auto live = parse(live_processes(roots_, {}));
  ids.clear();
  for (const auto& o : live) ids.push_back(o["pid"]);
  EXPECT_EQ(ids, (std::vector<int>{10, 20, 30}));
}

// Where statm can be read, the memory shown is resident less shared pages, here 100 - 60 = 40 MiB.
// The resident figure in stat, 100 MiB, would count the shared pages again for each process that
// maps them.
TEST_F(ProcTree, MemoryIsEachProcesssOwn) {
  const long mib = 1'048'576 / readings::page_size();
  // 100 MiB resident, 60 of them a library's and a mapped file's pages that other processes share.
  put("proc/90/stat", stat_line(90, "viewer", "S", 100, 0, 50'000, 100 * mib));
  put("proc/90/statm", std::to_string(400 * mib) + " " + std::to_string(100 * mib) + " " + std::to_string(60 * mib) + " 10 0 50 0\n");
  // Turns a list into a map from pid to memory. The key names are parameters because the live list
  // spells them differently from the other two.
  auto memory = [](const nlohmann::json& list, const char* id_key, const char* key) {
    std::map<int, double> out;
    for (const auto& o : list) out[o[id_key].get<int>()] = o[key];
    return out;
  };
  for (const auto& got : {memory(parse(running_processes(roots_)), "Id", "MemoryMB"),
                          memory(parse(detailed_processes(roots_)), "Id", "MemoryMB"),
                          memory(parse(live_processes(roots_, {})), "pid", "memory_mb")}) {
    // at() throws for a missing pid, so a process that dropped out of a list fails the test
    // instead of reading as 0.
    EXPECT_EQ(got.at(90), 40.0);
    EXPECT_EQ(got.at(10), 40.0);  // no statm to read: all its resident memory
  }
}

// The kernel keeps 15 bytes of a command name. A name of that length may have been cut, and is
// replaced by the program's file name if that begins with it. In other cases the command name
// stays as it is.
TEST(ShownName, CutCommandNamesTakeTheProgramsFileName) {
  struct Case {
    const char* name;
    std::string comm, program, want;
  };
  // "bash" has 4 bytes and stays, although "bash-static" begins with it. "unattended-upgr" has 15,
  // but "python3.11" does not begin with it. The comparison is case-sensitive, and the "
  // (deleted)" that the kernel adds to the link of a removed program is not part of the file name.
  const Case cases[] = {
      {"CutName", "WebKitWebProces", "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/WebKitWebProcess", "WebKitWebProcess"},
      {"ReplacedProgram", "WebKitWebProces", "/usr/lib/webkit2gtk-4.1/WebKitWebProcess (deleted)", "WebKitWebProcess"},
      {"CommandLineWord", "systemd-journal", "/lib/systemd/systemd-journald", "systemd-journald"},
      {"BareCommandWord", "gnome-shell-cal", "gnome-shell-calendar-server", "gnome-shell-calendar-server"},
      {"ExactlyFifteen", "systemd-journal", "/usr/bin/systemd-journal", "systemd-journal"},
      {"ScriptUnderAnInterpreter", "unattended-upgr", "/usr/bin/python3.11", "unattended-upgr"},
      {"ThreadNamedByItsProgram", "eadedCompositor", "/usr/lib/webkit2gtk-4.1/WebKitWebProcess", "eadedCompositor"},
      {"ShortNameNeverCut", "bash", "/usr/bin/bash-static", "bash"},
      {"NoProgram", "kworker/u16:0-e", "", "kworker/u16:0-e"},
      {"OtherCase", "webkitwebproces", "/usr/lib/WebKitWebProcess", "webkitwebproces"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(shown_name(c.comm, c.program), c.want);
  }
}

TEST_F(ProcTree, ListsShowTheProgramWhereTheKernelCutItsName) {
  // Processes 50, 60 and 70 get 60, 12 and 11 MiB so that they pass the 10 MiB limit and can be
  // checked in the detailed list too.
  const long mib = 1'048'576 / readings::page_size();
  put("proc/50/stat", stat_line(50, "WebKitWebProces", "S", 100, 0, 50'000, 60 * mib, 2));
  link("proc/50/exe", "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/WebKitWebProcess");
  put("proc/50/cmdline", cmdline({"/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/WebKitWebProcess", "7"}));
  put("proc/50/task/51/stat", stat_line(51, "eadedCompositor", "S", 40, 0, 50'000, 60 * mib, 2));
  // Another user's service: no program link to read, its command line names it.
  put("proc/60/stat", stat_line(60, "systemd-journal", "S", 100, 0, 50'000, 12 * mib));
  put("proc/60/cmdline", cmdline({"/lib/systemd/systemd-journald"}));
  // A script: the program is its interpreter, which does not begin with the script's name.
  put("proc/70/stat", stat_line(70, "unattended-upgr", "S", 100, 0, 50'000, 11 * mib));
  link("proc/70/exe", "/usr/bin/python3.11");
  // The second word does begin with the cut name, yet the expected name stays "unattended-upgr":
  // the arguments after the program are not searched for a longer name.
  put("proc/70/cmdline", cmdline({"/usr/bin/python3", "/usr/share/unattended-upgrades/unattended-upgrade-shutdown"}));
  // A kernel thread keeps its name.
  put("proc/80/stat", stat_line(80, "kworker/u16:0-e", "I", 0, 0, 100, 0));

  const std::map<int, std::string> want = {{50, "WebKitWebProcess"}, {60, "systemd-journald"}, {70, "unattended-upgr"},
                                           {80, "kworker/u16:0-e"}};
  auto names = [](const nlohmann::json& list, const char* id_key, const char* name_key) {
    std::map<int, std::string> out;
    for (const auto& o : list) out[o[id_key].get<int>()] = o[name_key];
    return out;
  };
  auto running = names(parse(running_processes(roots_)), "Id", "Name");
  auto detailed = names(parse(detailed_processes(roots_)), "Id", "Name");
  auto live = names(parse(live_processes(roots_, {})), "pid", "name");
  for (const auto& [pid, name] : want) {
    SCOPED_TRACE(pid);
    // operator[] gives an empty name for a pid that is not in the list, so a missing process shows
    // up here as a mismatch.
    EXPECT_EQ(running[pid], name);
    EXPECT_EQ(live[pid], name);
    // Process 80 has no resident memory and is therefore not in the detailed list.
    if (pid != 80) {
      EXPECT_EQ(detailed[pid], name);
    }
  }
  EXPECT_FALSE(live.count(51));  // the compositor thread is inside its process
  // Process 50 comes first because its 60 MiB is the largest. DisplayName has to carry the mended
  // name as Name does.
  EXPECT_EQ(parse(detailed_processes(roots_))[0]["DisplayName"], "WebKitWebProcess");
}

// The callback runs between the two readings of the live list, so whatever it writes is what the
// second reading finds. CPU use and disk bytes are differences between the two, while state,
// memory and run time come from the second.
TEST_F(ProcTree, LiveListAcrossTheHalfSecond) {
  const double hz = static_cast<double>(readings::clock_ticks_per_second());
  const long page = readings::page_size();
  // Stat counts time in clock ticks. At 100 ticks per second 0.25 s is 25 ticks, out of the 50
  // that pass on the one CPU: 50 %.
  const auto ticks = [&](double s) { return static_cast<unsigned long>(s * hz); };
  auto text = live_processes(roots_, [&] {
    // Half a second on one CPU.
    put("proc/stat", "cpu  " + std::to_string(ticks(0.5)) + " 0 0 0 0 0 0 0\ncpu0 0 0 0 0 0 0 0 0\n");
    put("proc/uptime", "1000.5 10.0\n");
    put("proc/10/stat", stat_line(10, "editor", "R", 100 + ticks(0.25), 0, 50'000, 1));
    // Writes go from 5000 to 7000, which gives 2000. Reads go from 1000 to 900, and a counter that
    // went down gives 0 instead of a huge unsigned number.
    put("proc/10/io", "read_bytes: 900\nwrite_bytes: 7000\n");  // the read counter went down
    fs::remove_all(path("proc/20"));
    put("proc/40/stat", stat_line(40, "newcomer", "?", 30, 0, static_cast<unsigned long>(1000.2 * hz), 1));
    put("proc/40/io", "read_bytes: 300\nwrite_bytes: 0\n");
  });
  auto arr = parse(text);
  // Keyed by pid, so that the checks below do not depend on the order of the list.
  std::map<int, nlohmann::json> by_pid;
  for (const auto& o : arr) by_pid[o["pid"]] = o;
  ASSERT_EQ(by_pid.size(), 3u);  // 10, 30 and the newcomer; 20 has ended, 11 is a thread of 10
  EXPECT_FALSE(by_pid.count(20));
  EXPECT_FALSE(by_pid.count(11));
  EXPECT_NEAR(by_pid[10]["cpu_percent"].get<double>(), 50.0, 0.1);
  EXPECT_EQ(by_pid[10]["disk_read_bytes"], 0);
  EXPECT_EQ(by_pid[10]["disk_write_bytes"], 2000);  // the process's io counts its threads' too
  EXPECT_EQ(by_pid[10]["status"], "Run");
  // Run time is uptime less start time, cut to whole seconds: at 100 ticks per second 1000.5 - 500
  // = 500.5 gives 500. The newcomer started at 1000.2, and its 0.3 s gives 0.
  EXPECT_EQ(by_pid[10]["run_time_seconds"], static_cast<int>(1000.5 - 50'000 / hz));
  // The newcomer has used 30 ticks, but without an earlier reading they cannot be placed within
  // the sample. Its disk bytes follow the other rule and count in full.
  EXPECT_EQ(by_pid[40]["cpu_percent"], 0.0);
  EXPECT_EQ(by_pid[40]["disk_read_bytes"], 300);  // all its bytes: it had no earlier reading
  EXPECT_EQ(by_pid[40]["status"], "Unknown(63)");
  EXPECT_EQ(by_pid[40]["run_time_seconds"], 0);
  // The expected figure is computed because it depends on the page size: 4096 bytes round to 0.0
  // MiB, 64 KiB to 0.1.
  EXPECT_EQ(by_pid[30]["memory_mb"], round_half_away(static_cast<double>(page) / 1'048'576.0, 1));
}

// The real /proc: a child of this test with a named thread that keeps a CPU busy; the thread's CPU
// time shows in its process's entry.
TEST(RealProc, OwnChildAndItsThread) {
  int ready[2];
  // The child writes one byte to this pipe when its memory and its thread are in place, which
  // spares the parent a guessed wait.
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::prctl(PR_SET_NAME, "velmo-child\xff", 0, 0, 0);
    // Static because 64 MiB would not fit on a usual stack. The block takes no resident memory
    // until memset has written to its pages.
    static char block[64 << 20];
    std::memset(block, 1, sizeof block);  // resident
    std::thread([fd = ready[1]] {
      ::prctl(PR_SET_NAME, "velmo-spin", 0, 0, 0);
      // Ready once the thread has used CPU time the kernel has counted: a thread with none before
      // the first reading shows 0 by rule.
      volatile unsigned long n = 0;
      timespec used{};
      // Spins in batches of a million steps so that the clock is not asked at each one. Seconds
      // are tested too, because tv_nsec starts again from 0 after a full second.
      do {
        for (int i = 0; i < 1'000'000; ++i) n = n + 1;
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &used);
      } while (used.tv_sec == 0 && used.tv_nsec < 50'000'000);
      char c = 1;
      (void)!::write(fd, &c, 1);
      // Keeps using CPU after the signal, so that the parent's half-second sample has something to
      // measure.
      for (;;) n = n + 1;
    }).detach();
    ::pause();
    ::_exit(0);
  }
  ::close(ready[1]);
  char c = 0;
  // The parent has closed its own writing end, so a child that dies early ends the pipe: read then
  // gives 0 and the test fails instead of hanging.
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ::close(ready[0]);

  const Roots real = Roots::from_environment();
  auto find = [&](const std::vector<ProcessEntry>& t, auto pred) {
    return std::find_if(t.begin(), t.end(), pred);
  };
  // The CPU counters are read just before the first process reading, and again in the callback
  // just before the second. Both pairs therefore span about the same half second, which the
  // percentages depend on.
  const auto cpu0 = readings::read_cpu_times(real).value();
  readings::CpuTimes cpu1;
  // The live list's two readings, the second through the files the first kept open.
  const auto [t0, t1] = readings::read_processes_twice(real, [&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    cpu1 = readings::read_cpu_times(real).value();
  });
  auto proc = find(t1, [&](const auto& e) { return e.pid == static_cast<std::uint32_t>(child); });
  ASSERT_NE(proc, t1.end());
  EXPECT_EQ(find(t1, [&](const auto& e) { return e.tgid == static_cast<std::uint32_t>(child) && e.pid != e.tgid; }),
            t1.end());
  // The reading keeps the name's bytes as the kernel gives them. The invalid byte is replaced when
  // the JSON is made, as the detailed list shows further down.
  EXPECT_EQ(proc->name, "velmo-child\xff");
  EXPECT_GE(proc->rss_bytes, 64u << 20);
  auto pct = cpu_percents(cpu0, cpu1, t0, t1);
  // The percentages have the order of the second table, so the entry's position there is its index
  // here.
  const double child_pct = pct[static_cast<std::size_t>(proc - t1.begin())];
  EXPECT_GT(child_pct, 0.0);  // its spinning thread's time
  EXPECT_LE(child_pct, 100.0 * static_cast<double>(cpu1.per_cpu.size()));

  auto detailed = parse(detailed_processes(real));
  bool listed = false;
  for (const auto& o : detailed)
    if (o["Id"] == child) {
      listed = true;
      EXPECT_EQ(o["Name"], "velmo-child\xEF\xBF\xBD");
      EXPECT_GE(o["MemoryMB"].get<double>(), 64.0);
      // The child runs under the test's own uid, so the expected flag depends on who runs the
      // test.
      EXPECT_EQ(o["HasWindow"], ::getuid() >= 1000);
      EXPECT_FALSE(o["Path"].get<std::string>().empty());
    }
  EXPECT_TRUE(listed);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
}

// Memory in use as the page shows it (total less available), in MiB; 0 when unreadable.
double memory_in_use_mib(const Roots& roots) {
  const auto m = readings::read_memory(roots);
  // Both figures are unsigned, so the subtraction relies on the reader holding available at or
  // below total.
  return m ? static_cast<double>(m->total - m->available) / 1'048'576.0 : 0;
}

// The real /proc: a child holding 256 MiB with sixteen named threads is one entry of every list,
// its memory counted once, and the memory the lists add up by name stays within the memory in use.
TEST(RealProc, ManyThreadsCountOnce) {
  // Counting the threads as entries would multiply the child's memory by 17, to more than 4 GiB,
  // which the upper limit of 512 MiB below would catch.
  constexpr int kThreads = 16;
  constexpr std::size_t kHeld = 256u << 20;
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::prctl(PR_SET_NAME, "velmo-holder", 0, 0, 0);
    // A private anonymous mapping belongs to the child alone, so its pages count as the child's
    // own memory and are not taken off as shared.
    void* mapped = ::mmap(nullptr, kHeld, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) ::_exit(1);
    char* block = static_cast<char*>(mapped);
    std::memset(block, 1, kHeld);  // resident
    // The threads hold a reference to this local variable. It stays alive because the main thread
    // never leaves this block: it pauses until it is killed.
    std::atomic<int> named{0};
    for (int i = 0; i < kThreads; ++i)
      std::thread([&named] {
        ::prctl(PR_SET_NAME, "velmo-worker", 0, 0, 0);
        named.fetch_add(1);
        named.notify_one();
        ::pause();
      }).detach();
    // wait(n) returns once the count differs from n, and the loop asks again until all sixteen
    // threads have named themselves. The parent can then count on finding them under task.
    for (int n = named.load(); n < kThreads; n = named.load()) named.wait(n);
    char c = 1;
    (void)!::write(ready[1], &c, 1);
    ::pause();
    ::_exit(0);
  }
  ::close(ready[1]);
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ::close(ready[0]);

  const Roots real = Roots::from_environment();
  std::vector<int> tids;
  // The task folder also holds the main thread, whose id is the process's own and does belong in
  // the lists.
  for (const auto& name : sysread::list_dir(real.proc / std::to_string(child) / "task"))
    if (name != std::to_string(child)) tids.push_back(std::stoi(name));
  ASSERT_EQ(tids.size(), static_cast<std::size_t>(kThreads));

  const double in_use_before = memory_in_use_mib(real);
  struct List {
    const char* name;
    nlohmann::json entries;
    const char *id, *memory, *label;
  };
  const List lists[] = {
      {"running", parse(running_processes(real)), "Id", "MemoryMB", "Name"},
      {"detailed", parse(detailed_processes(real)), "Id", "MemoryMB", "Name"},
      {"live", parse(live_processes(real, {})), "pid", "memory_mb", "name"},
  };
  // Memory in use moves while the lists are being read, so their sum is held against the larger of
  // the figures from before and after.
  const double in_use = std::max(in_use_before, memory_in_use_mib(real));
  for (const auto& list : lists) {
    SCOPED_TRACE(list.name);
    int seen = 0;
    double child_mib = 0, total = 0;
    std::map<std::string, double> by_name;
    for (const auto& o : list.entries) {
      const int id = o[list.id];
      const double mib = o[list.memory];
      if (id == child) {
        ++seen;
        child_mib = mib;
        EXPECT_EQ(o[list.label], "velmo-holder");
      }
      EXPECT_EQ(std::count(tids.begin(), tids.end(), id), 0) << "thread " << id << " listed";
      by_name[o[list.label]] += mib;
      total += mib;
    }
    EXPECT_EQ(seen, 1);
    // One count of the block gives at least 256 MiB, and two counts would reach 512.
    EXPECT_GE(child_mib, 256.0);
    EXPECT_LT(child_mib, 512.0);
    // Asked with count() because operator[] would add the name to the map.
    EXPECT_EQ(by_name.count("velmo-worker"), 0u);
    EXPECT_EQ(by_name["velmo-holder"], child_mib);
    // Holds because shared pages are left out of the entries: the sum of plain resident sizes
    // could exceed what is in use.
    EXPECT_LE(total, in_use) << "memory by name adds up to more than the memory in use";
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
}

// The real /proc: a program whose file name is longer than the kernel keeps is shown by that name.
TEST(RealProc, CutCommandNameShowsTheProgram) {
  // mkdtemp writes the folder's real name over the X's, so it needs an array that can be changed.
  char dir[] = "/tmp/velmo-names-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  // The file name has 21 bytes. The kernel keeps the first 15, "velmo-sleeping-".
  const std::filesystem::path program = std::filesystem::path(dir) / "velmo-sleeping-helper";
  std::filesystem::path sleep;
  for (const char* p : {"/usr/bin/sleep", "/bin/sleep"})
    if (std::filesystem::exists(p)) {
      sleep = p;
      break;
    }
  ASSERT_FALSE(sleep.empty());
  std::filesystem::copy_file(sleep, program);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::execl(program.c_str(), program.c_str(), "600", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  const Roots real = Roots::from_environment();
  // The child runs the copy once its command name is the copy's, cut to 15 bytes.
  const auto comm = real.proc / std::to_string(child) / "comm";
  // Between fork and exec the child still carries the test's own command name, so reading the
  // table at once could find the wrong one.
  while (sysread::read_line(comm).value_or("") != "velmo-sleeping-") {
    int status = 0;
    // With WNOHANG the result is 0 while the child runs. If exec failed and the child left with
    // 127, its pid comes back and the test stops instead of polling for ever.
    ASSERT_EQ(::waitpid(child, &status, WNOHANG), 0) << "the copy did not start";
    std::this_thread::yield();
  }

  // Takes the two steps one after the other: the table as read still has the cut name, and
  // mend_cut_names then changes the entry in place.
  auto table = readings::read_processes(real, running_query());
  std::erase_if(table, [&](const auto& e) { return e.pid != static_cast<std::uint32_t>(child); });
  ASSERT_EQ(table.size(), 1u);
  EXPECT_EQ(table[0].name, "velmo-sleeping-");
  mend_cut_names(real, table);
  EXPECT_EQ(table[0].name, "velmo-sleeping-helper");
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace velmo::processes
