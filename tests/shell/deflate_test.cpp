// Raw deflate on several threads: whatever the size and the number of slices, one stream that
// inflates to the text.

#include "shell/deflate.h"

#include <gtest/gtest.h>

#include <random>

namespace velmo::shell {
namespace {

struct DeflateCase {
  const char* name;
  std::size_t size;
  unsigned threads;
};

std::ostream& operator<<(std::ostream& os, const DeflateCase& c) { return os << c.name; }

const DeflateCase kCases[] = {
    {"Empty", 0, 4},
    {"OneByte", 1, 4},
    {"JustUnderASlice", (1 << 20) - 1, 4},
    {"ThreeSlicesAndABit", (3 << 20) + 7, 4},
    {"ManySlicesOnTwoThreads", (5 << 20) + 3, 2},
    {"OneThread", (3 << 20) + 1, 1},
    {"MoreThreadsThanSlices", (2 << 20) + 1, 16},
};

// Scan-like text: repeated path prefixes with varied tails, and some noise that does not compress.
std::string sample(std::size_t size) {
  std::mt19937 rng(7);
  std::string s;
  s.reserve(size);
  while (s.size() < size) {
    s += "{\"path\":\"/home/u/Documents/project-" + std::to_string(rng() % 80) + "/f" + std::to_string(rng()) + "\"},";
    for (int i = 0; i < 8; ++i) s += static_cast<char>(rng());
  }
  s.resize(size);
  return s;
}

class Deflate : public ::testing::TestWithParam<DeflateCase> {};

TEST_P(Deflate, OneStreamThatInflatesToTheText) {
  const std::string text = sample(GetParam().size);
  const std::string packed = deflate_raw(text, GetParam().threads);
  if (text.size() > 1000) {
    EXPECT_LT(packed.size(), text.size());
  }
  EXPECT_EQ(inflate_raw(packed), text);
  // The same stream from one thread and from many: both complete, neither a prefix of a longer one.
  EXPECT_EQ(inflate_raw(deflate_raw(text, 1)), text);
}

INSTANTIATE_TEST_SUITE_P(Shell, Deflate, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Deflate, ACutStreamIsRefused) {
  const std::string packed = deflate_raw(sample(3 << 20), 4);
  EXPECT_THROW(inflate_raw(packed.substr(0, packed.size() / 2)), std::runtime_error);
  // Without its final block (the last slice) the stream is incomplete too.
  const std::string first_slices = deflate_raw(sample(3 << 20), 4);
  EXPECT_THROW(inflate_raw(first_slices.substr(0, first_slices.size() - 1)), std::runtime_error);
}

}  // namespace
}  // namespace velmo::shell
