// The lock that keeps two programs from writing one state file: whatever stands where the lock file
// belongs is set aside intact and a real lock is taken; a lock held elsewhere is reported as such.
#include "app/instance_lock.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace velmo::app {
namespace {

namespace fs = std::filesystem;

// Each test gets its own temporary root, with the lock path two levels down in it. Locks taken
// through `take` stay open until TearDown, so a test can hold one and try for a second.
class InstanceLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/velmo-lock-XXXXXX";
    // `mkdtemp` writes the final name over the X's, so the template has to be a writable array and
    // not a string literal.
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    lock_ = root_ / "Velmo" / ".instance.lock";
    // Only the folder is made. The lock's own path stays empty, so each test decides what stands
    // there.
    fs::create_directories(lock_.parent_path());
  }
  void TearDown() override {
    for (int fd : held_) ::close(fd);
    fs::remove_all(root_);
  }
  InstanceLock take() {
    InstanceLock t = take_instance_lock(lock_);
    // Outcomes without a lock carry no descriptor to close. A test that closes one itself must
    // also empty `held_`, or TearDown closes the same number again.
    if (t.fd >= 0) held_.push_back(t.fd);
    return t;
  }
  // The temporary stream is closed at the end of the statement, so the text is in the file before
  // the next step runs.
  static void write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  fs::path root_, lock_;
  std::vector<int> held_;
};

// One row of the table: `make` runs before the first take, and `check` gets the path the entry was
// moved to.
struct InTheWay {
  const char* name;
  std::function<void(const fs::path& lock, const fs::path& root)> make;
  // Checks the set-aside entry: it is what was made, with its contents.
  std::function<void(const fs::path& aside, const fs::path& root)> check;
};

std::ostream& operator<<(std::ostream& os, const InTheWay& c) { return os << c.name; }

const InTheWay kInTheWay[] = {
    {"Folder",
     [](const fs::path& lock, const fs::path&) {
       fs::create_directories(lock / "inside");
       std::ofstream(lock / "inside" / "file") << "kept";
     },
     [](const fs::path& aside, const fs::path&) {
       // `symlink_status` does not follow links, so a link to a folder would fail here.
       ASSERT_TRUE(fs::is_directory(fs::symlink_status(aside)));
       std::ifstream in(aside / "inside" / "file");
       std::string text;
       in >> text;
       EXPECT_EQ(text, "kept");
     }},
    {"DanglingLink", [](const fs::path& lock, const fs::path& root) { fs::create_symlink(root / "gone", lock); },
     [](const fs::path& aside, const fs::path& root) {
       ASSERT_TRUE(fs::is_symlink(aside));
       EXPECT_EQ(fs::read_symlink(aside), root / "gone");
       // Looking at the entry itself also catches a link created at that path, which a plain
       // `exists` would miss if it dangled.
       EXPECT_FALSE(fs::exists(fs::symlink_status(root / "gone"))) << "nothing is created behind the link";
     }},
    {"LinkToTheUsersFile",
     [](const fs::path& lock, const fs::path& root) {
       std::ofstream(root / "notes.txt") << "mine";
       fs::create_symlink(root / "notes.txt", lock);
     },
     [](const fs::path& aside, const fs::path& root) {
       ASSERT_TRUE(fs::is_symlink(aside));
       EXPECT_EQ(fs::read_symlink(aside), root / "notes.txt");
       std::ifstream in(root / "notes.txt");
       std::string text;
       in >> text;
       EXPECT_EQ(text, "mine") << "the file behind the link is never locked or written";
     }},
    {"NamedPipe", [](const fs::path& lock, const fs::path&) { ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0); },
     [](const fs::path& aside, const fs::path&) {
       // Opening a pipe for one direction can block until the other end is opened, so this row
       // also shows that taking the lock does not hang.
       EXPECT_EQ(fs::symlink_status(aside).type(), fs::file_type::fifo);
     }},
};

