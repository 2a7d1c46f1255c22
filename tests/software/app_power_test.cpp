// Per-application power: the matching order and the figures, with fixture processes and one
// logical CPU unless a case says otherwise; then the measuring over a fixture /proc.
#include "monitor/app_power.h"
#include "platform/clock.h"
#include "software_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <future>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>

namespace velmo::app_power {
namespace {

using testing_support::SoftwareTest;
namespace fs = std::filesystem;

// Checks how processes are assigned to applications and how processor power is shared among them.
// The first tests give attribute() ready-made samples, with fake owner and cgroup lookups that
// record what they were asked, so both the figures and the avoided work can be checked. Two
// smaller groups cover path aliases and the parsing of stat lines. The last group runs measure(),
// mostly over a fixture /proc. Its injected sleep is called between the two readings, so that
// callback is where a test moves CPU time on, replaces a process or starts a new one.
ProcessSample proc(std::uint32_t pid, std::optional<std::string> exe, double cpu, std::uint32_t ppid = 1) {
  return ProcessSample{pid, ppid, std::move(exe), cpu};
}

// CPU figures are percentages of one logical CPU, so with the default of one CPU 50 % at 20 W is
// 10 W, or 10000 mW. The window fields keep their defaults until a test sets them.
Inputs watts(float w, unsigned cpus = 1) {
  Inputs in;
  in.cpu_watts = w;
  in.logical_cpus = cpus;
  return in;
}

// An owner lookup answering from a table and recording every batch it is given.
struct FakeOwners {
  std::map<std::string, std::string> table;
  std::vector<std::vector<std::string>> batches = {};
  // The returned function captures `this`, so the FakeOwners object must outlive every call to it.
  OwnerLookup lookup() {
    return [this](const std::vector<std::string>& paths) {
      batches.push_back(paths);
      std::map<std::string, std::optional<std::string>> out;
      for (const auto& p : paths) {
        auto it = table.find(p);
        // A path without an owner still gets an entry, with no value, so the answer covers the
        // whole batch.
        out[p] = it == table.end() ? std::nullopt : std::optional<std::string>(it->second);
      }
      return out;
    };
  }
};

// The location text decides how an entry is matched: a dpkg info path, a snap folder, a flatpak id
// or an AppImage file. Results come back in this order and the tests index them by the numbers on
// the right, so inserting an entry in the middle would shift their checks.
const std::vector<AppTarget> kApps = {
    {"firefox", "/var/lib/dpkg/info/firefox"},       // 0
    {"Code", "/snap/Code/current"},                  // 1
    {"Calculator", "flatpak: org.gnome.Calculator"}, // 2
    {"Tool", "/opt/Tool.AppImage"},                  // 3
    {"bash", "/var/lib/dpkg/info/bash"},             // 4
    {"unmatched", "somewhere else"},                 // 5
};

// Zero watts gives no result at all, and it does so before the cgroup reader or the owner lookup
// is asked, so the costly work is skipped.
TEST(Attribute, NoPowerReadingChangesNothing) {
  FakeOwners owners;
  int cgroups = 0;
  const auto r = attribute(kApps, {proc(1, "/usr/bin/firefox", 50)}, watts(0),
                           [&](std::uint32_t) { ++cgroups; return std::optional<std::string>(); }, owners.lookup());
  EXPECT_FALSE(r);
  EXPECT_TRUE(owners.batches.empty());
  EXPECT_EQ(cgroups, 0);
}

TEST(Attribute, FiguresOfTheWorkedExamples) {
  FakeOwners owners{{{"/usr/lib/firefox/firefox", "firefox"}}};
  Inputs in = watts(20);
  in.window_seconds = 60;
  // Pid 99 is not among the running processes, so its 50 seconds belong to nobody and firefox gets
  // 4 + 2 = 6.
  in.window_cpu = {{10, 4.0}, {11, 2.0}, {99, 50.0}};
  const auto r = attribute(kApps,
                           {proc(10, "/usr/lib/firefox/firefox", 50), proc(11, "/usr/lib/firefox/firefox", 150),
                            proc(12, "/snap/code/12/usr/share/code/code", 50)},
                           in, nullptr, owners.lookup());
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), kApps.size());
  EXPECT_EQ((*r)[0].running_pid_count, 2u);
  // The percentages add up to 200 %, and 2 × 20 W is 40000 mW: the sum is not capped at the
  // processor's own power.
  EXPECT_DOUBLE_EQ(*(*r)[0].current_mw, 40000.0) << "50 % and 150 % of 20 W";
  EXPECT_DOUBLE_EQ(*(*r)[0].window_cpu_seconds, 6.0);
  EXPECT_DOUBLE_EQ(*(*r)[0].window_avg_mw, 2000.0) << "6 CPU seconds in 60 s at 20 W";
  EXPECT_DOUBLE_EQ(*(*r)[1].current_mw, 10000.0) << "a lower-case snap folder matches a capitalised name";
  for (const auto& a : *r) EXPECT_EQ(a.window_size_seconds, 60);
  // An application without a process has no values, which differs from a running one that uses 0
  // mW.
  EXPECT_FALSE((*r)[5].running_pid_count);
  EXPECT_FALSE((*r)[5].current_mw);
  EXPECT_FALSE((*r)[5].window_avg_mw);
  EXPECT_FALSE((*r)[5].window_cpu_seconds);
}

