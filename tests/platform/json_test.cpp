/*
 * Checks the helpers around JSON text and the files that hold it: repairing broken UTF-8, quoting
 * values in errors, formatting numbers, rewording the library's complaints, limiting nesting, and
 * writing, reading and tidying files. Most tests walk a table of inputs and exact results, so the
 * wording of an error is part of what is fixed here. The file tests share a fixture that gives
 * each a scratch folder and removes it afterwards. Those that need a pipe, socket, link or folder
 * create a real one there.
 */
#include "platform/atomic_file.h"
#include "platform/json.h"
#include "platform/json_read.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace velmo {
namespace {

// A broken sequence becomes one replacement mark for as many bytes as still formed a correct
// beginning, and one for each byte that fits nowhere. `E2 82` is a good start cut short, so it
// gives one mark. In `ED A0 80` the second byte is out of range after `ED`, so all three bytes
// stand alone and give three.
TEST(ValidUtf8, ReplacesEveryBrokenSequence) {
  struct Case {
    std::string in, out;
  };
  // U+FFFD, the replacement character, in UTF-8.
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

// `expected` is the length the lead byte promises, or 0 if the byte cannot begin a sequence;
// `valid` counts the bytes from there that are present and in range. A sequence is whole when the
// two are equal and not 0: `E2 82 z` promises 3 but has 2, so it is broken.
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

// The library's own dump throws on text that is not UTF-8 unless told otherwise; here the bad byte
// comes out as U+FFFD.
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
  // The limit counts characters, not bytes: 300 two-byte letters are cut to 200 letters, which is
  // 400 bytes, and no letter is split. In the described form the quote closes before the ellipsis,
  // so the dots cannot pass for part of the value, and the byte count is that of the whole value,
  // here 600.
  const Case cases[] = {
      {"Short", "abc", "abc", "the text \"abc\""},
      {"ExactlyTwoHundred", std::string(200, 'a'), std::string(200, 'a'), "the text \"" + std::string(200, 'a') + "\""},
      {"OneMore", std::string(201, 'a'), std::string(200, 'a') + dots,
       "the text \"" + std::string(200, 'a') + "\"" + dots + " (201 bytes)"},
      {"NeverHalfACharacter", times(e_acute, 300), times(e_acute, 200) + dots,
       "the text \"" + times(e_acute, 200) + "\"" + dots + " (600 bytes)"},
      {"AMebibyte", std::string(1 << 20, 'x'), std::string(200, 'x') + dots,
       "the text \"" + std::string(200, 'x') + "\"" + dots + " (1048576 bytes)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(clip_for_message(c.value), c.clipped) << c.name;
    EXPECT_EQ(describe_json(Json(c.value)), c.described) << c.name;
  }
}

TEST(Numbers, FormattingIsExactAndLocaleFree) {
  // Widened to double, 23.45f is about 23.45000076; the shortest text that still reads back as the
  // same float is wanted instead.
  EXPECT_EQ(shortest_float(23.45f), "23.45");
  EXPECT_EQ(dump_compact(json_float32(23.45f)), "23.45");
  EXPECT_EQ(format_fixed(1.5, 2), "1.50");
  EXPECT_EQ(format_fixed(0.125, 2), "0.12");  // the exact binary value, as {fmt} does
  // 0.125 is exact in binary and so a true tie: formatting above goes to the even digit, this goes
  // away from zero. The same holds for -2.5 and 58.5, which rounding to even would turn into -2
  // and 58.
  EXPECT_EQ(round_half_away(0.125, 2), 0.13);
  EXPECT_EQ(round_half_away(-2.5, 0), -3.0);
  EXPECT_EQ(round_half_away(58.5, 0), 59.0);
}

// The process id keeps test programs running at the same time out of each other's folder. Tests
// within one process reuse the name, so each must remove the folder when it ends.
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
  // The mask drops the file type bits, which st_mode carries beside the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // No temporary file is left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 1);
}

// The link itself is replaced by a regular file. Writing through it would change a file outside
// the one that was named.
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

// Whatever stands where one of the program's files should be, the read answers at once, and says
// whether the thing is unusable for good (to be set aside or skipped) or merely missing.
TEST_F(AtomicWrite, ReadingRefusesWhatIsNoRegularFileWithoutOpeningIt) {
  const auto path = dir_ / "state.json";
  // `make` puts the thing at `path`, and `reason` is the text expected after the path and a colon.
  struct Case {
    const char* name;
    std::function<void()> make;
    ReadFault fault;
    const char* reason;
  };
  // Opening a pipe for reading would wait for a writer, and /dev/zero never ends, so the kind must
  // be known before any read. A link is judged by what it leads to: one to a device is unusable,
  // while one to nothing counts as missing.
  const Case cases[] = {
      {"named pipe", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, ReadFault::Unusable, "a named pipe, not a file"},
      {"folder", [&] { std::filesystem::create_directory(path); }, ReadFault::Unusable, "a folder, not a file"},
      {"link to a device", [&] { std::filesystem::create_symlink("/dev/zero", path); }, ReadFault::Unusable,
       "a device, not a file"},
      {"socket",
       [&] {
         const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un a{};
         a.sun_family = AF_UNIX;
         std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
         // Binding is what creates the socket's file, and the file outlives the closed descriptor.
         // The path has to fit in sun_path, as snprintf would cut a longer one short.
         ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
         ::close(fd);
       },
       ReadFault::Unusable, "a socket, not a file"},
      {"too large", [&] { std::ofstream(path) << std::string(2000, 'x'); }, ReadFault::Unusable,
       "larger than 1000 bytes"},
      {"missing", [] {}, ReadFault::Missing, "No such file or directory"},
      {"dangling link", [&] { std::filesystem::create_symlink(dir_ / "gone", path); }, ReadFault::Missing,
       "No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the row before left, or creating the next thing would fail. A link is removed
    // without touching its target.
    std::filesystem::remove_all(path);
    c.make();
    ReadFault fault = ReadFault::None;
    auto r = read_file(path, 1000, &fault);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), path.string() + ": " + c.reason);
    EXPECT_EQ(fault, c.fault);
  }
  // The last row leaves a dangling link, which the stream would follow, creating the file at the
  // link's target instead.
  std::filesystem::remove_all(path);
  std::ofstream(path) << std::string(1000, 'x');
  // Starts at a wrong value, so the check below proves that a successful read resets it. Exactly
  // 1000 bytes also shows that the limit itself is still allowed.
  ReadFault fault = ReadFault::Unusable;
  EXPECT_EQ(read_file(path, 1000, &fault).value().size(), 1000u);
  EXPECT_EQ(fault, ReadFault::None);
}

