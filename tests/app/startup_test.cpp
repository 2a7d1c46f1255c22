/*
 * Checks two things settled at program start: whether the command line asks for a hidden window,
 * and which variables a `.env` file adds to the environment. The flag and the parser are tested
 * from tables, with no files involved. The loading tests write real `.env` files into a temporary
 * tree, call `dotenv::load` with a starting folder and the wanted names, and read the result back
 * with `getenv`. The environment belongs to the whole process, so the loading fixture clears its
 * variables before and after each test.
 */
#include "app/startup.h"
#include "platform/dotenv.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace velmo {
namespace {

TEST(HiddenFlag, OnlyTheExactOptionCounts) {
  struct Case {
    std::vector<const char*> args;
    bool hidden;
  };
  const Case cases[] = {
      {{"velmo"}, false},
      {{"velmo", "--hidden"}, true},
      {{"velmo", "x", "--verbose", "--hidden"}, true},
      {{"velmo", "--hidden", "--hidden"}, true},
      {{"velmo", "--HIDDEN"}, false},
      {{"velmo", "--hidden=1"}, false},
      {{"velmo", "-hidden"}, false},
      {{"--hidden"}, false},  // the program name is not an option
  };
  for (const auto& c : cases) {
    // The array has no closing null pointer, unlike the one `main` receives, so the count alone
    // bounds the search.
    std::vector<char*> argv;
    for (const char* a : c.args) argv.push_back(const_cast<char*>(a));
    EXPECT_EQ(app::has_hidden_flag(static_cast<int>(argv.size()), argv.data()), c.hidden) << c.args.back();
  }
}

// `vars` is a list of pairs and not a map, so the order of the variables and any repeats count in
// the comparison.
struct ParseCase {
  const char* name;
  const char* text;
  std::vector<std::pair<std::string, std::string>> vars;
};

std::ostream& operator<<(std::ostream& os, const ParseCase& c) { return os << c.name; }

class DotenvParse : public testing::TestWithParam<ParseCase> {};

// A bad line is no error to the caller: what came before it is returned and the rest is dropped,
// even lines that are well formed.
TEST_P(DotenvParse, ReadsUpToTheFirstBadLine) { EXPECT_EQ(dotenv::parse(GetParam().text), GetParam().vars); }

// In the Quotes row the file holds a backslash and an `n` for C, which double quotes turn into a
// line break. The `#` inside the quotes of B stays, while the one after `A=1 ` starts a comment.
const ParseCase kParseCases[] = {
    {"Plain", "A=1\nB=two\n", {{"A", "1"}, {"B", "two"}}},
    {"BadThirdLineKeepsFirstTwo", "A=1\nB=2\nthis is not a line\nC=3\n", {{"A", "1"}, {"B", "2"}}},
    {"CommentsAndBlanks", "# key\n\nA=1 # note\n", {{"A", "1"}}},
    {"Quotes", "A=\"x y\"\nB='z # w'\nC=\"a\\nb\"\n", {{"A", "x y"}, {"B", "z # w"}, {"C", "a\nb"}}},
    {"UnclosedQuoteStops", "A=1\nB=\"open\nC=3\n", {{"A", "1"}}},
    {"ExportPrefix", "export A=1\n", {{"A", "1"}}},
    {"BadNameStops", "1A=1\nB=2\n", {}},
    {"CrLf", "A=1\r\nB=2\r\n", {{"A", "1"}, {"B", "2"}}},
    {"EmptyValue", "A=\n", {{"A", ""}}},
};

INSTANTIATE_TEST_SUITE_P(Table, DotenvParse, testing::ValuesIn(kParseCases),
                         [](const auto& info) { return std::string(info.param.name); });

class DotenvLoad : public testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs running at the same time out of each other's folders.
    root_ = std::filesystem::temp_directory_path() / ("velmo-dotenv-" + std::to_string(::getpid()));
    std::filesystem::create_directories(root_ / "a" / "b");
    ::unsetenv("RESEND_API_KEY");
    ::unsetenv("VELMO_OTHER");
  }
  void TearDown() override {
    std::filesystem::remove_all(root_);
    ::unsetenv("RESEND_API_KEY");
    ::unsetenv("VELMO_OTHER");
  }
  void write(const std::filesystem::path& p, const std::string& text) { std::ofstream(p) << text; }
  std::filesystem::path root_;
};

TEST_F(DotenvLoad, FoundInAParentAndOnlyTheKeyIsTaken) {
  // The unwanted variable stands first on a valid line, so its absence below comes from the list
  // of names and not from parsing that stopped early.
  write(root_ / ".env", "VELMO_OTHER=no\nRESEND_API_KEY=re_123\n");
  dotenv::load(root_ / "a" / "b", {"RESEND_API_KEY"});
  ASSERT_NE(std::getenv("RESEND_API_KEY"), nullptr);
  EXPECT_STREQ(std::getenv("RESEND_API_KEY"), "re_123");
  EXPECT_EQ(std::getenv("VELMO_OTHER"), nullptr);
}

TEST_F(DotenvLoad, NeverOverridesASetVariable) {
  write(root_ / ".env", "RESEND_API_KEY=from_file\n");
  ::setenv("RESEND_API_KEY", "from_env", 1);
  dotenv::load(root_, {"RESEND_API_KEY"});
  EXPECT_STREQ(std::getenv("RESEND_API_KEY"), "from_env");
}

TEST_F(DotenvLoad, NearestFileWins) {
  write(root_ / ".env", "RESEND_API_KEY=outer\n");
  write(root_ / "a" / ".env", "RESEND_API_KEY=inner\n");
  // The starting folder has no file. The search goes up to `a`, finds `inner` and does not let
  // `outer` replace it.
  dotenv::load(root_ / "a" / "b", {"RESEND_API_KEY"});
  EXPECT_STREQ(std::getenv("RESEND_API_KEY"), "inner");
}

TEST_F(DotenvLoad, KeyAfterABadLineIsNotTaken) {
  // The third line is bad, so parsing ends with A and B and the wanted key on the fourth line is
  // not reached.
  write(root_ / ".env", "A=1\nB=2\n!!!\nRESEND_API_KEY=late\n");
  dotenv::load(root_, {"RESEND_API_KEY"});
  EXPECT_EQ(std::getenv("RESEND_API_KEY"), nullptr);
}

}  // namespace
}  // namespace velmo