TEST(Attribute, SharesAreDividedByTheLogicalCpus) {
  FakeOwners owners{{{"/usr/bin/firefox", "firefox"}}};
  Inputs in = watts(20, 4);
  in.window_seconds = 60;
  in.window_cpu = {{10, 6.0}};
  const auto r = attribute(kApps, {proc(10, "/usr/bin/firefox", 400)}, in, nullptr, owners.lookup());
  ASSERT_TRUE(r);
  EXPECT_DOUBLE_EQ(*(*r)[0].current_mw, 20000.0) << "four CPUs fully busy are the whole processor";
  // 6 CPU seconds in 60 s are a tenth of one CPU, a fortieth of four, and 20 W / 40 is 500 mW.
  EXPECT_DOUBLE_EQ(*(*r)[0].window_avg_mw, 500.0);
}

TEST(Attribute, HistoryNeverStartedOrWithoutSamples) {
  FakeOwners owners{{{"/usr/bin/firefox", "firefox"}}};
  // No window length is set, so the CPU seconds given for pid 10 must be ignored. The current
  // figure does not depend on the history: 10 % of 10 W is still 1000 mW.
  Inputs never = watts(10);
  never.window_cpu = {{10, 3.0}};
  auto r = attribute(kApps, {proc(10, "/usr/bin/firefox", 10)}, never, nullptr, owners.lookup());
  ASSERT_TRUE(r);
  for (const auto& a : *r) EXPECT_EQ(a.window_size_seconds, 0);
  EXPECT_FALSE((*r)[0].window_cpu_seconds);
  EXPECT_FALSE((*r)[0].window_avg_mw);
  EXPECT_DOUBLE_EQ(*(*r)[0].current_mw, 1000.0);

  // Here the history has run for 3 seconds but holds no sample for the process. The window's
  // length is reported, yet there is no average.
  Inputs young = watts(10);
  young.window_seconds = 3;
  r = attribute(kApps, {proc(10, "/usr/bin/firefox", 10)}, young, nullptr, owners.lookup());
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)[5].window_size_seconds, 3) << "also for an application without processes";
  EXPECT_FALSE((*r)[0].window_avg_mw);
}

TEST(Attribute, IdleProcessCountsWithZeroPower) {
  FakeOwners owners{{{"/usr/bin/firefox", "firefox"}}};
  const auto r = attribute(kApps, {proc(10, "/usr/bin/firefox", 0)}, watts(15), nullptr, owners.lookup());
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)[0].running_pid_count, 1u);
  // Comparing the optional with 0.0 fails when it is empty, so this checks for a real zero and not
  // for a missing figure.
  EXPECT_EQ((*r)[0].current_mw, 0.0);
}