// What interrupted writes of either writer left goes; names that only look alike, folders, and
// files of another kind stay.
TEST_F(AtomicWrite, LeftoverTemporariesOfAFolderOfFilesGo) {
  // A leftover's name is a dot, a name ending in the given suffix, a dot, 16 lowercase hex digits,
  // and `.tmp` or `.new`.
  const char* leftovers[] = {".2026-12-15.json.0123456789abcdef.tmp", ".2026-12-14.json.fedcba9876543210.new",
                             ".x.json.aaaaaaaaaaaaaaaa.tmp"};
  // Near misses, most of them wrong in one place: another suffix, uppercase digits, 15 digits,
  // something after the ending, no leading dot, or nothing before `.json`.
  const char* kept[] = {".notes.txt.0123456789abcdef.tmp", ".2026-12-15.json.0123456789ABCDEF.tmp",
                        ".2026-12-15.json.0123456789abcde.tmp", ".2026-12-15.json.0123456789abcdef.tmp.bak",
                        "2026-12-15.json.0123456789abcdef.tmp", "..json.0123456789abcdef.tmp", "keep.tmp",
                        "2026-12-15.json"};
  for (const char* name : leftovers) std::ofstream(dir_ / name) << "{";
  for (const char* name : kept) std::ofstream(dir_ / name) << "{";
  std::filesystem::create_directory(dir_ / ".2026-12-13.json.bbbbbbbbbbbbbbbb.tmp");
  std::filesystem::create_symlink(dir_ / "2026-12-15.json", dir_ / ".2026-12-12.json.cccccccccccccccc.tmp");
  // The three leftovers and the link make 4; the folder is not counted, though its name fits.
  EXPECT_EQ(remove_leftover_temporaries_in(dir_, ".json"), 4u);
  for (const char* name : leftovers) EXPECT_FALSE(std::filesystem::exists(dir_ / name)) << name;
  for (const char* name : kept) EXPECT_TRUE(std::filesystem::exists(dir_ / name)) << name;
  EXPECT_TRUE(std::filesystem::is_directory(dir_ / ".2026-12-13.json.bbbbbbbbbbbbbbbb.tmp"));
  EXPECT_FALSE(std::filesystem::is_symlink(dir_ / ".2026-12-12.json.cccccccccccccccc.tmp"));
  EXPECT_TRUE(std::filesystem::exists(dir_ / "2026-12-15.json")) << "a link goes itself, never its target";
}

