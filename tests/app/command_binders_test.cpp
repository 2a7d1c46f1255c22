// The binder list binds every command of the table: each name once, with a handler, and the check of
// every record type a parameter names. A module that forgets a command fails here.
#include "app/command_binders.h"
#include "app/dispatcher.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

namespace velmo::app {
namespace {

// Notes what the binder list binds, without running or checking anything of its own.
class RecordingBinder final : public CommandBinder {
 public:
  void bind(std::string_view name, Handler handler) override {
    ++commands[std::string(name)];
    if (!handler) empty.insert(std::string(name));
  }
  void bind_later(std::string_view name, LaterHandler handler, std::string if_dropped) override {
    ++commands[std::string(name)];
    if (!handler) empty.insert(std::string(name));
    if (if_dropped.empty()) silent_when_dropped.insert(std::string(name));
  }
  void bind_record(std::string_view record, RecordCheck check) override {
    ++records[std::string(record)];
    if (!check) empty.insert(std::string(record));
  }

  std::map<std::string, int> commands, records;
  std::set<std::string> empty, silent_when_dropped;
};

TEST(BinderList, BindsEveryCommandOfTheTableOnceWithAHandler) {
  RecordingBinder b;
  bind_all_commands(b);
  std::set<std::string> table;
  for (const auto& spec : command_table()) {
    table.insert(std::string(spec.name));
    EXPECT_EQ(b.commands[std::string(spec.name)], 1) << spec.name << " is not bound exactly once";
  }
  for (const auto& [name, times] : b.commands)
    EXPECT_TRUE(table.count(name)) << name << " is bound but is no command of the table";
  EXPECT_THAT(b.empty, testing::IsEmpty()) << "bound without a handler";
  EXPECT_THAT(b.silent_when_dropped, testing::IsEmpty()) << "a later reply needs its text for a dropped reply";
}

TEST(BinderList, BindsTheCheckOfEveryRecordAParameterNames) {
  RecordingBinder b;
  bind_all_commands(b);
  for (const auto& spec : command_table()) {
    for (const auto& p : spec.params) {
      if (p.type == ParamType::Record) {
        EXPECT_EQ(b.records[std::string(p.record)], 1) << spec.name << "." << p.key << ": " << p.record;
      }
    }
  }
}

TEST(BinderList, TheDispatcherHasNoCommandLeftUnbound) {
  Dispatcher d([](std::string, std::function<void()> fn) { fn(); });
  bind_all_commands(d);
  EXPECT_THAT(d.unbound(), testing::IsEmpty());
}

}  // namespace
}  // namespace velmo::app