TEST(Attribute, MatchingOrderSnapFirstThenAppImageFlatpakDebian) {
  // dpkg would claim the snap's and the AppImage's executables too: the earlier tests win.
  FakeOwners owners{{{"/snap/code/1/code", "firefox"}, {"/opt/Tool.AppImage", "firefox"}, {"/usr/bin/calc", "firefox"}}};
  std::vector<std::uint32_t> asked;
  // Pid 4 has no executable, yet its cgroup is still asked for, since a flatpak is recognised by
  // its scope name and not by a path. With no path, it cannot go on to the package lookup.
  const CgroupReader cgroup = [&](std::uint32_t pid) -> std::optional<std::string> {
    asked.push_back(pid);
    if (pid == 3) return "0::/user.slice/app-flatpak-org.gnome.Calculator-1234.scope\n";
    return std::nullopt;
  };
  const auto r = attribute(kApps,
                           {proc(1, "/snap/code/1/code", 10), proc(2, "/OPT/tool.appimage", 10), proc(3, "/usr/bin/calc", 10),
                            proc(4, std::nullopt, 10)},
                           watts(10), cgroup, owners.lookup());
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)[1].running_pid_count, 1u);
  EXPECT_EQ((*r)[3].running_pid_count, 1u) << "the AppImage path is compared lower-cased";
  EXPECT_EQ((*r)[2].running_pid_count, 1u);
  EXPECT_FALSE((*r)[0].running_pid_count) << "no process is left for the package";
  EXPECT_EQ(asked, (std::vector<std::uint32_t>{3, 4})) << "only processes not matched earlier read their cgroup";
  EXPECT_TRUE(owners.batches.empty()) << "nothing reached the package test";
}

TEST(Attribute, PackageLookupIsOneBatchWithAliasesAndDeletedSuffix) {
  FakeOwners owners{{{"/bin/bash", "BASH"}, {"/usr/bin/firefox", "firefox:amd64"}}};
  // Ten processes share one executable, which must appear once in the batch while all ten are
  // still counted.
  std::vector<ProcessSample> ps;
  for (std::uint32_t pid = 100; pid < 110; ++pid) ps.push_back(proc(pid, "/usr/bin/bash", 1));
  ps.push_back(proc(200, "/usr/bin/firefox (deleted)", 1));
  ps.push_back(proc(201, "/usr/lib/unknown/x", 1));
  ps.push_back(proc(202, "/work/build/tool", 1));  // outside the package folders: never asked
  ps.push_back(proc(203, "/home/u/.local/bin/x", 1));
  const auto r = attribute(kApps, ps, watts(10), nullptr, owners.lookup());
  ASSERT_TRUE(r);
  ASSERT_EQ(owners.batches.size(), 1u);
  // Paths keep the order in which processes first bring them, each followed by its alias. The "
  // (deleted)" suffix, which the kernel adds when a running program's file has been removed, is
  // cut off before asking.
  EXPECT_EQ(owners.batches[0], (std::vector<std::string>{"/usr/bin/bash", "/bin/bash", "/usr/bin/firefox", "/bin/firefox",
                                                         "/usr/lib/unknown/x", "/lib/unknown/x"}));
  EXPECT_EQ((*r)[4].running_pid_count, 10u) << "found under the merged-/usr alias, any letter case";
  // The lookup answers the package without architecture; an answer with one is not a name.
  EXPECT_FALSE((*r)[0].running_pid_count);
}

TEST(Attribute, LaterOfTwoSameNamedPackagesAndNothingToMatch) {
  FakeOwners owners{{{"/usr/bin/dup", "dup"}}};
  // Names are compared without regard to case, so both entries match the owner "dup" and the
  // process goes to the later one only.
  const std::vector<AppTarget> apps = {{"DUP", "/var/lib/dpkg/info/DUP"}, {"dup", "/var/lib/dpkg/info/dup"}};
  auto r = attribute(apps, {proc(1, "/usr/bin/dup", 5)}, watts(10), nullptr, owners.lookup());
  ASSERT_TRUE(r);
  EXPECT_FALSE((*r)[0].running_pid_count);
  EXPECT_EQ((*r)[1].running_pid_count, 1u);

  owners.batches.clear();
  // With no applications the result is an empty list, unlike the missing result for zero power,
  // and no owner is looked up.
  r = attribute({}, {proc(1, "/usr/bin/dup", 5)}, watts(10), nullptr, owners.lookup());
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->empty());
  EXPECT_TRUE(owners.batches.empty());
}

