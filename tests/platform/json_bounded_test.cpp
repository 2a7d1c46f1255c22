// Parsing a page's message within limits: size, nesting, repeated keys, NUL characters, numbers and
// surrogates JSON cannot carry, and time that stays n log n in the keys.
#include "platform/json_bounded.h"

#include <gtest/gtest.h>

#include <chrono>

namespace velmo {
namespace {

// The innermost pair is an empty array, so `depth` is exactly the number of levels: 2 gives
// `[[]]`.
std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// The number inside the innermost object adds no level, so `depth` counts the objects alone: 2
// gives `{"a":{"a":1}}`.
std::string nested_objects(std::size_t depth) {
  std::string s;
  for (std::size_t i = 0; i < depth; ++i) s += "{\"a\":";
  s += "1";
  s += std::string(depth, '}');
  return s;
}

// An object of `n` keys "k0".."k{n-1}", each holding 0.
std::string wide_object(std::size_t n, const std::string& last_key = "") {
  std::string s = "{";
  for (std::size_t i = 0; i < n; ++i) s += "\"k" + std::to_string(i) + "\":0,";
  // The loop has already written the keys below `n`, so passing one of them repeats it at the far
  // end: with 50000 and "k49999" the duplicate directly follows the original.
  if (!last_key.empty()) s += "\"" + last_key + "\":0,";
  // Each member ends in a comma, and the last comma becomes the closing brace. This needs at least
  // one member, or the opening brace would be overwritten instead.
  s.back() = '}';
  return s;
}

// `text` is a std::string so that a row can hold raw NUL bytes. `name` becomes part of the test's
// name, so it must be unique and made of characters GoogleTest accepts there.
struct BoundCase {
  const char* name;
  std::string text;
  const char* error;  // "" when the text must parse; else the start of the error
};

// Lets a failure print the row's name; GoogleTest would otherwise dump the struct's bytes.
std::ostream& operator<<(std::ostream& os, const BoundCase& c) { return os << c.name; }

class ParseBounded : public testing::TestWithParam<BoundCase> {};

TEST_P(ParseBounded, AcceptsOrRefusesWithOneClearError) {
  const BoundCase& c = GetParam();
  auto r = parse_bounded(c.text);
  if (*c.error == '\0') {
    EXPECT_TRUE(r.ok()) << r.error();
    return;
  }
  ASSERT_FALSE(r.ok());
  // Searching backwards from position 0 can match only there, which makes this a prefix test; the
  // byte number and quoted text after the prefix stay free.
  EXPECT_EQ(r.error().rfind(c.error, 0), 0u) << r.error();
  EXPECT_LT(r.error().size(), 400u) << "an error quotes at most 200 characters of the text";
}

const std::string kMiB(1 << 20, 'x');

// Limits are tried on both sides. Taking 2 off the 1048576 characters makes room for the two
// quotes, so that text is exactly at the limit; taking 1 off gives 1048577 bytes. Rows with raw
// NUL bytes pass their lengths, 15 and 5, since a plain C string would end at the NUL. An exponent
// too large to hold is refused, while one too small is accepted.
const BoundCase kCases[] = {
    {"SixtyFourLevels", nested_arrays(64), ""},
    {"SixtyFiveLevels", nested_arrays(65), "message too deeply nested: over the limit of 64 levels"},
    {"AHundredThousandLevels", nested_arrays(100000), "message too deeply nested: over the limit of 64 levels"},
    {"UnclosedMillionLevels", std::string(1000000, '['), "message too deeply nested: over the limit of 64 levels"},
    {"ObjectsSixtyFourLevels", nested_objects(64), ""},
    {"ObjectsSixtyFiveLevels", nested_objects(65), "message too deeply nested: over the limit of 64 levels"},
    {"ExactlyOneMebibyte", "\"" + kMiB.substr(2) + "\"", ""},
    {"OneByteOver", "\"" + kMiB.substr(1) + "\"",
     "message too large: 1048577 bytes, over the limit of 1048576 bytes (1 MiB)"},
    {"RepeatedKey", R"({"cmd":"a","cmd":"b"})", "duplicate key \"cmd\" in the message"},
    {"RepeatedKeyNested", R"({"args":{"state":{"schedule":1,"x":2,"schedule":3}}})",
     "duplicate key \"schedule\" in the message"},
    {"RepeatedKeyAmongFiftyThousand", wide_object(50000, "k49999"), "duplicate key \"k49999\" in the message"},
    {"SameKeyInTwoObjects", R"([{"a":1},{"a":2}])", ""},
    {"RepeatedLongKeyIsClipped", "{\"" + std::string(5000, 'k') + "\":1,\"" + std::string(5000, 'k') + "\":2}",
     "duplicate key \"kkkk"},
    {"NulInAText", R"({"path":"/home/u\u0000/etc"})", "text with a NUL character in the message"},
    {"NulInAKey", R"({"pa\u0000th":"/"})", "text with a NUL character in the message"},
    {"RawNulByte", std::string("{\"path\":\"/a\0b\"}", 15), "invalid JSON at byte"},
    {"RawNulAfterTheValue", std::string("{}\0{}", 5), "invalid JSON at byte"},
    {"HugeExponent", R"({"gPerKwh":1e99999})", "invalid JSON at byte"},
    {"HugeNegativeExponent", R"([-1e99999])", "invalid JSON at byte"},
    {"TinyExponentIsZero", R"([1e-99999])", ""},
    {"LoneHighSurrogate", R"(["\ud800"])", "invalid JSON at byte"},
    {"LoneLowSurrogate", R"(["\udc00x"])", "invalid JSON at byte"},
    {"PairedSurrogates", R"(["\ud83c\udf3f"])", ""},
    {"BrokenUtf8", "[\"\xff\xfe\"]", "invalid JSON at byte"},
    {"TrailingText", "{} x", "invalid JSON at byte"},
    {"Empty", "", "invalid JSON at byte"},
    {"LongBadLiteralIsClipped", "[" + std::string(900000, 't') + "]", "invalid JSON at byte"},
};

INSTANTIATE_TEST_SUITE_P(Messages, ParseBounded, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The keys are not in alphabetical order, so an object type that sorts them would fail.
// 18446744073709551615 is the largest unsigned 64-bit value; held as a double it would come back
// rounded.
TEST(ParseBoundedValue, KeepsKeyOrderAndEveryValue) {
  auto r = parse_bounded(R"({"z":1,"a":[true,null,"t",-2,3.5],"m":{"y":18446744073709551615}})");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(dump_compact(r.value()), R"({"z":1,"a":[true,null,"t",-2,3.5],"m":{"y":18446744073709551615}})");
  EXPECT_EQ(r.value()["m"]["y"].get<std::uint64_t>(), 18446744073709551615ull);
}

// A wide object keeps every key in the order sent. (Built by key search it took minutes; how long
// it takes is bench/bridge's figure.)
TEST(ParseBoundedValue, AHundredThousandKeysKeepTheirOrder) {
  const std::string text = wide_object(100000);
  JsonLimits wide;
  // The text is 1088891 bytes, just over the default 1 MiB, so without a higher limit it would be
  // refused for its size.
  wide.max_bytes = 4 << 20;
  auto r = parse_bounded(text, wide);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value().size(), 100000u);
  EXPECT_EQ(r.value().begin().key(), "k0");
  EXPECT_EQ(std::prev(r.value().end()).key(), "k99999");
}

// A text that fails inside a member of the named object says which member, however deep inside it
// the failure is, and only then; the library's own labels never show.
TEST(ParseBoundedPlace, TheArgumentATextFailsInIsNamed) {
  // Bytes count from 1, and the report gives the last one read: in the first row `1e999` fills
  // bytes 24 to 28. A failure in a key or between two members names no argument, nor does one
  // below an `args` that is not directly in the outermost object.
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {R"({"cmd":"x","args":{"n":1e999}})", "invalid JSON at byte 28 in argument `n`: a number too large to hold: 1e999"},
      {R"({"cmd":"x","args":{"a":1,"s":{"t":[1,{"u":"\ud800"}]}}})", " in argument `s`: "},
      {R"({"cmd":"x","args":{"a":[1e999]}})", " in argument `a`: "},
      {R"({"cmd":"x","args":{"a":1,"\ud800":1}})", "invalid JSON at byte 33: "},
      {R"({"cmd":"x","args":{"a":1 "b":2}})", "invalid JSON at byte 28: "},
      {R"({"cmd":1e999,"args":{}})", "invalid JSON at byte 12: a number too large"},
      {R"({"other":{"n":1e999}})", "invalid JSON at byte 19: a number too large"},
      {R"([{"args":{"n":1e999}}])", "invalid JSON at byte 19: a number too large"},
  };
  for (const auto& c : cases) {
    auto r = parse_bounded(c.text, {}, "args");
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_NE(r.error().find(c.error), std::string::npos) << c.text << " -> " << r.error();
    EXPECT_EQ(r.error().find("json.exception"), std::string::npos) << r.error();
  }
  // With no object named, the message goes straight from the byte to the problem.
  EXPECT_EQ(parse_bounded(R"({"n":1e999})").error(), "invalid JSON at byte 10: a number too large to hold: 1e999");
}

}  // namespace
}  // namespace velmo
