#include "platform/atomic_file.h"
#include "platform/json.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>

namespace velmo {
namespace {

TEST(ValidUtf8, ReplacesEveryBrokenSequence) {
  struct Case {
    std::string in, out;
  };
  const std::string r = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"a\xFFz", "a" + r + "z"},
      {"\xC3", r},                     // cut off
      {"\xE2\x82", r},                 // cut off three-byte
      {"\xC0\xAF", r + r},             // overlong
      {"\xED\xA0\x80", r + r + r},     // surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},  // beyond U+10FFFF
      {"\xF0\x9F\x8C\xBF", "\xF0\x9F\x8C\xBF"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_valid_utf8(c.in), c.out) << testing::PrintToString(c.in);
}

TEST(Utf8Sequence, ExpectedLengthAndTheRightBytesPresent) {
  struct Case {
    std::string in;
    std::size_t at, expected, valid;
  };
  const Case cases[] = {
      {"a", 0, 1, 1},
      {"caf\xC3\xA9", 3, 2, 2},
      {"\xC3", 0, 2, 1},                  // cut off at the end
      {"\xE2\x82z", 0, 3, 2},             // broken off by a plain byte
      {"x\xE2\x82\xAC", 1, 3, 3},
      {"\xC0\xAF", 0, 0, 0},              // overlong lead
      {"\x80", 0, 0, 0},                  // a lone continuation byte
      {"\xED\xA0\x80", 0, 3, 1},          // surrogate: the second byte is out of range
      {"\xE0\x80\x80", 0, 3, 1},          // overlong three-byte
      {"\xF0\x9F\x8C\xBF", 0, 4, 4},
      {"\xF4\x90\x80\x80", 0, 4, 1},      // beyond U+10FFFF
  };
  for (const auto& c : cases) {
    const auto seq = utf8_sequence_at(c.in, c.at);
    EXPECT_EQ(std::pair(seq.expected, seq.valid), std::pair(c.expected, c.valid)) << testing::PrintToString(c.in);
  }
}

TEST(JsonDump, InvalidTextNeverThrows) {
  Json j;
  j["name"] = std::string("bad\xFF");
  EXPECT_EQ(dump_compact(j), "{\"name\":\"bad\xEF\xBF\xBD\"}");
}

TEST(ErrorQuotes, AtMostTwoHundredCharactersOfAValue) {
  const std::string e_acute = "\xC3\xA9";  // two bytes, one character
  auto times = [](const std::string& piece, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += piece;
    return s;
  };
  const std::string dots = "\xE2\x80\xA6";
  struct Case {
    const char* name;
    std::string value, clipped, described;
  };
  const Case cases[] = {
      {"Short", "abc", "abc", "string \"abc\""},
      {"ExactlyTwoHundred", std::string(200, 'a'), std::string(200, 'a'), "string \"" + std::string(200, 'a') + "\""},
      {"OneMore", std::string(201, 'a'), std::string(200, 'a') + dots,
       "string \"" + std::string(200, 'a') + "\"" + dots + " (201 bytes)"},
      {"NeverHalfACharacter", times(e_acute, 300), times(e_acute, 200) + dots,
       "string \"" + times(e_acute, 200) + "\"" + dots + " (600 bytes)"},
      {"AMebibyte", std::string(1 << 20, 'x'), std::string(200, 'x') + dots,
       "string \"" + std::string(200, 'x') + "\"" + dots + " (1048576 bytes)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(clip_for_message(c.value), c.clipped) << c.name;
    EXPECT_EQ(describe_json(Json(c.value)), c.described) << c.name;
  }
}

TEST(Numbers, FormattingIsExactAndLocaleFree) {
  EXPECT_EQ(shortest_float(23.45f), "23.45");
  EXPECT_EQ(dump_compact(json_float32(23.45f)), "23.45");
  EXPECT_EQ(format_fixed(1.5, 2), "1.50");
  EXPECT_EQ(format_fixed(0.125, 2), "0.12");  // the exact binary value, as {fmt} does
  EXPECT_EQ(round_half_away(0.125, 2), 0.13);
  EXPECT_EQ(round_half_away(-2.5, 0), -3.0);
  EXPECT_EQ(round_half_away(58.5, 0), 59.0);
}

class AtomicWrite : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("velmo-atomic-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

TEST_F(AtomicWrite, ReplacesWholeAndKeepsTheMode) {
  auto target = dir_ / "state.json";
  std::ofstream(target) << "old";
  ::chmod(target.c_str(), 0600);
  ASSERT_TRUE(write_file_atomic(target, "new content").ok());
  EXPECT_EQ(read_file(target).value(), "new content");
  struct stat st {};
  ::stat(target.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // No temporary file is left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 1);
}

TEST_F(AtomicWrite, NeverWritesThroughALink) {
  auto outside = dir_ / "outside.txt";
  std::ofstream(outside) << "keep";
  std::filesystem::create_symlink(outside, dir_ / "link.json");
  ASSERT_TRUE(write_file_atomic(dir_ / "link.json", "new").ok());
  EXPECT_EQ(read_file(outside).value(), "keep");
  EXPECT_FALSE(std::filesystem::is_symlink(dir_ / "link.json"));
}

TEST_F(AtomicWrite, MissingFolderIsAnErrorNamingThePath) {
  auto r = write_file_atomic(dir_ / "no" / "such" / "file.json", "x");
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("no/such"), std::string::npos) << r.error();
}

}  // namespace
}  // namespace velmo