TEST(Attribute, AppImageProgramsFoundThroughTheirRuntimeProcess) {
  // The program runs from the AppImage's mount; the runtime serving it keeps the file as its
  // executable and is the program's child.
  const std::vector<AppTarget> apps = {{"Tool", "/home/u/Applications/Tool.AppImage"}};
  // Pid 51 runs the listed file and its parent, 50, runs from the mount .mount_ToolAb12, which
  // ties that mount to Tool. Pid 52 shares the mount. Together they use 30 + 1 + 9 = 40 % of 10 W,
  // or 4000 mW. Pid 60 runs from another mount that has no such runtime process, so it is left
  // out.
  const auto r = attribute(apps,
                           {proc(50, "/tmp/.mount_ToolAb12/usr/bin/tool", 30, 1),
                            proc(51, "/home/u/Applications/Tool.AppImage", 1, 50),
                            proc(52, "/tmp/.mount_ToolAb12/usr/lib/helper", 9, 50),
                            proc(60, "/tmp/.mount_OtherZz/usr/bin/other", 50, 1)},
                           watts(10), nullptr, nullptr);
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)[0].running_pid_count, 3u);
  EXPECT_DOUBLE_EQ(*(*r)[0].current_mw, 4000.0);
}

TEST(PackagePaths, Aliases) {
  // The given path comes first and its merged-/usr twin second; the next case shows that the alias
  // works in the other direction too.
  EXPECT_EQ(package_paths("/usr/sbin/x"), (std::vector<std::string>{"/usr/sbin/x", "/sbin/x"}));
  EXPECT_EQ(package_paths("/lib/x/y (deleted)"), (std::vector<std::string>{"/lib/x/y", "/usr/lib/x/y"}));
  // "/usr/libexec" starts with the text "/usr/lib" but is a different folder, so it must not get
  // an alias.
  EXPECT_EQ(package_paths("/usr/libexec/x"), (std::vector<std::string>{"/usr/libexec/x"}));
  EXPECT_EQ(package_paths("/opt/bin/x"), (std::vector<std::string>{"/opt/bin/x"}));
}

TEST(ParseStat, NameWithParenthesesAndShortLines) {
  // A process name may itself contain parentheses and spaces, so the fields have to be counted
  // from the last ")". After it come the state and the parent 7; further on, user time 250 and
  // system time 50 add up to 300 ticks.
  const auto s = detail::parse_stat("42 (a) b) (c) S 7 42 42 0 -1 4194560 100 0 0 0 250 50 0 0 20 0 1 0 100\n");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->ppid, 7u);
  EXPECT_EQ(s->ticks, 300u);
  EXPECT_EQ(s->start, 100u);
  const auto no_start = detail::parse_stat("42 (x) S 7 42 42 0 -1 4194560 100 0 0 0 250 50 0");
  ASSERT_TRUE(no_start) << "the start is not needed to measure";
  EXPECT_EQ(no_start->ticks, 300u);
  EXPECT_EQ(no_start->start, 0u);
  // A line that ends before the CPU times gives no value, because there would be nothing to
  // measure with.
  EXPECT_FALSE(detail::parse_stat("42 (x) S 7 42"));
  EXPECT_FALSE(detail::parse_stat("no parenthesis"));
}

// --- Measuring over a fixture /proc ----------------------------------------------------------------

class Measure : public SoftwareTest {
 protected:
  // Puts all the ticks in the user-time field and leaves system time at 0, so the parsed total
  // equals `ticks`. Calling it again for the same pid moves that process on to its second reading.
  void stat(int pid, int ppid, std::uint64_t ticks, std::uint64_t start = 1) {
    put("proc/" + std::to_string(pid) + "/stat",
        std::to_string(pid) + " (p) S " + std::to_string(ppid) + " 1 1 0 -1 0 0 0 0 0 " + std::to_string(ticks) +
            " 0 0 0 20 0 1 0 " + std::to_string(start) + "\n");
  }
  // The link's target need not exist, since only the link's text matters. An old link is removed
  // first because create_symlink fails when the name is taken.
  void exe(int pid, const std::string& target) {
    const fs::path link = root_ / "proc" / std::to_string(pid) / "exe";
    fs::create_directories(link.parent_path());
    fs::remove(link);
    fs::create_symlink(target, link);
  }
};