TEST(ErrorQuotes, ValuesAreDescribedInPlainWords) {
  // The number rows cover signed, unsigned and floating values; 12.0 keeps its fraction, so it
  // cannot be mistaken for an integer.
  const struct {
    Json value;
    const char* described;
  } cases[] = {
      {nullptr, "null"},
      {true, "true"},
      {-1, "the number -1"},
      {18446744073709551615u, "the number 18446744073709551615"},
      {1.5, "the number 1.5"},
      {12.0, "the number 12.0"},
      {Json::array({1}), "a list"},
      {Json::object(), "an object"},
  };
  for (const auto& c : cases) EXPECT_EQ(describe_json(c.value), c.described) << c.value.dump();
}

// The JSON library's complaints in the words of whoever wrote the text: the problem, and what was read
// where it arose; never the library's label, place or phrasing.
TEST(JsonErrorText, SaysTheProblemInPlainWords) {
  // Each row gives the exception's text and its plain form. The label, line and column, and the
  // "while parsing" part go; the problem is reworded, and the part after "last read:" follows in
  // backquotes if there is one. Text without the library's label passes unchanged, and a complaint
  // with no known wording is kept but cut to 200 characters.
  const struct {
    std::string what, text;
  } cases[] = {
      {"[json.exception.out_of_range.406] number overflow parsing '1e999'", "a number too large to hold: 1e999"},
      {"[json.exception.parse_error.101] parse error at line 1, column 2: syntax error while parsing value - invalid "
       "literal; last read: 'x'",
       "a word that is not true, false or null, at `x`"},
      {"[json.exception.parse_error.101] parse error at line 1, column 9: syntax error while parsing value - invalid "
       "string: surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF; last read: '\"\\ud800\"'",
       "a lone surrogate escape in a text, at `\"\\ud800\"`"},
      {"[json.exception.parse_error.101] parse error at line 1, column 3: syntax error while parsing object key - "
       "invalid string: ill-formed UTF-8 byte; last read: '\"a'; expected string literal",
       "a text that is not valid UTF-8, at `\"a`"},
      {"[json.exception.parse_error.101] parse error at line 1, column 1: syntax error while parsing value - "
       "unexpected end of input; expected '[', '{', or a literal",
       "the text ends too early"},
      {"[json.exception.parse_error.101] parse error at line 1, column 4: syntax error while parsing value - invalid "
       "number; expected digit after '-'; last read: '-x'",
       "a malformed number, at `-x`"},
      {"[json.exception.parse_error.101] parse error at line 1, column 5: syntax error while parsing object - "
       "unexpected ','; expected ':'; last read: ','",
       "an unexpected character, at `,`"},
      {"[json.exception.type_error.302] type must be string, but is number", "expected a text, got a number"},
      {"plain", "plain"},
      {"[json.exception.parse_error.101] parse error: " + std::string(300, 'x'), std::string(200, 'x') + "\u2026"},
  };
  for (const auto& c : cases) EXPECT_EQ(json_error_text(c.what), c.text) << c.what;
}

// The program's own files nest a few levels; deeper text is refused while it is read, never built,
// and the read itself does not recurse (90,000 levels with a member after them).
TEST(FileJson, NestingIsLimitedTo64Levels) {
  // The outer object is itself a level, so only `levels - 1` arrays go inside it: 64 gives one
  // object and 63 arrays. `levels` must be at least 1, or the subtraction would wrap round.
  // `after` adds text behind the deep value, still inside the object.
  auto nested = [](std::size_t levels, std::string_view after) {
    return "{\"zz\": " + std::string(levels - 1, '[') + std::string(levels - 1, ']') + std::string(after) + "}";
  };
  EXPECT_TRUE(json_read::parse_keeping_duplicates(nested(64, "")).ok());
  // 65 is the first depth refused; the larger ones show that the error stays the same however deep
  // the text goes.
  for (std::size_t levels : {65u, 1000u, 90000u}) {
    auto r = json_read::parse_keeping_duplicates(nested(levels, ", \"schedule\": \"x\""));
    ASSERT_FALSE(r.ok()) << levels;
    EXPECT_EQ(r.error(), "nested deeper than 64 levels");
  }
  // Other failures keep their own message: `{"a": ` fills six bytes, so `1e999` ends at byte 11.
  auto broken = json_read::parse_keeping_duplicates(R"({"a": 1e999})");
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error(), "invalid JSON at byte 11: a number too large to hold: 1e999");
}

}  // namespace
}  // namespace velmo
