#include "platform/rfc3339.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

namespace velmo {
namespace {

using namespace std::chrono;

struct ParseCase {
  const char* text;
  std::optional<std::int64_t> unix_ns;  // nullopt: refused
};

TEST(Rfc3339, ReadsOffsetsAndFractionsAndRefusesTheRest) {
  const ParseCase cases[] = {
      {"2025-03-30T01:30:00+00:00", 1743298200LL * 1'000'000'000},
      {"2025-03-30T01:30:00Z", 1743298200LL * 1'000'000'000},
      {"2025-03-30t01:30:00z", 1743298200LL * 1'000'000'000},
      {"2025-03-30T03:30:00+02:00", 1743298200LL * 1'000'000'000},
      {"2025-03-29T20:30:00-05:00", 1743298200LL * 1'000'000'000},
      {"2025-03-30T01:30:00.123456789+00:00", 1743298200LL * 1'000'000'000 + 123'456'789},
      {"2025-03-30T01:30:00.5Z", 1743298200LL * 1'000'000'000 + 500'000'000},
      {"2016-12-31T23:59:60Z", 1483228799LL * 1'000'000'000},
      {"1969-12-31T23:59:59Z", -1'000'000'000LL},
      {"2025-02-30T00:00:00Z", std::nullopt},
      {"2025-03-30T24:00:00Z", std::nullopt},
      {"2025-03-30T01:30:00", std::nullopt},
      {"2025-03-30 01:30:00Z", std::nullopt},
      {"2025-03-30T01:30:00.Z", std::nullopt},
      {"2025-03-30T01:30:00+0200", std::nullopt},
      {"2025-03-30T01:30:00Z trailing", std::nullopt},
      {"", std::nullopt},
      {"yesterday", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto t = rfc3339::parse(c.text);
    ASSERT_EQ(t.has_value(), c.unix_ns.has_value());
    if (t) {
      EXPECT_EQ(duration_cast<nanoseconds>(t->time_since_epoch()).count(), *c.unix_ns);
    }
  }
}

TEST(Rfc3339, WritesUtcWithNanosecondsAndReadsItBack) {
  struct Case {
    std::int64_t ns;
    const char* text;
  };
  for (const Case c : {Case{1743298200LL * 1'000'000'000 + 123'456'789, "2025-03-30T01:30:00.123456789+00:00"},
                       Case{0, "1970-01-01T00:00:00.000000000+00:00"},
                       Case{-1, "1969-12-31T23:59:59.999999999+00:00"},
                       Case{951782400LL * 1'000'000'000, "2000-02-29T00:00:00.000000000+00:00"}}) {
    const rfc3339::TimePoint t{duration_cast<system_clock::duration>(nanoseconds(c.ns))};
    EXPECT_EQ(rfc3339::format_utc(t), c.text);
    EXPECT_EQ(rfc3339::parse(c.text), t);
  }
}

}  // namespace
}  // namespace velmo