TEST_F(Measure, CpuOverTheSecondAndTheLookupAhead) {
  // CPU time in stat is counted in clock ticks, whose rate depends on the system. At 100 per
  // second, half a CPU for one second is 50 ticks.
  const double hz = static_cast<double>(::sysconf(_SC_CLK_TCK));
  stat(10, 1, 1000);
  exe(10, "/usr/bin/firefox");
  stat(11, 1, 0);  // its executable cannot be read
  FakeOwners owners{{{"/usr/bin/firefox", "firefox"}}};
  Sources src;
  src.proc = root_ / "proc";
  src.cpu_watts = [] { return 8.0f; };
  src.logical_cpus = [] { return 2u; };
  // A history of 30 seconds in which pid 10 used 1.5 CPU seconds.
  src.history = [] { return std::pair<double, std::unordered_map<std::uint32_t, double>>{30.0, {{10, 1.5}}}; };
  src.owners = owners.lookup();
  clock::FakeClock fake(1'700'000'000);
  // Time moves only when the sleep callback advances it, so the measured interval is exactly one
  // second and the figures can be compared exactly.
  clock::ScopedClock scoped(fake.source());
  int sleeps = 0;
  src.sleep = [&](std::chrono::milliseconds d) {
    EXPECT_EQ(d, std::chrono::seconds(1));
    ++sleeps;
    fake.advance(d);
    // Half a CPU over the measured second.
    stat(10, 1, 1000 + static_cast<std::uint64_t>(hz / 2));
    // Without a first reading there is no difference to take, so these 5 ticks count for nothing,
    // though the process itself is still counted.
    stat(12, 10, 5);  // started during the second
    exe(12, "/usr/bin/firefox");
    return true;
  };
  const auto r = measure({{"firefox", "/var/lib/dpkg/info/firefox"}}, src);
  ASSERT_TRUE(r);
  EXPECT_EQ(sleeps, 1);
  EXPECT_EQ((*r)[0].running_pid_count, 2u);
  // 50 % of one CPU, shared among two CPUs of 8 W; the process started meanwhile adds nothing.
  EXPECT_DOUBLE_EQ(*(*r)[0].current_mw, 0.5 / 2 * 8 * 1000);
  EXPECT_EQ((*r)[0].window_size_seconds, 30);
  EXPECT_DOUBLE_EQ(*(*r)[0].window_avg_mw, 1.5 / 30 / 2 * 8 * 1000);
  // The look-ahead asked for the first snapshot's executables; the attribution asked again.
  ASSERT_GE(owners.batches.size(), 1u);
  // The look-ahead sends its paths sorted, so "/bin" comes before "/usr/bin", unlike the order in
  // attribute() itself. Pid 11 adds nothing because it has no executable link.
  EXPECT_EQ(owners.batches[0], (std::vector<std::string>{"/bin/firefox", "/usr/bin/firefox"}));
}

TEST_F(Measure, ASlowLookupIsNotWaitedForAndLeavesItsProcessesForTheNextCall) {
  stat(10, 1, 0);
  exe(10, "/usr/bin/firefox");
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> asked{0};
  Sources src;
  src.proc = root_ / "proc";
  src.cpu_watts = [] { return 8.0f; };
  src.sleep = [](std::chrono::milliseconds) { return true; };
  // The lookup blocks until the test releases it, so measure() can return before that only if it
  // does not wait for the answer. `released` is captured by value, giving the lookup its own copy
  // of the future.
  src.owners = [&, released](const std::vector<std::string>& paths) {
    ++asked;
    released.wait();  // the database is slow
    std::map<std::string, std::optional<std::string>> out;
    for (const auto& p : paths) out[p] = std::nullopt;
    return out;
  };
  // Nothing is known yet.
  src.known_owners = [](const std::vector<std::string>&) { return std::map<std::string, std::optional<std::string>>(); };
  const auto r = measure({{"firefox", "/var/lib/dpkg/info/firefox"}}, src);
  ASSERT_TRUE(r) << "answered while the look-up still runs";
  EXPECT_FALSE((*r)[0].running_pid_count);
  // The background lookup may start only after measure() has returned, so the test gives it time
  // before checking the count.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (asked.load() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  EXPECT_EQ(asked.load(), 1) << "the unknown executable was looked up in the background";
  // Lets the blocked lookup finish; until this call its thread is held in the wait.
  release.set_value();
}

TEST_F(Measure, NoLookUpWhenEveryExecutableIsKnown) {
  stat(10, 1, 0);
  exe(10, "/usr/bin/firefox");
  int asked = 0;
  Sources src;
  src.proc = root_ / "proc";
  src.cpu_watts = [] { return 8.0f; };
  src.sleep = [](std::chrono::milliseconds) { return true; };
  src.owners = [&](const std::vector<std::string>&) {
    ++asked;
    return std::map<std::string, std::optional<std::string>>();
  };
  src.known_owners = [](const std::vector<std::string>& paths) {
    std::map<std::string, std::optional<std::string>> out;
    // The alias "/bin/firefox" is present without a value, meaning it is known to have no owner.
    // That counts as known, whereas the empty map in the test above leaves every path unknown.
    for (const auto& p : paths) out[p] = p == "/usr/bin/firefox" ? std::optional<std::string>("firefox") : std::nullopt;
    return out;
  };
  const auto r = measure({{"firefox", "/var/lib/dpkg/info/firefox"}}, src);
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)[0].running_pid_count, 1u);
  EXPECT_EQ(asked, 0);
}

