// Taking a page's message apart: the command's name and its arguments, or one error.
#include "shell/page_message.h"

#include <gtest/gtest.h>

namespace velmo::shell {
namespace {

struct DecodeCase {
  const char* name;
  std::string text;
  const char* cmd;    // "" when refused
  const char* args;   // the arguments as compact JSON, or the error when refused
};

std::ostream& operator<<(std::ostream& os, const DecodeCase& c) { return os << c.name; }

class DecodePageCall : public testing::TestWithParam<DecodeCase> {};

TEST_P(DecodePageCall, NameAndArgumentsOrOneError) {
  const DecodeCase& c = GetParam();
  auto r = decode_page_call(c.text);
  if (*c.cmd == '\0') {
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.args);
    return;
  }
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value().cmd, c.cmd);
  EXPECT_EQ(dump_compact(r.value().args), c.args);
}

const DecodeCase kCases[] = {
    {"Plain", R"({"cmd":"scan_files","args":{"path":"/home/u"}})", "scan_files", R"({"path":"/home/u"})"},
    {"ArgumentsKeepTheirOrder", R"({"args":{"z":1,"a":2},"cmd":"x"})", "x", R"({"z":1,"a":2})"},
    {"NoArguments", R"({"cmd":"get_agent_state"})", "get_agent_state", "{}"},
    {"NullArguments", R"({"cmd":"agent_daily_preview","args":null})", "agent_daily_preview", "{}"},
    {"ArgumentsNotAnObject", R"({"cmd":"scan_files","args":[1]})", "scan_files", "[1]"},
    {"NotAnObject", R"(["scan_files"])", "", "malformed call"},
    {"NoName", R"({"args":{}})", "", "malformed call"},
    {"NameNotAText", R"({"cmd":5})", "", "malformed call"},
    {"NotJson", "scan_files", "", "invalid JSON at byte 1: a word that is not true, false or null, at `s`"},
    {"TwoNames", R"({"cmd":"a","cmd":"b"})", "", "duplicate key \"cmd\" in the message"},
};

INSTANTIATE_TEST_SUITE_P(Messages, DecodePageCall, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmo::shell
