/*
 * Checks amount printing, amount parsing, rounding, denomination tests, integer powers and the
 * unit names that hang on a decimal point. The calls under test share one process-wide default
 * decimal point, which several tests change on purpose, so the tests run under a fixture that puts
 * it back. Most tests walk a table of inputs and expected results, with the edges of 64-bit
 * arithmetic among the rows. Refusals are checked twice where it matters, by the text of the
 * exception and by the line written to the captured log.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "nodara_basic/money_format.h"
#include "support/log_capture.h"
#include "support/seeded_random.h"
#include "support/thrown_text.h"

using namespace nodara;

namespace {

constexpr std::uint64_t MAX64 = std::numeric_limits<std::uint64_t>::max();
// The points that have a unit name and that set_default_decimal_point accepts; printing takes
// other values too.
const unsigned int VALID_POINTS[] = {0, 3, 6, 9, 12};

// Restores the process-wide default decimal point after each test.
class MoneyFormat : public ::testing::Test {
 protected:
  // Without this, a test that leaves the default at 3 or 0 would break later ones that expect 12,
  // in the same process.
  void TearDown() override { set_default_decimal_point(DISPLAY_DECIMAL_POINT); }
};

using test_support::thrown_text;

TEST_F(MoneyFormat, DefaultDecimalPointAndUnits) {
  EXPECT_EQ(get_default_decimal_point(), 12u);
  const struct {
    unsigned int point;
    const char* unit;
  } units[] = {{12, "kavrel"}, {9, "millikav"}, {6, "microkav"}, {3, "nanokav"}, {0, "picokav"}};
  for (const auto& u : units) EXPECT_EQ(get_unit(u.point), u.unit);
  EXPECT_EQ(get_unit(), "kavrel");

  set_default_decimal_point(9);
  EXPECT_EQ(get_default_decimal_point(), 9u);
  EXPECT_EQ(get_unit(), "millikav");
  // DEFAULT_DECIMAL_POINT is a marker meaning "use the current default", so the answer follows the
  // value set above, while an explicit 12 does not.
  EXPECT_EQ(get_unit(DEFAULT_DECIMAL_POINT), "millikav");
  EXPECT_EQ(get_unit(12), "kavrel");
}

TEST_F(MoneyFormat, InvalidDecimalPointsAreRefusedAndLogged) {
  // The marker DEFAULT_DECIMAL_POINT is in the list because it cannot itself be stored as the
  // default.
  for (const unsigned int bad : {1u, 2u, 4u, 11u, 13u, 24u, DEFAULT_DECIMAL_POINT}) {
    test_support::log_capture log;
    mlog_set_log("*:FATAL,nd:ERROR");  // written at error level in category "nd"
    const std::string expected = "Invalid decimal point specification: " + std::to_string(bad);
    EXPECT_EQ(thrown_text([&] { set_default_decimal_point(bad); }), expected);
    EXPECT_TRUE(log.contains(expected)) << log.text();
    EXPECT_EQ(get_default_decimal_point(), 12u) << "a refused value is not stored";
    // get_unit accepts the marker as a request for the current default, so its refusal is checked
    // for the other values alone.
    if (bad != DEFAULT_DECIMAL_POINT) {
      EXPECT_EQ(thrown_text([&] { get_unit(bad); }), expected);
    }
  }
}

TEST_F(MoneyFormat, Printing) {
  const struct {
    std::uint64_t amount;
    unsigned int point;
    const char* text;
  } cases[] = {
      {0, 12, "0.000000000000"},
      {1, 12, "0.000000000001"},
      {1234567890123, 12, "1.234567890123"},
      {1000000000000, 12, "1.000000000000"},
      {MAX64, 12, "18446744.073709551615"},
      {1, 3, "0.001"},
      {1000, 0, "1000"},
      {0, 0, "0"},
      {5, 5, "0.00005"},  // not a unit, but printed as asked
      {MAX64, 0, "18446744073709551615"},
      {MAX64, 20, "0.18446744073709551615"},
      {MAX64, 25, "0.0000018446744073709551615"},
  };
  // The point counts digits from the right, and zeros pad a short number. MAX64 has 20 digits, so
  // at 20 it gains just a leading "0.", and at 25 five zeros come between the point and the
  // digits. At 0 no point is printed.
  for (const auto& c : cases) EXPECT_EQ(print_money(c.amount, c.point), c.text) << c.amount << " at " << c.point;
  EXPECT_EQ(print_money(std::uint64_t(1234567890123)), "1.234567890123");
  // With no point argument the current default applies: the same amount now splits three digits
  // from the right instead of twelve.
  set_default_decimal_point(3);
  EXPECT_EQ(print_money(std::uint64_t(1234567890123)), "1234567890.123");
}

TEST_F(MoneyFormat, Printing128) {
  using boost::multiprecision::uint128_t;
  const uint128_t max128 = std::numeric_limits<uint128_t>::max();
  EXPECT_EQ(print_money(uint128_t(0)), "0.000000000000");
  EXPECT_EQ(print_money(uint128_t(MAX64), 12), print_money(MAX64, 12));
  // The value is widened before the 1 is added; in 64 bits the sum would wrap to 0. The result is
  // 2^64, one above the largest value the 64-bit overload can take.
  EXPECT_EQ(print_money(uint128_t(MAX64) + 1, 12), "18446744.073709551616");
  EXPECT_EQ(print_money(max128, 12), "340282366920938463463374607.431768211455");
  EXPECT_EQ(print_money(max128, 0), "340282366920938463463374607431768211455");
  EXPECT_EQ(print_money(uint128_t(7), 3), "0.007");
}

// Accepted texts may have whitespace around them, leading zeros, a missing whole or fractional
// part, and surplus decimal places as long as those are zero. "1.5" gives 1500000000000 because
// the fraction is scaled to twelve places.
TEST_F(MoneyFormat, ParsingAccepted) {
  const struct {
    const char* text;
    std::uint64_t amount;
  } cases[] = {
      {"1.5", 1500000000000},
      {" 2 ", 2000000000000},
      {"\t\n2\r\v\f", 2000000000000},
      {"0.0000000000010", 1},  // a 13th place that is zero
      {"0.000000000001000000", 1},
      {"0.000000000001", 1},
      {"1", 1000000000000},
      {"1.", 1000000000000},
      {".5", 500000000000},
      {"0", 0},
      {"000", 0},
      {"0.0", 0},
      {"18446744.073709551615", MAX64},
      {"18446744.0737095516150", MAX64},
      {"0018446744.073709551615", MAX64},
  };
  for (const auto& c : cases) {
    // 42 is not an expected result in the table, so a parse that reports success without storing
    // an amount is caught.
    std::uint64_t amount = 42;
    EXPECT_TRUE(parse_amount(amount, c.text)) << c.text;
    EXPECT_EQ(amount, c.amount) << c.text;
  }
}

// A refusal returns false and leaves the output argument as it was. The table covers texts with no
// digit, signs, a second point, inner spaces, other notations, precision finer than the default
// point allows, and values above MAX64.
TEST_F(MoneyFormat, ParsingRefused) {
  const char* cases[] = {
      "",
      " ",
      ".",
      " . ",
      "0.0000000000015",         // a non-zero 13th place
      "0.0000000000001",
      "-1",
      "+1",
      "1.2.3",
      "1..",
      "18446744.073709551616",   // 2^64 picokav
      "18446745",
      "99999999999999999999999",
      "1 000",
      "1. 5",
      "1e3",
      "0x10",
      "1,5",
      "abc",
      "\xd9\xa1",                // a digit of another script
  };
  for (const char* text : cases) {
    std::uint64_t amount = 42;
    EXPECT_FALSE(parse_amount(amount, text)) << text;
    EXPECT_EQ(amount, 42u) << "untouched on failure: " << text;
  }
  std::uint64_t amount = 42;
  // The explicit length of 3 keeps the embedded NUL, which a plain C string would end at. The
  // literal is split because "\02" would be read as a single octal escape.
  EXPECT_FALSE(parse_amount(amount, std::string("1\0" "2", 3)));
  EXPECT_FALSE(parse_amount(amount, std::string(100000, '9')));
  // Length alone is no ground for refusal: 100000 zeros after the point add nothing, and the
  // amount is still 10^12.
  EXPECT_TRUE(parse_amount(amount, "1." + std::string(100000, '0')));
  EXPECT_EQ(amount, 1000000000000u);
}

// The default point sets both the scale and the finest place. At 9, "1.5" is 1500000000 and a
// non-zero tenth place is refused; at 0, "7.000" is 7 but "7.5" has no whole-number form.
TEST_F(MoneyFormat, ParsingFollowsTheDefaultDecimalPoint) {
  set_default_decimal_point(9);
  std::uint64_t amount = 0;
  EXPECT_TRUE(parse_amount(amount, "1.5"));
  EXPECT_EQ(amount, 1500000000u);
  EXPECT_TRUE(parse_amount(amount, "0.000000001"));
  EXPECT_EQ(amount, 1u);
  EXPECT_FALSE(parse_amount(amount, "0.0000000001"));
  set_default_decimal_point(0);
  EXPECT_TRUE(parse_amount(amount, "18446744073709551615"));
  EXPECT_EQ(amount, MAX64);
  EXPECT_TRUE(parse_amount(amount, "7.000"));
  EXPECT_EQ(amount, 7u);
  EXPECT_FALSE(parse_amount(amount, "7.5"));
}

// Every amount printed in the default unit reads back as itself, in every unit.
TEST_F(MoneyFormat, PrintThenParseRoundTrips) {
  std::mt19937_64 rng = test_support::seeded_rng("MoneyFormat.PrintThenParseRoundTrips");
  for (const unsigned int point : VALID_POINTS) {
    set_default_decimal_point(point);
    for (int i = 0; i < 2000; ++i) {
      // The first three rounds use the fixed edges 0, 1 and MAX64. Later ones shift a random value
      // right by 0 to 63 bits, so short numbers come up as well as 20-digit ones.
      const std::uint64_t amount = i < 3 ? std::vector<std::uint64_t>{0, 1, MAX64}[i] : rng() >> (rng() % 64);
      std::uint64_t back = 0;
      ASSERT_TRUE(parse_amount(back, print_money(amount))) << amount << " at " << point;
      ASSERT_EQ(back, amount) << point;
    }
  }
}

// Rounding keeps the leading digits and adds one to them if anything non-zero was dropped: 123456
// at 2 keeps 12, drops 3456 and gives 130000. A carry may lengthen the number, as 999 becomes
// 1000. An amount with no more digits than asked for comes back unchanged.
TEST_F(MoneyFormat, RoundingUp) {
  const struct {
    std::uint64_t amount;
    unsigned int digits;
    std::uint64_t rounded;
  } cases[] = {
      {123456, 2, 130000},
      {120000, 2, 120000},
      {120001, 2, 130000},
      {999, 1, 1000},
      {999, 2, 1000},
      {991, 2, 1000},
      {199, 2, 200},
      {0, 1, 0},
      {7, 1, 7},
      {12, 5, 12},
      {MAX64, 20, MAX64},
      {MAX64, 25, MAX64},
      {18446744073709551609ull, 19, 18446744073709551610ull},
      {9000000000000000001ull, 1, 10000000000000000000ull},
      {10000000000000000001ull, 19, 10000000000000000010ull},
  };
  for (const auto& c : cases) EXPECT_EQ(round_money_up(c.amount, c.digits), c.rounded) << c.amount << " " << c.digits;
}

TEST_F(MoneyFormat, RoundingFailures) {
  {
    test_support::log_capture log;
    // One digit of MAX64 rounds up to 2 * 10^19, which does not fit in 64 bits, so the call throws
    // instead of wrapping.
    EXPECT_EQ(thrown_text([] { round_money_up(MAX64, 1); }), "Failed to parse rounded amount: 20000000000000000000");
    EXPECT_TRUE(log.contains("Failed to parse rounded amount: 20000000000000000000")) << log.text();
  }
  // Overflow by a small margin is caught too: the result would end in 620, while MAX64 ends in
  // 615.
  EXPECT_EQ(thrown_text([] { round_money_up(18446744073709551611ull, 19); }),
            "Failed to parse rounded amount: 18446744073709551620");
  {
    test_support::log_capture log;
    EXPECT_EQ(thrown_text([] { round_money_up(5, 0); }), "significant_digits must not be 0");
    EXPECT_TRUE(log.contains("significant_digits must not be 0")) << log.text();
  }
  // The text overload refuses zero digits with the same message, even though "1.5" is a good
  // amount.
  EXPECT_EQ(thrown_text([] { round_money_up(std::string("1.5"), 0); }), "significant_digits must not be 0");
}

TEST_F(MoneyFormat, RoundingTexts) {
  // The text is parsed, rounded as an integer and printed at the default point, so the result has
  // the full twelve places and no outer spaces.
  EXPECT_EQ(round_money_up(std::string("1.234"), 2), "1.300000000000");
  EXPECT_EQ(round_money_up(std::string(" 0.000000000123 "), 1), "0.000000000200");
  set_default_decimal_point(3);
  // At point 3, "9.99" is 9990; one digit rounds it to 10000, printed as "10.000".
  EXPECT_EQ(round_money_up(std::string("9.99"), 1), "10.000");

  test_support::log_capture log;
  EXPECT_EQ(thrown_text([] { round_money_up(std::string("1.2.3"), 2); }), "Failed to parse amount: 1.2.3");
  EXPECT_TRUE(log.contains("Failed to parse amount: 1.2.3")) << log.text();
  // A client's text reaches the log escaped and bounded.
  log.clear();
  // The newline would start a line that looks like a separate log entry if it were written raw,
  // and the 1000 letters test the limit on length.
  const std::string forged = "x\nE forged line " + std::string(1000, 'A');
  EXPECT_THROW(round_money_up(forged, 2), std::runtime_error);
  EXPECT_FALSE(log.contains("\nE forged line")) << log.text();
  EXPECT_LT(log.text().size(), 600u);
}

TEST_F(MoneyFormat, Denominations) {
  std::vector<std::uint64_t> expected;
  // Digits 1 to 9 times 10^0 to 10^18 make 171 amounts. 10^19 is added by itself because 2 * 10^19
  // no longer fits in 64 bits, which gives 172.
  for (std::uint64_t power = 1, k = 0; k <= 18; ++k, power *= 10)
    for (std::uint64_t d = 1; d <= 9; ++d) expected.push_back(d * power);
  expected.push_back(10000000000000000000ull);
  ASSERT_EQ(expected.size(), 172u);
  for (const std::uint64_t amount : expected) EXPECT_TRUE(is_valid_decomposed_amount(amount)) << amount;
  // Below a million, every amount by its decimal text.
  for (std::uint64_t amount = 0; amount < 1000000; ++amount) {
    const std::string text = std::to_string(amount);
    // Searching from index 1 skips the leading digit: "700" finds nothing but zeros and passes,
    // "710" stops at the 1. Zero needs its own test, as its text would pass.
    const bool one_digit_then_zeros = amount != 0 && text.find_first_not_of('0', 1) == std::string::npos;
    ASSERT_EQ(is_valid_decomposed_amount(amount), one_digit_then_zeros) << amount;
  }
  for (const std::uint64_t amount : {0ull, 11ull, 15ull, 101ull, 110ull, 11000000000000000000ull, 10000000000000000001ull,
                                     18446744073709551615ull})
    EXPECT_FALSE(is_valid_decomposed_amount(amount)) << amount;
  for (const std::uint64_t amount : {1ull, 9ull, 10ull, 90ull, 9000000000000000000ull, 10000000000000000000ull})
    EXPECT_TRUE(is_valid_decomposed_amount(amount)) << amount;
}

// Results are taken modulo 2^64, so overflow is defined behaviour and not an error. An exponent of
// 0 gives 1 even for base 0.
TEST_F(MoneyFormat, IntegerPower) {
  const struct {
    std::uint64_t base, exponent, result;
  } cases[] = {
      {10, 19, 10000000000000000000ull},
      {10, 20, 7766279631452241920ull},  // 10^20 mod 2^64
      {0, 0, 1},
      {0, 5, 0},
      {7, 0, 1},
      {7, 1, 7},
      {2, 63, 1ull << 63},
      {2, 64, 0},
      {3, 40, 12157665459056928801ull},
      {3, 41, 18026252303461234787ull},  // 3^41 mod 2^64
      {MAX64, 2, 1},
      {MAX64, 3, MAX64},
  };
  for (const auto& c : cases) EXPECT_EQ(integer_power(c.base, c.exponent), c.result) << c.base << "^" << c.exponent;
  // A huge exponent returns at once rather than multiplying that many times.
  EXPECT_EQ(integer_power(1, MAX64), 1u);
  // MAX64 acts as -1 modulo 2^64, so an odd exponent gives MAX64 back, and MAX64 is odd.
  EXPECT_EQ(integer_power(MAX64, MAX64), MAX64);
  EXPECT_EQ(integer_power(2, MAX64), 0u);
}

// Any thread may change the default; readers see one of the stored values.
TEST_F(MoneyFormat, DefaultDecimalPointIsSharedAcrossThreads) {
  std::thread setter([] {
    for (int i = 0; i < 10000; ++i) set_default_decimal_point(i % 2 ? 9 : 12);
  });
  for (int i = 0; i < 10000; ++i) {
    const unsigned int seen = get_default_decimal_point();
    ASSERT_TRUE(seen == 9 || seen == 12) << seen;
  }
  // The setter must be finished before 6 is stored, or one of its late writes could replace it.
  setter.join();
  set_default_decimal_point(6);
  unsigned int from_other = 0;
  // A fresh thread sees 6, which a thread-local default would not show.
  std::thread([&] { from_other = get_default_decimal_point(); }).join();
  EXPECT_EQ(from_other, 6u);
}

}  // namespace
