/*
 * Pins the byte format of a variable-length integer codec with literal tables, then covers by
 * round trips the values that no table lists. Each byte carries seven bits of the value, lowest
 * group first, and a set top bit says that another byte follows. A value goes through encode into
 * a vector and back through varint::read, which takes a begin and an end pointer and reports an
 * error, a truncated flag and the number of bytes consumed.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "support/seeded_random.h"
#include "varint.h"

namespace {

namespace varint = lattis::varint;

std::vector<std::uint8_t> bytes(std::initializer_list<int> values) {
  std::vector<std::uint8_t> out;
  for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
  return out;
}

std::vector<std::uint8_t> encode(std::uint64_t value) {
  std::vector<std::uint8_t> out;
  varint::write(std::back_inserter(out), value);
  return out;
}

TEST(Varint, WritesTheTableValues) {
  struct write_case {
    std::uint64_t value;
    std::vector<std::uint8_t> encoded;
  };
  // 300 is 2 * 128 + 44: the low group 44 (0x2c) goes first with its top bit set, as 0xac, and
  // then 0x02. The largest 64-bit value needs ten bytes, since nine groups hold 63 bits and one
  // bit is left over.
  const write_case cases[] = {
      {0, bytes({0x00})},
      {127, bytes({0x7f})},
      {128, bytes({0x80, 0x01})},
      {300, bytes({0xac, 0x02})},
      {16383, bytes({0xff, 0x7f})},
      {16384, bytes({0x80, 0x80, 0x01})},
      {std::numeric_limits<std::uint64_t>::max(), bytes({0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01})},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encode(c.value), c.encoded) << c.value;
    EXPECT_EQ(varint::to_string(c.value), std::string(c.encoded.begin(), c.encoded.end()));
  }
}

TEST(Varint, EveryWidthRoundTrips) {
  for (unsigned bits = 0; bits <= 64; ++bits) {
    // Tests both sides of each power of two, where the encoded length can change: 7 bits give 127
    // in one byte and 128 in two. Shifting a 64-bit value by 64 is undefined, hence the separate
    // branch for that width.
    for (std::uint64_t value : {bits == 64 ? ~0ULL : (1ULL << bits) - 1, bits == 64 ? 0ULL : (1ULL << bits)}) {
      const auto encoded = encode(value);
      EXPECT_LE(encoded.size(), varint::max_bytes);
      std::uint64_t back = 0;
      const auto result = varint::read(encoded.data(), encoded.data() + encoded.size(), back);
      EXPECT_TRUE(result.ok());
      EXPECT_FALSE(result.truncated);
      EXPECT_EQ(result.consumed, encoded.size());
      EXPECT_EQ(back, value);
    }
  }
}

TEST(Varint, ReadRefusals) {
  struct read_case {
    std::vector<std::uint8_t> input;
    varint::read_error error;
    bool truncated;
    std::uint64_t value;
  };
  // A last byte of 0x00 after others adds nothing to the value, so it is refused as non-minimal;
  // alone it is the only form of zero. In the tenth byte just the lowest bit still fits into 64.
  // Input that ends on a byte with its top bit set is no error but truncated, and the value holds
  // what was read: 0x92 gives 0x12.
  const read_case cases[] = {
      {{}, varint::read_error::no_bytes, false, 0},
      {bytes({0x00}), varint::read_error::none, false, 0},
      {bytes({0x80, 0x00}), varint::read_error::non_minimal, false, 0},
      {bytes({0x81, 0x80, 0x00}), varint::read_error::non_minimal, false, 0},
      {bytes({0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x02}), varint::read_error::overflow, false, 0},
      {bytes({0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x81}), varint::read_error::overflow, false, 0},
      {bytes({0x92}), varint::read_error::none, true, 0x12},
      {bytes({0xac, 0x82}), varint::read_error::none, true, 300},
  };
  for (const auto& c : cases) {
    std::uint64_t value = 0;
    const auto result = varint::read(c.input.data(), c.input.data() + c.input.size(), value);
    EXPECT_EQ(result.error, c.error) << c.input.size();
    // For refused input the flag and the value are not compared, so the zeros in those rows
    // promise nothing.
    if (result.ok()) {
      EXPECT_EQ(result.truncated, c.truncated);
      EXPECT_EQ(value, c.value);
    }
  }
}

TEST(Varint, NarrowTargetsLimitTheLastByte) {
  std::uint64_t value = 0;
  // The first byte fills seven of the eight bits, so the second may add just one: 0x80 0x01 is
  // 128, while 0x80 0x02 would be 256.
  const auto b8_ok = bytes({0x80, 0x01});
  EXPECT_TRUE(varint::read<8>(b8_ok.data(), b8_ok.data() + 2, value).ok());
  EXPECT_EQ(value, 128u);
  const auto b8_bad = bytes({0x80, 0x02});
  EXPECT_EQ(varint::read<8>(b8_bad.data(), b8_bad.data() + 2, value).error, varint::read_error::overflow);
  // Four bytes hold 28 bits, which leaves four for the fifth: 0x0f is its largest value, and 0x10
  // would set bit 32.
  const auto b32_ok = bytes({0xff, 0xff, 0xff, 0xff, 0x0f});
  EXPECT_TRUE(varint::read<32>(b32_ok.data(), b32_ok.data() + 5, value).ok());
  EXPECT_EQ(value, 0xffffffffu);
  const auto b32_bad = bytes({0xff, 0xff, 0xff, 0xff, 0x10});
  EXPECT_EQ(varint::read<32>(b32_bad.data(), b32_bad.data() + 5, value).error, varint::read_error::overflow);
}

TEST(Varint, RandomValuesRoundTrip) {
  auto rng = test_support::seeded_rng("Varint.RandomValuesRoundTrip");
  for (int i = 0; i < 2000; ++i) {
    // The random shift of 0 to 63 bits gives short encodings a fair share; unshifted values would
    // hardly ever produce them.
    const std::uint64_t value = rng() >> (rng() % 64);
    const auto encoded = encode(value);
    std::uint64_t back = 0;
    ASSERT_TRUE(varint::read(encoded.data(), encoded.data() + encoded.size(), back).ok());
    ASSERT_EQ(back, value);
  }
}

}  // namespace
