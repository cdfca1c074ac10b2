/*
 * Checks the hex encoders and decoders against fixed texts, refusals and random round trips. The
 * encoders must agree on lower case with the high nibble first; the decoders take either case.
 * Failure is reported in two ways: the string, buffer and pod decoders return false, while
 * decode_to_vector and digit_value throw, and the tests pin the exception type.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "hex.h"
#include "support/seeded_random.h"

namespace {


// Zero shows that leading zeros are kept, 0xAB that the high nibble comes first, and 0xFF covers
// the largest byte.
const std::vector<std::uint8_t> sample_bytes{0x00, 0xAB, 0xFF};

TEST(HexEncode, LowerCaseHighNibbleFirst) {
  EXPECT_EQ(lattis::hex::encode_string(sample_bytes.data(), sample_bytes.size()), "00abff");
  EXPECT_EQ(lattis::hex::encode_string(nullptr, 0), "");
  const lattis::wipeable_string w = lattis::hex::encode_wipeable({sample_bytes.data(), sample_bytes.size()});
  EXPECT_EQ(std::string(w.data(), w.size()), "00abff");
  // Six dots and a terminator: three bytes fill the dots with digits, and the seventh char must
  // still be zero for EXPECT_STREQ to find the end.
  char buffer[7] = "......";
  lattis::hex::encode_to_buffer(buffer, {sample_bytes.data(), sample_bytes.size()});
  EXPECT_STREQ(buffer, "00abff");
}

TEST(HexEncode, StreamWritersPlainAndFormatted) {
  std::ostringstream plain, formatted, empty;
  lattis::hex::write(plain, {sample_bytes.data(), sample_bytes.size()});
  lattis::hex::write_formatted(formatted, sample_bytes.data(), sample_bytes.size());
  lattis::hex::write_formatted(empty, nullptr, 0);
  EXPECT_EQ(plain.str(), "00abff");
  EXPECT_EQ(formatted.str(), "<00abff>");
  EXPECT_EQ(empty.str(), "<>");
}

TEST(HexEncode, ImpossibleSizeIsRefusedBeforeAllocating) {
  // Twice this size wraps round to 0, so a check made after doubling would miss it. Only three
  // bytes lie behind the span, so the encoders must throw before they read.
  const lattis::span<const std::uint8_t> huge(sample_bytes.data(), std::numeric_limits<std::size_t>::max() / 2 + 1);
  // The unary plus turns both lambdas into the same function pointer type, which the braced list
  // needs.
  for (auto encode : {+[](lattis::span<const std::uint8_t> s) { (void)lattis::hex::encode_string(s); },
                      +[](lattis::span<const std::uint8_t> s) { (void)lattis::hex::encode_wipeable(s); }}) {
    try {
      encode(huge);
      FAIL();
    } catch (const std::range_error& e) {
      EXPECT_STREQ(e.what(), "hex_view::to_string exceeded maximum size");
    }
  }
}

TEST(HexDecode, TableOfTexts) {
  struct decode_case {
    const char* text;
    bool ok;
    std::string bytes;
  };
  const decode_case cases[] = {
      {"00ABff", true, std::string("\x00\xab\xff", 3)},
      {"", true, ""},
      {"abc", false, ""},
      {"zz", false, ""},
      {"0g", false, ""},
      {"g0", false, ""},
      {"0 ", false, ""},
      {"FfEeDdCcBbAa9876543210", true, "\xff\xee\xdd\xcc\xbb\xaa\x98\x76\x54\x32\x10"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Old content must not survive: even a failed decode leaves out resized to half the text, so
    // "abc" gives size 1. The bytes themselves are compared only on success.
    std::string out = "previous";
    const bool ok = lattis::hex::decode_to_string(out, c.text, std::strlen(c.text));
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(out.size(), std::strlen(c.text) / 2);
    if (ok) {
      EXPECT_EQ(out, c.bytes);
    }
    // The extra byte keeps the vector from being empty for "", so data() points at real storage.
    std::vector<std::uint8_t> room(std::strlen(c.text) / 2 + 1);
    EXPECT_EQ(lattis::hex::decode_to_buffer_unchecked(room.data(), c.text, std::strlen(c.text)), c.ok);
  }
}

TEST(HexDecode, FixedBufferNeedsExactlyTwiceItsSize) {
  std::uint8_t out[32];
  const std::string good(64, 'a');
  EXPECT_TRUE(lattis::hex::decode_to_buffer(out, sizeof(out), good.data(), good.size()));
  EXPECT_EQ(out[31], 0xaa);
  for (std::size_t length : {62, 63, 65, 66}) {
    const std::string wrong(length, 'a');
    EXPECT_FALSE(lattis::hex::decode_to_buffer(out, sizeof(out), wrong.data(), wrong.size())) << length;
  }
  std::string bad = good;
  // Digit 40 is the high half of byte 20, so the bad digit sits well inside a text of the right
  // length.
  bad[40] = 'g';
  EXPECT_FALSE(lattis::hex::decode_to_buffer(out, sizeof(out), bad.data(), bad.size()));
  EXPECT_TRUE(lattis::hex::decode_to_buffer(out, 0, "", 0));
}

// A separator may stand before, between or after pairs but not inside one. "ab:c" ends with half a
// pair and is a length error; "a:bcd" splits its first pair and is a range error, though it has
// four digits.
TEST(HexDecode, VectorSkipsSeparatorsBetweenPairsOnly) {
  EXPECT_EQ(lattis::hex::decode_to_vector("ab:cd ef"), (std::vector<std::uint8_t>{0xab, 0xcd, 0xef}));
  EXPECT_EQ(lattis::hex::decode_to_vector(" AB\t:\n01 "), (std::vector<std::uint8_t>{0xab, 0x01}));
  EXPECT_TRUE(lattis::hex::decode_to_vector("").empty());
  try {
    lattis::hex::decode_to_vector("ab:c");
    FAIL();
  } catch (const std::length_error& e) {
    EXPECT_STREQ(e.what(), "Invalid hexadecimal input length");
  }
  for (const char* bad : {"a:bcd", "zz", "a bc d"}) {
    try {
      lattis::hex::decode_to_vector(bad);
      FAIL() << bad;
    } catch (const std::range_error& e) {
      EXPECT_STREQ(e.what(), "Invalid hexadecimal input");
    }
  }
}

TEST(HexDecode, DigitValueOfEveryByte) {
  // An int counter can reach 256 and end the loop, and it hands isxdigit values from 0 to 255,
  // where a negative char would be undefined.
  for (int c = 0; c < 256; ++c) {
    const char ch = static_cast<char>(c);
    const bool digit = std::isxdigit(c) != 0;
    if (digit) {
      EXPECT_EQ(lattis::hex::digit_value(ch), static_cast<unsigned>(std::stoi(std::string(1, ch), nullptr, 16)));
    } else {
      EXPECT_THROW(lattis::hex::digit_value(ch), std::range_error) << c;
    }
  }
}

TEST(Hex, RandomRoundTrips) {
  std::mt19937_64 rng = test_support::seeded_rng("Hex.RandomRoundTrips");
  for (int i = 0; i < 500; ++i) {
    // Sizes run from 0 to 299, so an empty vector can come up too.
    std::vector<std::uint8_t> bytes(rng() % 300);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
    const std::string text = lattis::hex::encode_string(bytes.data(), bytes.size());
    std::string back;
    ASSERT_TRUE(lattis::hex::decode_to_string(back, text));
    ASSERT_EQ(back, std::string(bytes.begin(), bytes.end()));
    std::string upper = text;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    ASSERT_EQ(lattis::hex::decode_to_vector(upper), bytes);
  }
}

TEST(StringTools, NumberAndStringFormatting) {
  EXPECT_EQ(lattis::string_tools::uint32_to_hex_string(255), "ff");
  EXPECT_EQ(lattis::string_tools::uint32_to_hex_string(0), "0");
  EXPECT_EQ(lattis::string_tools::hex_text(0x1234567890abcdefULL), "1234567890abcdef");
  EXPECT_EQ(lattis::string_tools::string_bytes_to_hex(std::string("\x01\xfe", 2)), "01fe");
  struct plain {
    std::uint8_t bytes[4];
  } value{{0xde, 0xad, 0xbe, 0xef}};
  EXPECT_EQ(lattis::string_tools::pod_to_hex(value), "deadbeef");
  plain back{};
  EXPECT_TRUE(lattis::string_tools::hex_to_pod("DEADBEEF", back));
  EXPECT_EQ(back.bytes[3], 0xef);
  // Six digits make three bytes, one too few for the struct of four.
  EXPECT_FALSE(lattis::string_tools::hex_to_pod("deadbe", back));
}

}  // namespace
