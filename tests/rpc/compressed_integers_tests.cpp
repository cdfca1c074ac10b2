// The reader of compressed integer arrays: the particulars that set it apart
// from plain LEB128 by hand, then random strings against an independent
// Python model.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "hex.h"
#include "rpc/compressed_integers.h"
#include "support/log_capture.h"
#include "support/python_oracle.h"
#include "support/seeded_random.h"

namespace {

using values = std::vector<std::uint64_t>;
constexpr std::uint64_t MAX = UINT64_MAX;

std::string bytes_of(const std::string& hex) {
  std::string out;
  if (!lattis::hex::decode_to_string(out, hex)) throw std::invalid_argument("bad hex in a test row: " + hex);
  return out;
}

std::optional<values> decoded(const std::string& bytes) {
  try {
    return nodara::decompress_integer_array(bytes);
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Error decompressing data");
    return std::nullopt;
  }
}

TEST(CompressedIntegers, HandWrittenStrings) {
  struct row {
    const char* hex;
    std::optional<values> expected;
  };
  const std::string nines(18, 'f');
  const row rows[] = {
      {"", values{}},
      {"00", values{0}},
      {"7f", values{127}},
      {"8001", values{128}},
      {"808001", values{16384}},  // a redundant 0x80 byte is taken
      {"8000", std::nullopt},     // plain LEB128 would read 0
      {"0080", values{0, 0}},  // 0x80 opens a second value, cut off at once
      {"000000", values{0, 0, 0}},
      {"ac02", values{300}},
      {"0181", values{1, 1}},  // the last value is cut off: its bits so far
      {"81", values{1}},
      {"ff", values{127}},
      {"8080", values{0}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.hex);
    EXPECT_EQ(decoded(bytes_of(r.hex)), r.expected);
  }

  // The tenth byte of a value carries only the top bit.
  struct tenth_row {
    const char* tenth;
    std::optional<values> expected;
  };
  const tenth_row tenths[] = {
      {"01", values{MAX}}, {"00", std::nullopt}, {"02", std::nullopt}, {"81", std::nullopt}, {"ff", std::nullopt}};
  for (const tenth_row& r : tenths) {
    SCOPED_TRACE(r.tenth);
    EXPECT_EQ(decoded(bytes_of(nines + r.tenth)), r.expected);
  }
  EXPECT_EQ(decoded(bytes_of("05" + nines + "01" + "06")), (values{5, MAX, 6}));
  // Nine continuing bytes at the end: the 63 bits gathered.
  EXPECT_EQ(decoded(bytes_of(nines)), values{MAX >> 1});
}

TEST(CompressedIntegers, AFailureIsLoggedWithItsText) {
  test_support::log_capture log;
  EXPECT_THROW(nodara::decompress_integer_array(bytes_of("018000")), std::runtime_error);
  EXPECT_TRUE(log.contains("Error decompressing data"));
}

// Bytes drawn so that value ends, zeros, long runs of continuing bytes and
// tenth bytes all come up often.
std::string random_string(std::mt19937_64& rng) {
  static const std::uint8_t picks[] = {0x00, 0x01, 0x02, 0x7f, 0x80, 0x81, 0xff, 0xfe};
  std::string out(rng() % 24, '\0');
  for (char& c : out) c = static_cast<char>(rng() % 3 == 0 ? static_cast<std::uint8_t>(rng()) : picks[rng() % 8]);
  return out;
}

std::string model_line(const std::optional<values>& v) {
  if (!v) return "fail";
  std::ostringstream out;
  out << "ok";
  for (const std::uint64_t x : *v) out << ' ' << x;
  return out.str();
}

TEST(CompressedIntegers, RandomStringsAgreeWithTheModel) {
  std::mt19937_64 rng = test_support::seeded_rng("CompressedIntegers.RandomStringsAgreeWithTheModel");
  std::vector<std::string> inputs;
  std::vector<std::string> hex_lines;
  for (int i = 0; i < 4000; ++i) {
    inputs.push_back(random_string(rng));
    hex_lines.push_back(inputs.back().empty() ? "-" : lattis::hex::encode_string(inputs.back().data(), inputs.back().size()));
  }
  const std::vector<std::string> model = test_support::run_python_script_on_lines("leb128_model.py", hex_lines);
  ASSERT_EQ(model.size(), inputs.size());
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    SCOPED_TRACE(hex_lines[i]);
    EXPECT_EQ(model_line(decoded(inputs[i])), model[i]);
  }
}

}  // namespace
