// The snapshot commands as the page calls them: through the dispatcher, in a temporary data folder,
// with a fake boot history first on PATH.
#include "monitor/history_commands.h"

#include "../shell_services/fake_path.h"
#include "app/dispatcher.h"
#include "platform/roots.h"
#include "tz_fixture.h"

#include <gtest/gtest.h>

namespace velmo::monitor {
namespace {

using monitor_testing::ClockAt;
using monitor_testing::local_unix;
using monitor_testing::ScopedTz;

class HistoryCommands : public testing_support::FakePath {
 protected:
  // The roots are put in force before the commands are bound, so nothing can reach the user's real
  // data folder.
  void SetUp() override {
    FakePath::SetUp();
    Roots r;
    r.home = dir_;
    r.config_dir = dir_ / "config";
    r.data_dir = dir_ / "data";
    r.proc = dir_ / "proc";  // empty: no memory, no processes
    override_roots(r);
    bind_history_commands(d_);
  }
  void TearDown() override {
    override_roots(std::nullopt);
    FakePath::TearDown();
  }
  // Sends one command without arguments and returns its outcome. It also checks that the name is
  // known and that exactly one reply comes, for failures as well as successes.
  Outcome call(const char* name) {
    Outcome got;
    int replies = 0;
    EXPECT_TRUE(d_.dispatch(name, Json::object(), "main", [&](const Outcome& o) {
      ++replies;
      got = o;
    }));
    EXPECT_EQ(replies, 1) << name;
    return got;
  }
  // Tasks run at once on the calling thread, so the reply has arrived when dispatch returns. A
  // deferred task would write to locals of call() that no longer exist.
  app::Dispatcher d_{[](std::string, std::function<void()> fn) { fn(); }};
};

TEST_F(HistoryCommands, SaveBackfillAndTheWeekTogether) {
  ScopedTz tz("UTC");
  ClockAt clock(local_unix(2025, 3, 7, 10, 30));
  // The boot list gives times in microseconds, hence the factor of 1'000'000. This boot runs from
  // 20:00 on the 5th to 01:00 on the 6th and is split at midnight into 4 hours and 1 hour.
  tool("journalctl", "echo '[{\"first_entry\":" + std::to_string(local_unix(2025, 3, 5, 20, 0) * 1'000'000LL) +
                         ",\"last_entry\":" + std::to_string(local_unix(2025, 3, 6, 1, 0) * 1'000'000LL) + "}]'");
  // Both commands save the same day; the week below still has three entries, so the second save
  // adds no duplicate.
  for (const char* name : {"save_daily_snapshot", "save_snapshot_on_exit"}) {
    Outcome saved = call(name);
    ASSERT_TRUE(saved.ok) << saved.error;
    EXPECT_EQ(saved.value, "Snapshot saved for 2025-03-07");
  }
  Outcome filled = call("backfill_weekly_uptime");
  ASSERT_TRUE(filled.ok) << filled.error;
  EXPECT_EQ(filled.value, 2);  // the 5th and the 6th; today has its file
  Outcome week = call("get_weekly_snapshots");
  ASSERT_TRUE(week.ok) << week.error;
  Json list = Json::parse(week.value_text());
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0]["date"], "2025-03-05");
  EXPECT_EQ(list[0]["uptime_hours"], 4.0);
  EXPECT_EQ(list[1]["uptime_hours"], 1.0);
  EXPECT_EQ(list[2]["date"], "2025-03-07");
  EXPECT_EQ(list[2]["snapshot_time"], "2025-03-07T10:30:00+00:00");
}

TEST_F(HistoryCommands, FolderErrorsReachThePage) {
  Roots r = current_roots();
  // The folder is cleared after binding, so the error appears only if the commands look up the
  // roots when called.
  r.data_dir.clear();
  override_roots(r);
  for (const char* name : {"save_daily_snapshot", "get_weekly_snapshots"}) {
    Outcome o = call(name);
    EXPECT_FALSE(o.ok) << name;
    EXPECT_EQ(o.error, "Could not find user data directory") << name;
  }
}

}  // namespace
}  // namespace velmo::monitor