// A process's executable is read within the second and used after it only while its number still
// names the same process (the same start); a number taken over by a new process is read afresh
// and, like a process started within the second, has no measured CPU use.
struct SecondCase {
  const char* name;
  std::uint64_t start_after;         // pid 10's start after the second
  const char* exe_after;             // where pid 10's executable link points after the second
  bool pid_11_starts;                // a new process with B's executable appears
  // When a_mw is empty the test also expects no process count for A; when it is set, it expects a
  // count of exactly one.
  std::optional<double> a_mw, b_mw;  // nothing: not attributed
  // Zero stands for a missing count, not for a count of zero.
  std::uint32_t b_count;
  friend std::ostream& operator<<(std::ostream& os, const SecondCase& c) { return os << c.name; }
};

class MeasureSecond : public Measure, public testing::WithParamInterface<SecondCase> {};

TEST_P(MeasureSecond, ANumberKeepsItsExecutableOnlyWhileItNamesTheSameProcess) {
  const auto& c = GetParam();
  const auto hz = static_cast<std::uint64_t>(::sysconf(_SC_CLK_TCK));
  // Start 5 identifies the process in the first reading; a case with another start afterwards
  // makes pid 10 a different process.
  stat(10, 1, 1000, 5);
  exe(10, "/opt/A.AppImage");
  Sources src;
  src.proc = root_ / "proc";
  src.cpu_watts = [] { return 8.0f; };
  clock::FakeClock fake(1'700'000'000);
  clock::ScopedClock scoped(fake.source());
  src.sleep = [&](std::chrono::milliseconds d) {
    fake.advance(d);
    // The ticks grow in every case, so only the start tells whether the half CPU may be credited.
    // No CPU count is set, and the expected 4000 mW is 0.5 × 8 W, undivided.
    stat(10, 1, 1000 + hz / 2, c.start_after);  // half a CPU, if the same process
    exe(10, c.exe_after);
    if (c.pid_11_starts) {
      stat(11, 1, 50, 9);
      exe(11, "/opt/B.AppImage");
    }
    return true;
  };
  const auto r = measure({{"A", "/opt/A.AppImage"}, {"B", "/opt/B.AppImage"}}, src);
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)[0].current_mw, c.a_mw);
  EXPECT_EQ((*r)[0].running_pid_count, c.a_mw ? std::optional<std::uint32_t>(1) : std::nullopt);
  EXPECT_EQ((*r)[1].current_mw, c.b_mw);
  EXPECT_EQ((*r)[1].running_pid_count, c.b_count ? std::optional<std::uint32_t>(c.b_count) : std::nullopt);
}