// The fixture already derives from `Test`, so the parameter comes in through `WithParamInterface`;
// `TestWithParam` would bring in a second `Test` base.
class UnusableLock : public InstanceLockTest, public ::testing::WithParamInterface<InTheWay> {};

TEST_P(UnusableLock, IsSetAsideIntactAndARealLockIsTaken) {
  const InTheWay& c = GetParam();
  c.make(lock_, root_);
  const InstanceLock first = take();
  ASSERT_EQ(first.outcome, InstanceLock::Outcome::Taken) << first.error;
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(lock_))) << "a lock file of its own takes the place";
  EXPECT_EQ(first.set_aside.parent_path(), lock_.parent_path());
  // `regex_match` has to cover the whole name, so `.instance.lock.corrupt-12` passes and
  // `.instance.lock.corrupt-12.tmp` does not.
  EXPECT_TRUE(std::regex_match(first.set_aside.filename().string(), std::regex(R"(\.instance\.lock\.corrupt-\d+)")))
      << first.set_aside;
  // A failed ASSERT inside the row's function ends only that function; the steps below still run.
  c.check(first.set_aside, root_);
  // The lock is real: a second taker finds it held and leaves everything as it is.
  const InstanceLock second = take();
  EXPECT_EQ(second.outcome, InstanceLock::Outcome::HeldElsewhere) << second.error;
  EXPECT_TRUE(second.set_aside.empty());
  // Counts the entries beside the lock: one lock file plus one set-aside entry gives 2, and a
  // second set-aside would give 3. The files the link rows point to lie in the root, outside this
  // count.
  EXPECT_EQ(std::distance(fs::directory_iterator(lock_.parent_path()), fs::directory_iterator()), 2)
      << "only the lock and what was set aside";
}

INSTANTIATE_TEST_SUITE_P(Table, UnusableLock, ::testing::ValuesIn(kInTheWay),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(InstanceLockTest, ALockFileLeftByAnEarlierRunIsTakenAsItIs) {
  write(lock_, "left");
  const InstanceLock t = take();
  ASSERT_EQ(t.outcome, InstanceLock::Outcome::Taken) << t.error;
  EXPECT_TRUE(t.set_aside.empty());
  // The old text is still there, so taking the lock neither truncates nor rewrites the file.
  EXPECT_EQ(read(lock_), "left");
  ::close(t.fd);
  // The descriptor is already closed. Left in the list, its number could by TearDown belong to
  // some other open file.
  held_.clear();
  EXPECT_EQ(take().outcome, InstanceLock::Outcome::Taken) << "released when its holder ends";
}

TEST_F(InstanceLockTest, TheFolderIsMadeWhenMissing) {
  // Undoes the folder made in SetUp, so the take has to create it.
  fs::remove_all(lock_.parent_path());
  const InstanceLock t = take();
  ASSERT_EQ(t.outcome, InstanceLock::Outcome::Taken) << t.error;
  EXPECT_TRUE(fs::is_regular_file(lock_));
  struct stat st {};
  ASSERT_EQ(::stat(lock_.c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner,
  // nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(InstanceLockTest, NoPlaceForALockIsUnavailableWithTheReason) {
  write(root_ / "blocked", "a file where the folder belongs");
  // `take` reads `lock_` at each call, so pointing it below a regular file is enough to make the
  // folder impossible to create.
  lock_ = root_ / "blocked" / "Velmo" / ".instance.lock";
  const InstanceLock t = take();
  EXPECT_EQ(t.outcome, InstanceLock::Outcome::Unavailable);
  EXPECT_EQ(t.fd, -1);
  EXPECT_NE(t.error.find(lock_.native()), std::string::npos) << t.error;
  EXPECT_NE(t.error.find("Not a directory"), std::string::npos) << t.error;
  // The file in the folder's place is left alone: only an entry at the lock's own path is set
  // aside, not one higher up.
  EXPECT_EQ(read(root_ / "blocked"), "a file where the folder belongs");
}

}  // namespace
}  // namespace velmo::app