// In the second row the start changes from 5 to 9: A loses the process, and B gets it with a count
// of 1 and 0 mW, since the earlier ticks belong to a different process. In the third row pid 10
// stays with A while the new pid 11 goes to B, also at 0 mW.
const SecondCase kSecondCases[] = {
    // Its link cannot change while it runs; a changed fixture link shows the first reading is used.
    {"SameStartKeepsTheFirstReading", 5, "/opt/B.AppImage", false, 4000.0, std::nullopt, 0},
    {"ANewStartIsReadAfreshWithoutCpu", 9, "/opt/B.AppImage", false, std::nullopt, 0.0, 1},
    {"ANewNumberIsReadWithoutCpu", 5, "/opt/A.AppImage", true, 4000.0, 0.0, 1},
};
INSTANTIATE_TEST_SUITE_P(Measure, MeasureSecond, testing::ValuesIn(kSecondCases),
                         [](const testing::TestParamInfo<SecondCase>& i) { return std::string(i.param.name); });

// On the machine's own /proc the processes no application can have are not read again after the
// second; those an application can have still are, and so is a process started within it. Copies
// of sleep stand in for an AppImage's program; only they can match the list.
TEST_F(Measure, OnTheMachinesProcEveryProcessAnApplicationCanHaveIsCounted) {
  std::vector<pid_t> children;
  // Returns only once the child runs the copied program. Between fork and exec its link still
  // names the test program, and a reading taken then would not match the list.
  const auto start = [&](const std::string& name) {
    const fs::path exe = root_ / "apps" / name;
    fs::create_directories(exe.parent_path());
    fs::copy_file("/bin/sleep", exe, fs::copy_options::overwrite_existing);
    fs::permissions(exe, fs::perms::owner_all);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::execl(exe.c_str(), exe.c_str(), "30", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    children.push_back(pid);
    // Running its own program once its link names the copy.
    const fs::path link = "/proc/" + std::to_string(pid) + "/exe";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::error_code ec;
    // A failed read returns an empty path, which differs from exe as well, so it is simply tried
    // again until the deadline.
    while (fs::read_symlink(link, ec) != exe && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return exe;
  };
  const fs::path tool = start("Tool.AppImage");
  start("unlisted");
  fs::path later;
  // The proc folder is left at its default here, so the machine's own processes are read.
  Sources src;
  src.cpu_watts = [] { return 8.0f; };
  src.sleep = [&](std::chrono::milliseconds) {
    later = start("Later.AppImage");
    return true;
  };
  const auto r = measure({{"Tool", tool.string()}, {"Later", (root_ / "apps" / "Later.AppImage").string()}}, src);
  // The children are ended and reaped before the first assertion, so a failing one cannot leave
  // them running for the rest of their 30 seconds.
  for (pid_t pid : children) ::kill(pid, SIGKILL);
  for (pid_t pid : children) ::waitpid(pid, nullptr, 0);
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)[0].running_pid_count, 1u) << "running through the second";
  EXPECT_TRUE((*r)[0].current_mw);
  EXPECT_EQ((*r)[1].running_pid_count, 1u) << "started within the second";
  // It appears only in the second reading, so it is counted but has no CPU use to charge.
  EXPECT_EQ((*r)[1].current_mw, 0.0);
}

TEST_F(Measure, ZeroPowerReadsNoProcessAndDoesNotWait) {
  Sources src;
  src.proc = root_ / "proc";
  src.cpu_watts = [] { return 0.0f; };
  bool slept = false;
  // The assignment both records the call and supplies the true that the callback returns.
  src.sleep = [&](std::chrono::milliseconds) { return slept = true; };
  EXPECT_FALSE(measure({{"a", "/var/lib/dpkg/info/a"}}, src));
  EXPECT_FALSE(slept);
}

}  // namespace
}  // namespace velmo::app_power
